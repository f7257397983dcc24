// SPDX-License-Identifier: MIT
// Truncating division of eight 16-bit lanes by a constant, for WebAssembly SIMD. It has
// no 16-bit multiply-high, so clang splits a vector `int16_t / D` into eight scalar
// divisions; this widens each half to 32 bits, multiplies by a rounded-up reciprocal
// and shifts, which gives C++'s quotient for every int16_t. Include only where
// __wasm_simd128__ is defined.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

namespace lumora::wasm_divide {

// The reciprocal ceil(2^Shift / D) with the largest Shift that keeps it a positive
// 16-bit value. With e = Reciprocal x D - 2^Shift, floor(n x Reciprocal / 2^Shift) is
// floor(n / D) for 0 <= n <= 32767 and the floor of a negative n's quotient is one
// below its truncation (one exact case at -32768 included) as long as
// 0 < e x 32768 <= 2^Shift.
template <int D>
struct Reciprocal {
    static constexpr int Shift() {
        int k = 16;
        while (((int64_t(1) << (k + 1)) + D - 1) / D <= 32767) ++k;
        return k;
    }
    static constexpr int kShift = Shift();
    static constexpr int kValue = int(((int64_t(1) << kShift) + D - 1) / D);
    static constexpr int64_t kExcess = int64_t(kValue) * D - (int64_t(1) << kShift);
    static constexpr bool kExact = kExcess > 0 && kExcess * 32768 <= (int64_t(1) << kShift);
};

// int16_t(s / D) lane by lane, D > 0.
template <int D>
inline v128_t DivideI16(v128_t s) {
    static_assert(D > 0);
    if constexpr (D == 1) {
        return s;
    } else if constexpr ((D & (D - 1)) == 0) {
        // A power of two: round toward zero by adding D - 1 to negative values first.
        constexpr int kLog = __builtin_ctz(unsigned(D));
        const v128_t bias = wasm_u16x8_shr(wasm_i16x8_shr(s, 15), 16 - kLog);
        return wasm_i16x8_shr(wasm_i16x8_add(s, bias), kLog);
    } else {
        using R = Reciprocal<D>;
        static_assert(R::kExact, "no exact 16-bit reciprocal for this divisor");
        const v128_t m = wasm_i16x8_splat(int16_t(R::kValue));
        const v128_t low = wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(s, m), R::kShift);
        const v128_t high = wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(s, m), R::kShift);
        // Floors to truncation: one more for negative values (s >> 15 is -1 there).
        return wasm_i16x8_sub(wasm_i16x8_narrow_i32x4(low, high), wasm_i16x8_shr(s, 15));
    }
}

}  // namespace lumora::wasm_divide
