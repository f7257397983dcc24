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

// 306 r + 601 g + 117 b of pixels 0-3 at p, one per 32-bit lane.
inline v128_t WeightedSum4(const uint8_t* p) {
    const v128_t v = wasm_v128_load(p);
    const v128_t blueGreen = wasm_i8x16_swizzle(v, wasm_i8x16_const(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1));
    const v128_t red = wasm_i8x16_swizzle(v, wasm_i8x16_const(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    return wasm_i32x4_add(wasm_i32x4_dot_i16x8(blueGreen, wasm_i32x4_splat(117 | 601 << 16)),
                          wasm_i32x4_mul(red, wasm_i32x4_splat(306)));
}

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

}  // namespace lumora::wasm_groups
