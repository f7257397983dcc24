// SPDX-License-Identifier: MIT
// Groups of four 3-byte pixels in one WebAssembly SIMD register, for the point kernels
// where AVX2 is not there to use: a load takes 16 bytes, so group loops stop
// kGroupReach pixels before the row's end and a plain kernel does the rest. The
// integers are the plain kernels' own. Include only where __wasm_simd128__ is defined.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

namespace lumora::wasm_groups {

constexpr int kGroupReach = 6;  // pixels a group's load reaches (16 bytes from 3 x)

// Calls step(x) for the groups at pixels x = 0, 4, 8, ... while x + kGroupReach <= w, four
// groups a loop iteration (the browser's code checks for interrupts and counts once per
// iteration); returns the first pixel left for a plain loop.
template <class Step>
inline int ForEachGroup(int w, Step step) {
    int x = 0;
    for (; x + 12 + kGroupReach <= w; x += 16) {
        step(x);
        step(x + 4);
        step(x + 8);
        step(x + 12);
    }
    for (; x + kGroupReach <= w; x += 4) step(x);
    return x;
}

// 306 r + 601 g + 117 b of the pixels in bytes 0-11 of v, one per 32-bit lane.
inline v128_t WeightedSum4(v128_t v) {
    const v128_t blueGreen = wasm_i8x16_swizzle(v, wasm_i8x16_const(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1));
    const v128_t red = wasm_i8x16_swizzle(v, wasm_i8x16_const(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    return wasm_i32x4_add(wasm_i32x4_dot_i16x8(blueGreen, wasm_i32x4_splat(117 | 601 << 16)),
                          wasm_i32x4_mul(red, wasm_i32x4_splat(306)));
}

// The same of pixels 0-3 at p.
inline v128_t WeightedSum4(const uint8_t* p) { return WeightedSum4(wasm_v128_load(p)); }

// Their luminances, (306 r + 601 g + 117 b) >> 10.
inline v128_t Luminance4(const uint8_t* p) { return wasm_u32x4_shr(WeightedSum4(p), 10); }

// The low byte of each lane written to the three channels of its pixel (12 bytes).
inline void StoreGrey4(uint8_t* q, v128_t lanes) {
    const v128_t spread = wasm_i8x16_swizzle(lanes, wasm_i8x16_const(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1));
    wasm_v128_store64_lane(q, spread, 0);
    wasm_v128_store32_lane(q + 8, spread, 2);
}

// The low byte of each lane as four consecutive bytes.
inline void StoreBytes4(uint8_t* q, v128_t lanes) {
    wasm_v128_store32_lane(q, wasm_i8x16_swizzle(lanes, wasm_i8x16_const(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)), 0);
}

// |u - v| of each byte, as two saturating subtractions (WebAssembly has no unsigned
// byte compare, which clang's form of the plain loop's compare and select needs).
inline v128_t ByteDistance(v128_t u, v128_t v) { return wasm_v128_or(wasm_u8x16_sub_sat(u, v), wasm_u8x16_sub_sat(v, u)); }

// Sixteen levels, the bytes of v, written to the three channels of sixteen pixels
// (48 bytes).
inline void StoreGrey16(uint8_t* q, v128_t v) {
    wasm_v128_store(q, wasm_i8x16_shuffle(v, v, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5));
    wasm_v128_store(q + 16, wasm_i8x16_shuffle(v, v, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10));
    wasm_v128_store(q + 32, wasm_i8x16_shuffle(v, v, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15));
}

// A byte table looked up for the sixteen bytes of v, the table given as `count` rows of
// sixteen (rows[k][j] = table[16 k + j]). A swizzle gives 0 for an index from 16 on, so
// row k adds only the bytes whose high four bits are k; bytes from 16 x count on give 0.
inline v128_t LookUpRows(const uint8_t (*rows)[16], int count, v128_t v) {
    v128_t r = wasm_i8x16_swizzle(wasm_v128_load(rows[0]), v);
    for (int k = 1; k < count; ++k) {
        const v128_t index = wasm_v128_xor(v, wasm_i8x16_splat(int8_t(16 * k)));
        r = wasm_v128_or(r, wasm_i8x16_swizzle(wasm_v128_load(rows[k]), index));
    }
    return r;
}

}  // namespace lumora::wasm_groups
