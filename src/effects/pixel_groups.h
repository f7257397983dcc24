// SPDX-License-Identifier: MIT
// Groups of eight 3-byte pixels in one AVX2 register, for the wide point kernels:
// pixels 0-3 in bytes 0-11 of the low lane, pixels 4-7 in bytes 0-11 of the high lane.
// The loads reach 4 bytes past the eight pixels, so group loops stop kGroupReach pixels
// before the row's end and a plain kernel does the rest. Include only where
// immintrin.h is available (x86-64 with GCC-style target attributes).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace lumora::groups {

#define LUMORA_GROUP_INLINE __attribute__((target("avx2"), always_inline)) inline

constexpr int kGroupReach = 10;  // pixels a group's loads reach

LUMORA_GROUP_INLINE __m256i LoadGroup(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128((const __m128i*)p);
    const __m128i hi = _mm_loadu_si128((const __m128i*)(p + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Stores bytes 0-11 of each lane as 24 consecutive bytes.
LUMORA_GROUP_INLINE void StoreGroup(uint8_t* q, __m256i v) {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    const uint32_t lo2 = uint32_t(_mm_extract_epi32(lo, 2)), hi2 = uint32_t(_mm_extract_epi32(hi, 2));
    _mm_storel_epi64((__m128i*)q, lo);
    std::memcpy(q + 8, &lo2, 4);
    _mm_storel_epi64((__m128i*)(q + 12), hi);
    std::memcpy(q + 20, &hi2, 4);
}

// A 16-byte shuffle pattern in both lanes.
LUMORA_GROUP_INLINE __m256i Lane(const int8_t (&b)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)b));
}

#undef LUMORA_GROUP_INLINE

}  // namespace lumora::groups
