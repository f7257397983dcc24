// SPDX-License-Identifier: MIT
#include "effects/composite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "colour/extended.h"
#include "effects/kernel.h"
#include "effects/kernel_rows.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/rank.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(LUMORA_NO_CLONES)
#define LUMORA_WIDE_SKETCH 1
#include <immintrin.h>
#else
#define LUMORA_WIDE_SKETCH 0
#endif
#ifdef __wasm_simd128__
#include "effects/pixel_groups_wasm.h"
#endif

namespace lumora {
namespace {

using Histogram = std::array<int32_t, 256>;

// Luminances of a row of w pixels (B, G, R), or of its negative when `negate`: the
// weights sum to 1024, so the negative's weighted sum is 1024 x 255 minus the pixel's.
// Plain loops the compiler vectorizes.
LUMORA_VECTOR_CLONES
void LuminanceRow(const uint8_t* __restrict p, uint8_t* __restrict out, int w, bool negate) {
#ifdef __wasm_simd128__
    // Four pixels a step; the negative's sum is 1024 x 255 minus the pixel's.
    const v128_t full = wasm_i32x4_splat(1024 * 255);
    int x0 = 0;
    for (; x0 + wasm_groups::kGroupReach <= w; x0 += 4, p += 12, out += 4) {
        const v128_t sum = wasm_groups::WeightedSum4(p);
        wasm_groups::StoreBytes4(out, wasm_u32x4_shr(negate ? wasm_i32x4_sub(full, sum) : sum, 10));
    }
    w -= x0;
#endif
    if (negate) {
        for (int x = 0; x < w; ++x)
            out[x] = uint8_t((1024u * 255u - (306u * p[3 * x + 2] + 601u * p[3 * x + 1] + 117u * p[3 * x])) >> 10);
    } else {
        for (int x = 0; x < w; ++x) out[x] = uint8_t((306u * p[3 * x + 2] + 601u * p[3 * x + 1] + 117u * p[3 * x]) >> 10);
    }
}

// Writes grey g[x] to all three channels of pixel x.
LUMORA_VECTOR_CLONES
void GreyRow(const uint8_t* __restrict g, uint8_t* __restrict p, int w) {
    for (int x = 0; x < w; ++x) {
        p[3 * x] = g[x];
        p[3 * x + 1] = g[x];
        p[3 * x + 2] = g[x];
    }
}

// v[x] = table[v[x]].
void LookUp(const uint8_t* __restrict table, uint8_t* __restrict v, int n) {
    for (int x = 0; x < n; ++x) v[x] = table[v[x]];
}

// A stretch table that is (((256 d + c) x m) >> 16) >> shift for every luminance l, with
// d = max(0, l - cut), so that d, c and the product fit 16-bit lanes: the wide loop
// computes the grey with one 16-bit multiply per level instead of up to sixteen byte shuffles.
// m < 0: the table has no such form (about a quarter of the cuts: those whose halves,
// rounded to even, go down at some levels and up at others).
struct StretchLine {
    int cut = 0, c = 0, m = -1, shift = 0;
};

// The form above where the table has one, checked at every entry, so it is exact by
// construction. The shift keeps m as large as 16 bits allow, and m runs over the few
// values that can put d = 255 - cut at 255.
StretchLine FindStretchLine(const std::array<uint8_t, 256>& table, int cut) {
    auto level = [](int d, int c, int m, int shift) {
        // As the lanes do: an unsigned 16-bit high product and shift, then a signed
        // saturating pack.
        const int16_t v = int16_t(uint16_t((uint32_t(256 * d + c) * uint32_t(m)) >> 16) >> shift);
        return v < 0 ? 0 : v > 255 ? 255 : int(v);
    };
    auto fits = [&](int c, int m, int shift) {
        for (int l = 0; l < 256; ++l)
            if (level(l > cut ? l - cut : 0, c, m, shift) != table[l]) return false;
        return true;
    };
    const int k = 255 - cut;
    if (k <= 0) return fits(0, 0, 0) ? StretchLine{cut, 0, 0, 0} : StretchLine{};
    int shift = 0;
    while (shift < 8 && (int64_t(65280) << (shift + 1)) / k <= 65535) ++shift;
    const int64_t first = std::max<int64_t>(1, (int64_t(65280) << shift) / (k + 1) - 2);
    const int64_t last = std::min<int64_t>(65535, (int64_t(65536) << shift) / k + 2);
    for (int64_t m = first; m <= last; ++m) {
        // The c in [0, 255] with t(d) <= level(d, c) < t(d) + 1 for every d.
        int64_t lo = 0, hi = 255;
        for (int d = 0; d <= k && lo <= hi; ++d) {
            const int64_t t = table[cut + d];
            lo = std::max(lo, ((t << (16 + shift)) + m - 1) / m - 256 * d);
            hi = std::min(hi, (((t + 1) << (16 + shift)) - 1) / m - 256 * d);
        }
        if (lo <= hi && fits(int(lo), int(m), shift)) return {cut, int(lo), int(m), shift};
    }
    return {};
}

// How the wide loop turns luminances l into the grey levels of a cut: d = max(0, l - cut)
// (a saturating byte subtract), then the multiply of StretchLine where the table has
// that form and d takes more than 32 values, otherwise byte shuffles of the table of d,
// one per sixteen values d can take (d <= 255 - cut, a few rows for the high cuts that
// pictures of edges have).
struct StretchSteps {
    StretchSteps(const std::array<uint8_t, 256>& table, int cut)
        : cut(cut), rows((255 - cut) / 16 + 1), line(rows > 2 ? FindStretchLine(table, cut) : StretchLine{}) {
        for (int d = 0; d < 16 * rows; ++d) row[d >> 4][d & 15] = cut + d < 256 ? table[cut + d] : 0;
    }
    int cut, rows;
    StretchLine line;
    alignas(16) uint8_t row[16][16];
};

#if LUMORA_WIDE_SKETCH
#define LUMORA_AVX2 __attribute__((target("avx2")))

bool WideCpu() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// LuminanceRow for eight pixels per step; every step reads 28 bytes, so the last pixels
// go through the plain loop. The weighted sum is the same 32-bit integer.
template <bool Negate>
LUMORA_AVX2 void LuminanceWide(const uint8_t* p, uint8_t* out, int w) {
    const __m256i blueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                               0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                         2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i weightsBG = _mm256_set1_epi32(117 | 601 << 16);
    const __m256i weightR = _mm256_set1_epi32(306);
    const __m256i full = _mm256_set1_epi32(1024 * 255);
    int x = 0;
    for (; x + 10 <= w; x += 8) {
        // Pixels 0-3 in the low lane, 4-7 in the high one.
        const __m256i v = _mm256_loadu2_m128i((const __m128i*)(p + 3 * x + 12), (const __m128i*)(p + 3 * x));
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, blueGreen), weightsBG),
                                             _mm256_madd_epi16(_mm256_shuffle_epi8(v, red), weightR));
        const __m256i l = _mm256_srli_epi32(Negate ? _mm256_sub_epi32(full, sum) : sum, 10);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(l, l), _mm256_setzero_si256());
        const uint32_t lo = uint32_t(_mm256_extract_epi32(bytes, 0)), hi = uint32_t(_mm256_extract_epi32(bytes, 4));
        std::memcpy(out + x, &lo, 4);
        std::memcpy(out + x + 4, &hi, 4);
    }
    LuminanceRow(p + 3 * x, out + x, w - x, Negate);
}

LUMORA_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }

LUMORA_AVX2 inline __m256i ByteDistance(__m256i u, __m256i v) {
    return _mm256_or_si256(_mm256_subs_epu8(u, v), _mm256_subs_epu8(v, u));
}

// LuminanceWide<true> of eight pixels of Roberts edges of rows a and b (as RobertsRow
// makes them, |A - D| + |C - B| in bytes) from byte i on: 32-bit lanes, pixels 0-3 low,
// 4-7 high.
LUMORA_AVX2 inline __m256i EdgeLuminances8(const uint8_t* a, const uint8_t* b, int i) {
    const __m256i blueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                               0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                         2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i e32 = _mm256_add_epi8(ByteDistance(Load32(a + i), Load32(b + i + 3)),
                                        ByteDistance(Load32(b + i), Load32(a + i + 3)));
    // Edge bytes 0-15 in the low lane, 12-27 in the high one, as LuminanceWide loads them.
    const __m256i e = _mm256_permutevar8x32_epi32(e32, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(e, blueGreen), _mm256_set1_epi32(117 | 601 << 16)),
                         _mm256_madd_epi16(_mm256_shuffle_epi8(e, red), _mm256_set1_epi32(306)));
    return _mm256_srli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1024 * 255), sum), 10);
}

// The negative's luminances of the Roberts edges of rows a and b for pixels 0 .. x - 1,
// sixteen per step, without writing the edges out; returns x. A step reads bytes up to
// 3 x + 58, and the last pixel of a row is no edge, so the last four pixels, or all of
// a row under 20, are left to the caller.
LUMORA_AVX2 int EdgeLuminancesWide(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    auto step = [a, b, out](int x) LUMORA_AVX2 {
        // 16-bit luminances of pixels 0-3, 8-11 | 4-7, 12-15, put in order, then bytes.
        const __m256i l =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(EdgeLuminances8(a, b, 3 * x), EdgeLuminances8(a, b, 3 * x + 24)),
                                     0xD8);
        _mm_storeu_si128((__m128i*)(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)));
    };
    if (w < 20) return 0;
    int x = 0;
    for (; x + 20 <= w; x += 16) step(x);
    // The last step again where it fits, overlapping the one before, so only the last
    // four pixels are left.
    step(w - 20);
    return w - 4;
}

// The first pixel x0 of a row from p on whose three bytes start 16-byte aligned: 3 x0 = -p
// (mod 16), and 3 x 11 = 1 (mod 16).
int AlignedPixel(const uint8_t* p, int w) {
    return std::min(w, int((16 - reinterpret_cast<uintptr_t>(p) % 16) * 11 % 16));
}

// Sixteen grey pixels from their levels v to q (16-byte aligned), with stores that go past
// the caches: the last pass of an effect writes a whole picture that the caches cannot
// hold, and this saves reading each line in before it is overwritten.
LUMORA_AVX2 inline void StreamGrey16(__m128i v, uint8_t* q) {
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_stream_si128((__m128i*)q, _mm_shuffle_epi8(v, m0));
    _mm_stream_si128((__m128i*)(q + 16), _mm_shuffle_epi8(v, m1));
    _mm_stream_si128((__m128i*)(q + 32), _mm_shuffle_epi8(v, m2));
}

// GreyRow sixteen pixels per step, streamed from the first aligned pixel on.
LUMORA_AVX2 void GreyRowWide(const uint8_t* g, uint8_t* p, int w) {
    const int x0 = AlignedPixel(p, w);
    GreyRow(g, p, x0);
    int x = x0;
    for (; x + 16 <= w; x += 16) StreamGrey16(_mm_loadu_si128((const __m128i*)(g + x)), p + 3 * x);
    // Streamed stores are ordered with the others only after a fence.
    _mm_sfence();
    GreyRow(g + x, p + 3 * x, w - x);
}

// GreyRowWide of the stretched levels of l, sixteen per step as StretchSteps says;
// table[l] gives the same levels for the few pixels around the steps.
// Rows: 0 for the multiply, 1 or 2 for that many shuffles, -1 for as many as s.rows.
template <int Rows>
LUMORA_AVX2 void StretchGreyRowWide(const uint8_t* l, uint8_t* p, int w, const StretchSteps& s, const uint8_t* table) {
    const __m128i cut = _mm_set1_epi8(char(s.cut)), low = _mm_set1_epi8(char(s.line.c));
    const __m128i m = _mm_set1_epi16(short(s.line.m)), shift = _mm_cvtsi32_si128(s.line.shift);
    const __m128i bias = _mm_set1_epi8(112);
    auto one = [&](int x) { p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = table[l[x]]; };
    const int x0 = AlignedPixel(p, w);
    int x = 0;
    for (; x < x0; ++x) one(x);
    for (; x + 16 <= w; x += 16) {
        const __m128i d = _mm_subs_epu8(_mm_loadu_si128((const __m128i*)(l + x)), cut);
        __m128i g;
        if constexpr (Rows == 0) {
            const __m128i lo = _mm_srl_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(low, d), m), shift);
            const __m128i hi = _mm_srl_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(low, d), m), shift);
            g = _mm_packus_epi16(lo, hi);
        } else {
            // A byte shuffle reads the low four bits of an index and gives 0 where its top
            // bit is set; for row k the index is d XOR 16k plus 112, saturated, whose top
            // bit is clear exactly where d's high four bits are k.
            g = _mm_shuffle_epi8(_mm_load_si128((const __m128i*)s.row[0]), _mm_adds_epu8(d, bias));
            for (int k = 1; k < (Rows > 0 ? Rows : s.rows); ++k) {
                const __m128i index = _mm_adds_epu8(_mm_xor_si128(d, _mm_set1_epi8(char(16 * k))), bias);
                g = _mm_or_si128(g, _mm_shuffle_epi8(_mm_load_si128((const __m128i*)s.row[k]), index));
            }
        }
        StreamGrey16(g, p + 3 * x);
    }
    // Streamed stores are ordered with the others only after a fence.
    _mm_sfence();
    for (; x < w; ++x) one(x);
}
#endif  // LUMORA_WIDE_SKETCH

#ifdef __wasm_simd128__
// The sketch's wide loops in WebAssembly SIMD, sixteen pixels a step, with the same
// integers as the AVX2 ones.

// Negated luminances (LuminanceRow with negate) of the Roberts edges of pixels 0-3 from
// byte i on; reads bytes up to i + 18 of both rows.
inline v128_t EdgeLuminances4Wasm(const uint8_t* a, const uint8_t* b, int i) {
    using wasm_groups::ByteDistance;
    const v128_t e = wasm_i8x16_add(ByteDistance(wasm_v128_load(a + i), wasm_v128_load(b + i + 3)),
                                    ByteDistance(wasm_v128_load(b + i), wasm_v128_load(a + i + 3)));
    return wasm_u32x4_shr(wasm_i32x4_sub(wasm_i32x4_splat(1024 * 255), wasm_groups::WeightedSum4(e)), 10);
}

// EdgeLuminancesWide's work: pixels 0 .. x - 1, stopping where a step would read past
// byte 3 w - 1 (the last pixel is no edge); returns x.
int EdgeLuminancesWasm(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
    int x = 0;
    for (; x + 19 <= w; x += 16) {
        const int i = 3 * x;
        const v128_t l0 = wasm_u16x8_narrow_i32x4(EdgeLuminances4Wasm(a, b, i), EdgeLuminances4Wasm(a, b, i + 12));
        const v128_t l1 = wasm_u16x8_narrow_i32x4(EdgeLuminances4Wasm(a, b, i + 24), EdgeLuminances4Wasm(a, b, i + 36));
        wasm_v128_store(out + x, wasm_u8x16_narrow_i16x8(l0, l1));
    }
    return x;
}

void GreyRowWasm(const uint8_t* g, uint8_t* p, int w) {
    int x = 0;
    for (; x + 16 <= w; x += 16) wasm_groups::StoreGrey16(p + 3 * x, wasm_v128_load(g + x));
    GreyRow(g + x, p + 3 * x, w - x);
}

// StretchGreyRowWide's levels: d = max(0, l - cut), then StretchLine's multiply (Rows
// 0: (256 d + c) m as 32-bit products, shifted, and the same signed saturating narrow
// as the AVX2 pack) or the swizzles of the table rows of d (Rows 1, 2, or -1 for
// s.rows); table[l] for the pixels after the last step.
template <int Rows>
void StretchGreyRowWasm(const uint8_t* l, uint8_t* p, int w, const StretchSteps& s, const uint8_t* table) {
    const v128_t cut = wasm_u8x16_splat(uint8_t(s.cut)), low = wasm_u8x16_splat(uint8_t(s.line.c));
    const v128_t m = wasm_i16x8_splat(int16_t(s.line.m));
    const int shift = 16 + s.line.shift;
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const v128_t d = wasm_u8x16_sub_sat(wasm_v128_load(l + x), cut);
        v128_t g;
        if constexpr (Rows == 0) {
            const v128_t lo = wasm_i8x16_shuffle(low, d, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
            const v128_t hi = wasm_i8x16_shuffle(low, d, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
            // Each shifted product is below 2^16, so the unsigned narrow keeps its bits.
            auto level = [&](v128_t words) {
                return wasm_u16x8_narrow_i32x4(wasm_u32x4_shr(wasm_u32x4_extmul_low_u16x8(words, m), shift),
                                               wasm_u32x4_shr(wasm_u32x4_extmul_high_u16x8(words, m), shift));
            };
            g = wasm_u8x16_narrow_i16x8(level(lo), level(hi));
        } else {
            g = wasm_groups::LookUpRows(s.row, Rows > 0 ? Rows : s.rows, d);
        }
        wasm_groups::StoreGrey16(p + 3 * x, g);
    }
    for (; x < w; ++x) p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = table[l[x]];
}
#endif  // __wasm_simd128__

void Luminances(const uint8_t* p, uint8_t* out, int w, bool negate) {
#if LUMORA_WIDE_SKETCH
    if (WideCpu()) return negate ? LuminanceWide<true>(p, out, w) : LuminanceWide<false>(p, out, w);
#endif
    LuminanceRow(p, out, w, negate);
}

// Luminances of the negative of the Roberts edges of rows a and b for pixels 0 .. x - 1,
// as far as the wide loop goes; returns x.
int EdgeLuminances(const uint8_t* a, const uint8_t* b, uint8_t* out, int w) {
#if LUMORA_WIDE_SKETCH
    if (WideCpu()) return EdgeLuminancesWide(a, b, out, w);
#endif
#ifdef __wasm_simd128__
    return EdgeLuminancesWasm(a, b, out, w);
#endif
    (void)a, (void)b, (void)out, (void)w;
    return 0;
}

void Grey(const uint8_t* g, uint8_t* p, int w) {
#if LUMORA_WIDE_SKETCH
    if (WideCpu()) return GreyRowWide(g, p, w);
#endif
#ifdef __wasm_simd128__
    return GreyRowWasm(g, p, w);
#endif
    GreyRow(g, p, w);
}

// Grey pixels of the stretched levels of l[x]; l may be a copy of the row's own start.
void StretchGrey(uint8_t* l, uint8_t* p, int w, const std::array<uint8_t, 256>& table, const StretchSteps& steps) {
#if LUMORA_WIDE_SKETCH
    if (WideCpu()) {
        auto run = steps.line.m >= 0 ? StretchGreyRowWide<0>
                   : steps.rows == 1 ? StretchGreyRowWide<1>
                   : steps.rows == 2 ? StretchGreyRowWide<2>
                                     : StretchGreyRowWide<-1>;
        return run(l, p, w, steps, table.data());
    }
#endif
#ifdef __wasm_simd128__
    auto run = steps.line.m >= 0 ? StretchGreyRowWasm<0>
               : steps.rows == 1 ? StretchGreyRowWasm<1>
               : steps.rows == 2 ? StretchGreyRowWasm<2>
                                 : StretchGreyRowWasm<-1>;
    return run(l, p, w, steps, table.data());
#endif
    (void)steps;
    LookUp(table.data(), l, w);
    Grey(l, p, w);
}

LUMORA_VECTOR_CLONES
uint64_t SumBytes(const uint8_t* v, int n) {
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i];
    return sum;
}

#ifndef __wasm_simd128__
// Binarize's test on luminances: 0 below the threshold, 255 from it on.
LUMORA_VECTOR_CLONES
void BlackOrWhite(const uint8_t* __restrict l, uint8_t* __restrict out, int n, int32_t threshold) {
    // Luminances are bytes, so a threshold outside 0..256 acts as its nearest end.
    const int t = std::clamp(threshold, 0, 256);
    for (int i = 0; i < n; ++i) out[i] = l[i] < t ? 0 : 255;
}
#else
// Print 1's last step in WebAssembly: Binarize's test on luminances l (0 below the
// threshold, 255 from it on) written as grey pixels, sixteen a step in one pass (the
// compare gives 0 or 255 itself).
void BlackOrWhiteGrey(const uint8_t* __restrict l, uint8_t* __restrict p, int w, int32_t threshold) {
    const int t = std::clamp(threshold, 0, 256);
    int x = 0;
    if (t <= 255) {
        const v128_t level = wasm_u8x16_splat(uint8_t(t));
        for (; x + 16 <= w; x += 16) wasm_groups::StoreGrey16(p + 3 * x, wasm_u8x16_ge(wasm_v128_load(l + x), level));
    }
    for (; x < w; ++x) p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = l[x] < t ? 0 : 255;
}
#endif

// Counts in kCountTables tables taken in turn: the luminances of a picture come in long
// runs of a few values, and one table would make each count wait for the one before.
constexpr int kCountTables = 8;
using CountTables = std::array<std::array<int32_t, 256>, kCountTables>;

void Count(const uint8_t* l, int n, CountTables& tables) {
    int x = 0;
    for (; x + kCountTables <= n; x += kCountTables)
        for (int k = 0; k < kCountTables; ++k) ++tables[k][l[x + k]];
    for (; x < n; ++x) ++tables[0][l[x]];
}

void AddCounts(const CountTables& tables, Histogram& total) {
    for (const auto& t : tables)
        for (int i = 0; i < 256; ++i) total[i] += t[i];
}

Histogram LuminanceHistogram(const TNkDIB& image, bool negate) {
    const int w = image.Width();
    Histogram total{};
    std::mutex merge;
    // Counting is order-free, so each worker fills its own table and adds it at the end.
    ParallelRows(0, image.Height(), [&](int y0, int y1) {
        CountTables local{};
        std::vector<uint8_t> lum(size_t(w), 0);
        for (int y = y0; y < y1; ++y) {
            Luminances(image.Row(y), lum.data(), w, negate);
            Count(lum.data(), w, local);
        }
        std::lock_guard<std::mutex> lock(merge);
        AddCounts(local, total);
    }, w);
    return total;
}

// The first level whose cumulative count reaches a tenth of the pixels. The test runs in
// extended precision with 0.1 as its nearest extended value, which for every 32-bit
// pixel count agrees with 10 x C(i) >= N.
int CutLevel(const Histogram& counts, int32_t pixels) {
    const Ext tenth = Ext(pixels) * Ext(0.1L);
    int32_t cumulative = 0;
    for (int i = 0; i < 256; ++i) {
        cumulative += counts[i];
        if (!(tenth > Ext(cumulative))) return i;
    }
    return 0;
}

// The grey every luminance turns into for a given cut.
std::array<uint8_t, 256> StretchTable(int cut) {
    const Ext factor = cut == 255 ? Ext(1) : Ext(255) / Ext(255 - cut);
    std::array<uint8_t, 256> table{};
    for (int l = 0; l < 256; ++l) {
        const int d = l > cut ? l - cut : 0;
        // Default rounding mode: nearest, ties to even.
        table[l] = static_cast<uint8_t>(ExtRound(Ext(d) * factor));
    }
    return table;
}

int StretchCut(const TNkDIB& image, bool negate) {
    return CutLevel(LuminanceHistogram(image, negate), image.Width() * image.Height());
}

// Every row from levels of its own: `levels(row, l, w)` fills l, then `write(l, row, w)`
// rewrites the row from them.
template <class Levels, class Write>
void RewriteRows(TNkDIB& image, Levels levels, Write write, long long rowCost) {
    const int w = image.Width();
    uint8_t* const bits = image.MutBits();
    const size_t stride = image.Stride();
    ParallelRows(0, image.Height(), [&](int y0, int y1) {
        std::vector<uint8_t> l(size_t(w), 0);
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = bits + stride * size_t(y);
            levels(row, l.data(), w);
            write(l.data(), row, w);
        }
    }, rowCost);
}

// Every row becomes grey: `levels(row, out, w)` gives a row's grey levels, written
// back as three equal channels.
template <class Levels>
void WriteGreyRows(TNkDIB& image, Levels levels, long long rowCost) {
    RewriteRows(image, levels, [](uint8_t* g, uint8_t* row, int w) { Grey(g, row, w); }, rowCost);
}

// Every row becomes grey: `levels(row, l, w)` gives a row's luminances, which the
// stretch with the given cut turns into grey.
template <class Levels>
void WriteStretchedRows(TNkDIB& image, int cut, Levels levels, long long rowCost) {
    const std::array<uint8_t, 256> grey = StretchTable(cut);
    const StretchSteps steps(grey, cut);
    RewriteRows(image, levels, [&](uint8_t* l, uint8_t* row, int w) { StretchGrey(l, row, w, grey, steps); },
                rowCost);
}

void StretchWithCut(TNkDIB& image, bool negate, int cut) {
    WriteStretchedRows(image, cut, [negate](const uint8_t* row, uint8_t* l, int w) {
        Luminances(row, l, w, negate);
    }, image.Width());
}

// Output rows per step of the sketch's first pass.
constexpr int kSketchTile = 8;

// Print 2's filters for one output row at a time: the blur, the edge filter, and three
// more edge filters of the grey picture that Monotone makes from it. The grey picture's
// three channels are equal, and the filter treats channels alike, so the last three
// filters run on one byte per pixel. Each filter keeps the rows it made last in a ring
// and makes a row only when the next one first asks for it, so rows pass between the
// filters in cache and only the last one writes the picture.
class Print2Rows {
public:
    // Each filter keeps the weights loaded when it was made: the blur's, and the edge
    // weights for rows of pixels and for rows of grey levels.
    Print2Rows(const detail::KernelRows& blur, const detail::KernelRows& edge, const detail::KernelRows& greyEdge,
               int width, int height)
        : blur_(blur), edge_(edge), grey_{greyEdge, greyEdge, greyEdge}, w_(width), h_(height), up_(edge.Up()),
          down_(edge.Down()), line_(3 * size_t(width)) {
        for (int s = 0; s < kRings; ++s) {
            rowBytes_[s] = detail::PaddedRowBytes(width, Step(s));
            ring_[s].assign(rowBytes_[s] * size_t(up_ + down_ + 1), 0);
        }
    }

    // Rows of the picture above and below an output row that the filters read: the
    // blur's, and those of the kRings edge filters after it.
    static int Up(const detail::KernelRows& blur, const detail::KernelRows& edge) {
        return kRings * edge.Up() + blur.Up();
    }
    static int Down(const detail::KernelRows& blur, const detail::KernelRows& edge) {
        return kRings * edge.Down() + blur.Down();
    }

    // Output row y from rows[k], the original row y - Up(blur, edge) + k, `padded` or the
    // shared row itself (see KernelRows::Run). Rows kept from an earlier band serve the
    // next one as they are: every row is made from the original picture, whichever band
    // made it.
    void Run(const uint8_t* const* rows, uint8_t* out, int y, bool padded) {
        if (y != nextOut_) {
            // A new band: each filter starts at the first of its rows that the band reads.
            for (int s = 0; s < kRings; ++s) next_[s] = std::max(0, y - (kRings - s) * up_);
        }
        nextOut_ = y + 1;
        rows_ = rows;
        padded_ = padded;
        y_ = y;
        const uint8_t* window[7];
        Window(kRings - 1, y, window);
        grey_.back().Run(window, line_.data(), y);
        Grey(line_.data(), out, w_);
    }

private:
    // The filters before the last keep rings: 0 of blurred rows, 1 of the luminances of
    // their edges, 2 and 3 of edges of those.
    static constexpr int kRings = 4;
    static int Step(int s) { return s == 0 ? 3 : 1; }  // bytes per pixel of filter s's rows

    // Row r (inside the picture) of filter s, at its pixel 0; the ring holds the rows one
    // edge window reads.
    uint8_t* Row(int s, int r) {
        const size_t slot = size_t(r % (up_ + down_ + 1));
        return ring_[s].data() + rowBytes_[s] * slot + detail::kPadPixels * Step(s);
    }

    // The rows of filter s that the edge weights read for row r, made first where needed.
    void Window(int s, int r, const uint8_t** window) {
        for (int last = std::min(r + down_, h_ - 1); next_[s] <= last; ++next_[s]) Make(s, next_[s]);
        for (int k = 0; k <= up_ + down_; ++k) window[k] = Row(s, std::clamp(r - up_ + k, 0, h_ - 1));
    }

    void Make(int s, int r) {
        uint8_t* dst = Row(s, r);
        if (s == 0) {
            blur_.Run(rows_ + (r - blur_.Up()) - (y_ - Up(blur_, edge_)), dst, r, padded_);
            detail::PadEdges(dst, w_, Step(s));
            return;
        }
        const uint8_t* window[7];
        Window(s - 1, r, window);
        if (s == 1) {
            // Monotone's grey level (the integer luminance) of each edge pixel.
            edge_.Run(window, line_.data(), r);
            Luminances(line_.data(), dst, w_, false);
        } else {
            grey_[s - 2].Run(window, dst, r);
        }
        detail::PadEdges(dst, w_, Step(s));
    }

    // Each filter has its own, as they keep the sums of the last row they made.
    detail::KernelRows blur_, edge_;
    std::array<detail::KernelRows, kRings - 1> grey_;  // filters 2, 3 and the last
    int w_, h_, up_, down_;
    std::vector<uint8_t> line_;
    std::array<std::vector<uint8_t>, kRings> ring_;
    std::array<size_t, kRings> rowBytes_{};
    std::array<int, kRings> next_{};  // the next row each filter makes
    int nextOut_ = -1;
    const uint8_t* const* rows_ = nullptr;  // the original rows of the current output row y_
    bool padded_ = true;
    int y_ = 0;
};

// The rows of FastMedian7 that a filter after it reads, made a few at a time as the
// filter goes down the picture and kept in a small ring, padded, so the median picture
// is never written whole. Serves a RunTilePass whose rows reach Up() and Down() rows
// from each output row: the median's three and the filter's up and down.
class Median7Ring {
public:
    static constexpr int kTile = detail::Median7Rows::kMaxRows;  // output rows per step

    Median7Ring(int width, int height, int up, int down)
        : w_(width), h_(height), up_(up), down_(down),
          // Only pictures of at least 7 x 7 have an interior; the rest keep their rows.
          last_(width >= 7 && height >= 7 ? height - 3 : 3), slots_(up + down + kTile),
          rowBytes_(detail::PaddedRowBytes(width)), ring_(rowBytes_ * size_t(slots_), 0), median_(width) {}

    int Up() const { return up_ + 3; }
    int Down() const { return down_ + 3; }

    // Makes the median rows that the filter reads for output rows y .. y + count - 1
    // (count <= kTile) and has not made yet; rows[k] is the original row y - Up() + k,
    // padded unless detail::Median7Rows::ReadsOnlyRows(width). A new band starts at the
    // first row it reads; rows kept from another band are made from the same original
    // picture, so they serve as they are.
    void Prepare(const uint8_t* const* rows, int y, int count) {
        if (y != nextOut_) next_ = std::max(0, y - up_);
        nextOut_ = y + count;
        auto original = [&](int r) { return rows[r - (y - Up())]; };
        const int newest = std::min(y + count - 1 + down_, h_ - 1);
        while (next_ <= newest) {
            const int r0 = next_;
            if (r0 < 3 || r0 >= last_) {
                // The frame rows keep the picture's own.
                std::memcpy(Row(r0), original(r0), 3 * size_t(w_));
                detail::PadEdges(Row(r0), w_);
                ++next_;
                continue;
            }
            const int c = std::min({kTile, newest + 1 - r0, last_ - r0});
            uint8_t* out[kTile];
            for (int j = 0; j < c; ++j) out[j] = Row(r0 + j);
            median_.Run(&rows[r0 - 3 - (y - Up())], out, c);
            // The frame three pixels wide keeps the picture's own values.
            const size_t n = 3 * size_t(w_), frame = detail::kPadBytes;
            for (int j = 0; j < c; ++j) {
                const uint8_t* own = original(r0 + j);
                std::memcpy(out[j], own, frame);
                std::memcpy(out[j] + n - frame, own + n - frame, frame);
                detail::PadEdges(out[j], w_);
            }
            next_ += c;
        }
    }

    // window[k] = median row y - up + k, clamped into the picture, for k <= up + down.
    void Window(int y, const uint8_t** window) {
        for (int k = 0; k <= up_ + down_; ++k) window[k] = Row(std::clamp(y - up_ + k, 0, h_ - 1));
    }

private:
    // Row r of the median picture, at its pixel 0.
    uint8_t* Row(int r) { return ring_.data() + rowBytes_ * size_t(r % slots_) + detail::kPadBytes; }

    int w_, h_, up_, down_;
    int last_;  // rows [3, last_) have their median
    int slots_;
    size_t rowBytes_;
    std::vector<uint8_t> ring_;
    detail::Median7Rows median_;
    int next_ = 0;  // the next median row to make
    int nextOut_ = -1;
};

// Runs filter(window, out, y) for every row y of the picture, where window[k] is
// FastMedian7's row y - kernel.Up() + k (clamped into the picture) and out image row y;
// filter is made by makeFilter() once per thread.
template <class MakeFilter>
void FilterMedian7Rows(TNkDIB& image, const detail::KernelRows& kernel, const MakeFilter& makeFilter) {
    const int w = image.Width(), h = image.Height();
    auto makeWorker = [&] {
        return [ring = Median7Ring(w, h, kernel.Up(), kernel.Down()), filter = makeFilter()](
                   const uint8_t* const* rows, uint8_t* const* out, int y, int count, bool) mutable {
            ring.Prepare(rows, y, count);
            const uint8_t* window[2 * detail::kPadPixels + 1];  // a kernel reaches three rows each way
            for (int j = 0; j < count; ++j) {
                ring.Window(y + j, window);
                filter(window, out[j], y + j);
            }
        };
    };
    const int up = kernel.Up() + 3, down = kernel.Down() + 3;
    // The median's ten steps per byte and the filter's row sums. Shared rows are read in
    // place where the median reads nothing past their ends: the ring pads its own rows.
    detail::RunTilePass(image, up, down, Median7Ring::kTile, 0, h, makeWorker, 10 + kernel.Up() + kernel.Down() + 1,
                        detail::Median7Rows::ReadsOnlyRows(w));
}

}  // namespace

void SketchToneStretch(TNkDIB& image) { StretchWithCut(image, false, StretchCut(image, false)); }

int SketchCut(const TNkDIB& edges) { return StretchCut(edges, true); }

void SketchStretch(TNkDIB& edges, int cut) { StretchWithCut(edges, true, cut); }

void Sketch(TNkDIB& image) {
    // Median3, RobertsEdge, NegaPosi and the tone stretch in two passes instead of five.
    // An edge row needs the median rows y and y + 1 only, so the first pass makes the
    // median rows of each step in a small ring instead of writing the median picture
    // (which would be written and read back whole). The edge colours are only ever read
    // through their negative's luminance, so it keeps just that, in the first third of
    // each row, and counts it; the second pass turns it into grey with the cut of the
    // whole picture.
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    const size_t n = 3 * size_t(w);
    std::mutex merge;
    std::list<CountTables> counts;  // one set per thread, zeroed
    auto makeWorker = [&] {
        CountTables* tables;
        {
            std::lock_guard<std::mutex> lock(merge);
            tables = &counts.emplace_back();
        }
        // Median rows y .. y + kSketchTile in the ring's slots order[0 ..]; median row `kept` is
        // in order[0] when a step starts where the one before ended.
        std::array<int, kSketchTile + 1> order;
        for (int k = 0; k <= kSketchTile; ++k) order[k] = k;
        return [tables, median = detail::Median3Rows(w), ring = std::vector<uint8_t>((kSketchTile + 1) * n),
                edges = std::vector<uint8_t>(n), order, kept = -1, n, w, h](
                   const uint8_t* const* rows, uint8_t* const* out, int y, int count, bool padded) mutable {
            uint8_t* m[kSketchTile + 1];
            for (int k = 0; k <= count; ++k) m[k] = ring.data() + n * size_t(order[k]);
            if (kept != y) median.Run(rows, m, 1, padded);
            median.Run(rows + 1, m + 1, count, padded);
            for (int j = 0; j < count; ++j) {
                // RobertsEdge leaves the last row and column, and pictures under 2 x 2, as they are;
                // the pixels the wide loop leaves go through the plain steps.
                if (y + j + 1 < h && w >= 2) {
                    const int x = EdgeLuminances(m[j], m[j + 1], out[j], w);
                    const size_t i = 3 * size_t(x), last = 3 * size_t(w - 1);
                    detail::RobertsRow(m[j] + i, m[j + 1] + i, edges.data(), int(last - i));
                    std::memcpy(edges.data() + (last - i), m[j] + last, 3);
                    Luminances(edges.data(), out[j] + x, w - x, true);
                } else {
                    Luminances(m[j], out[j], w, true);
                }
                Count(out[j], w, *tables);
            }
            std::swap(order[0], order[count]);
            kept = y + count;
        };
    };
    // Shared rows are read in place from 2 pixels wide on, as Median3 does.
    detail::RunTilePass(image, 1, 2, kSketchTile, 0, h, makeWorker, 4, w >= 2);
    Histogram total{};
    for (const CountTables& tables : counts) AddCounts(tables, total);
    // The levels are copied out of each row first: its grey pixels overwrite them.
    WriteStretchedRows(image, CutLevel(total, w * h), [](const uint8_t* row, uint8_t* l, int width) {
        std::memcpy(l, row, size_t(width));
    }, 3LL * w);
}

void OilPainting(TNkDIB& image) {
    // FastMedian7 and KernelFilter in one pass: the median rows go to the filter in cache.
    LoadKernelPreset(KernelPreset::Edge26);
    const int w = image.Width();
    if (w <= 0 || image.Height() <= 0) return;
    const detail::KernelRows kernel(w);
    FilterMedian7Rows(image, kernel, [&] {
        return [filter = kernel](const uint8_t* const* window, uint8_t* out, int y) mutable {
            filter.Run(window, out, y);
        };
    });
}

void Watercolour(TNkDIB& image) {
    RepeatedFastMedian7(image, 3);
    Smudge(image, 4);
}

void Print1(TNkDIB& image) {
    LoadKernelPreset(KernelPreset::Edge26);
    // FastMedian7, KernelFilter, MeanLuminance and Binarize in two passes instead of
    // four. The median rows go to the filter in cache, and the filtered colours are only
    // ever read through their luminance, so the first pass keeps just that, in the first
    // third of each row, and sums it; the second turns it black or white against the mean.
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    const detail::KernelRows kernel(w);
    std::mutex merge;
    std::list<uint64_t> sums;  // one per thread
    FilterMedian7Rows(image, kernel, [&] {
        uint64_t* sum;
        {
            std::lock_guard<std::mutex> lock(merge);
            sum = &sums.emplace_back(0);
        }
        return [sum, filter = kernel, line = std::vector<uint8_t>(3 * size_t(w)), w](
                   const uint8_t* const* window, uint8_t* out, int y) mutable {
            filter.Run(window, line.data(), y);
            Luminances(line.data(), out, w, false);
            *sum += SumBytes(out, w);
        };
    });
    uint64_t total = 0;
    for (uint64_t s : sums) total += s;
    const int32_t threshold = MeanOfLuminanceSum(total, w, h);

#ifdef __wasm_simd128__
    // The luminances are copied out of each row first: its grey pixels overwrite them.
    RewriteRows(image, [](const uint8_t* row, uint8_t* l, int width) { std::memcpy(l, row, size_t(width)); },
                [threshold](uint8_t* l, uint8_t* row, int width) { BlackOrWhiteGrey(l, row, width, threshold); },
                3LL * w);
#else
    WriteGreyRows(image, [threshold](const uint8_t* row, uint8_t* g, int width) {
        BlackOrWhite(row, g, width, threshold);
    }, 3LL * w);
#endif
}

void Print2(TNkDIB& image) {
    // Six passes over the picture in one; see Print2Rows.
    const int w = image.Width(), h = image.Height();
    LoadKernelPreset(KernelPreset::Blur7);
    const detail::KernelRows blur(w);
    // The edge weights stay loaded afterwards, as the last filter leaves them.
    LoadKernelPreset(KernelPreset::Edge24);
    const detail::KernelRows edge(w), greyEdge(w, 1);
    if (w <= 0 || h <= 0) return;
    auto makeWorker = [&] {
        return [rows = Print2Rows(blur, edge, greyEdge, w, h)](const uint8_t* const* src, uint8_t* out, int y,
                                                                bool padded) mutable { rows.Run(src, out, y, padded); };
    };
    // Two filters of image rows and three of grey rows a third as long.
    const int work = 3 * (edge.Up() + edge.Down() + 1);
    detail::RunRawRowPass(image, Print2Rows::Up(blur, edge), Print2Rows::Down(blur, edge), 0, h, makeWorker, work);
}

void detail::RowLuminances(const uint8_t* p, uint8_t* out, int w) { Luminances(p, out, w, false); }

}  // namespace lumora
