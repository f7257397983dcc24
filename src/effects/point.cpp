// SPDX-License-Identifier: MIT
#include "effects/point.h"
#include "effects/vectorize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "colour/colour_math.h"
#include "colour/extended.h"
#include "effects/hsv_rows.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "effects/rowpass.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(LUMORA_NO_CLONES)
#define LUMORA_WIDE_POINT 1
#include <immintrin.h>

#include "effects/pixel_groups.h"
#else
#define LUMORA_WIDE_POINT 0
#endif
#ifdef __wasm_simd128__
#include "effects/pixel_groups_wasm.h"
#endif

namespace lumora {

static_assert(std::numeric_limits<Ext>::digits == 64, "Ext must have the x87 64-bit significand");

const int8_t SinTable[360] = {
    0,    2,    4,    7,    9,    11,   13,   15,   18,   20,   22,   24,   26,   29,   31,
    33,   35,   37,   39,   41,   43,   46,   48,   50,   52,   54,   56,   58,   60,   62,
    63,   65,   67,   69,   71,   73,   75,   76,   78,   80,   82,   83,   85,   87,   88,
    90,   91,   93,   94,   96,   97,   99,   100,  101,  103,  104,  105,  107,  108,  109,
    110,  111,  112,  113,  114,  115,  116,  117,  118,  119,  119,  120,  121,  121,  122,
    123,  123,  124,  124,  125,  125,  125,  126,  126,  126,  127,  127,  127,  127,  127,
    127,  127,  127,  127,  127,  127,  126,  126,  126,  125,  125,  125,  124,  124,  123,
    123,  122,  121,  121,  120,  119,  119,  118,  117,  116,  115,  114,  113,  112,  111,
    110,  109,  108,  107,  105,  104,  103,  101,  100,  99,   97,   96,   94,   93,   91,
    90,   88,   87,   85,   83,   82,   80,   78,   76,   75,   73,   71,   69,   67,   65,
    64,   62,   60,   58,   56,   54,   52,   50,   48,   46,   43,   41,   39,   37,   35,
    33,   31,   29,   26,   24,   22,   20,   18,   15,   13,   11,   9,    7,    4,    2,
    0,    -2,   -4,   -7,   -9,   -11,  -13,  -15,  -18,  -20,  -22,  -24,  -26,  -29,  -31,
    -33,  -35,  -37,  -39,  -41,  -43,  -46,  -48,  -50,  -52,  -54,  -56,  -58,  -60,  -62,
    -63,  -65,  -67,  -69,  -71,  -73,  -75,  -76,  -78,  -80,  -82,  -83,  -85,  -87,  -88,
    -90,  -91,  -93,  -94,  -96,  -97,  -99,  -100, -101, -103, -104, -105, -107, -108, -109,
    -110, -111, -112, -113, -114, -115, -116, -117, -118, -119, -119, -120, -121, -121, -122,
    -123, -123, -124, -124, -125, -125, -125, -126, -126, -126, -127, -127, -127, -127, -127,
    -127, -127, -127, -127, -127, -127, -126, -126, -126, -125, -125, -125, -124, -124, -123,
    -123, -122, -121, -121, -120, -119, -119, -118, -117, -116, -115, -114, -113, -112, -111,
    -110, -109, -108, -107, -105, -104, -103, -101, -100, -99,  -97,  -96,  -94,  -93,  -91,
    -90,  -88,  -87,  -85,  -83,  -82,  -80,  -78,  -76,  -75,  -73,  -71,  -69,  -67,  -65,
    -64,  -62,  -60,  -58,  -56,  -54,  -52,  -50,  -48,  -46,  -43,  -41,  -39,  -37,  -35,
    -33,  -31,  -29,  -26,  -24,  -22,  -20,  -18,  -15,  -13,  -11,  -9,   -7,   -4,   -2,
};

namespace {

using ByteTable = std::array<uint8_t, 256>;

// Extended value to the nearest integer, ties to even.
int Round(Ext value) { return static_cast<int>(ExtRound(value)); }

// Runs fn(in, out, width, y) over every row of a 24-bit image, on all cores: every
// routine here writes a row from that row alone, so the split cannot change a result.
// While another image (the undo snapshot) shares the pixels, `in` is that shared row
// and `out` the same row of fresh storage, which saves the full copy that detaching
// would make first; otherwise both point at the image's own row. workPerPixel weighs
// the effect's cost so small images stay on one thread.
template <class Fn>
void ForEachRow(TNkDIB& image, long long workPerPixel, Fn fn) {
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    const detail::PassPixels pixels(image);
    const bool fresh = pixels.fresh;
    uint8_t* const bits = pixels.bits;
    const uint8_t* const source = pixels.source;
    const size_t stride = image.Stride();
    const size_t used = size_t(3) * w;
    ParallelRows(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = source + stride * size_t(y);
            uint8_t* out = bits + stride * size_t(y);
            fn(in, out, w, y);
            if (fresh && stride > used) std::memcpy(out + used, in + used, stride - used);
        }
    }, static_cast<long long>(w) * workPerPixel);
}

// Private pixels for an effect that writes only some of them (AddNoise): shared storage
// is copied on all cores instead of by the one memcpy that detaching makes.
uint8_t* PrivatePixels(TNkDIB& image) {
    if (!image.StorageShared()) return image.MutBits();
    const TNkDIB original = image;
    image.DiscardPixels();
    uint8_t* const bits = image.MutBits();
    const uint8_t* const source = original.Bits();
    const size_t stride = image.Stride(), size = image.BitsSize();
    const int h = image.Height();
    ParallelRows(0, h, [&](int y0, int y1) {
        const size_t begin = stride * size_t(y0), end = y1 == h ? size : stride * size_t(y1);
        std::memcpy(bits + begin, source + begin, end - begin);
    }, static_cast<long long>(stride) / 8);
    return bits;
}

// ---- Plain row kernels ----
//
// Loops over one row (B, G, R bytes) straight from the rules, `in` and `out` either
// the same row or separate rows. They are the reference for the wide kernels below
// and the path on processors without AVX2. On x86-64 each is also built for AVX2 and
// picked when the program loads; they do integer work only, so both builds give the
// same bytes.

LUMORA_VECTOR_CLONES void MonotoneRow(const uint8_t* in, uint8_t* out, int w) {
#ifdef __wasm_simd128__
    // Four pixels a step; each store stays within the pixels its load has read, so
    // `in` may be `out`.
    const int x0 = wasm_groups::ForEachGroup(w, [in, out](int x) {
        wasm_groups::StoreGrey4(out + 3 * x, wasm_groups::Luminance4(in + 3 * x));
    });
    in += 3 * x0, out += 3 * x0, w -= x0;
#endif
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const uint8_t l = uint8_t(Luminance(in[2], in[1], in[0]));
        out[0] = l;
        out[1] = l;
        out[2] = l;
    }
}

LUMORA_VECTOR_CLONES void BinarizeRow(const uint8_t* in, uint8_t* out, int w, int32_t threshold) {
#ifdef __wasm_simd128__
    const v128_t limit = wasm_i32x4_splat(threshold), white = wasm_i32x4_splat(255);
    const int x0 = wasm_groups::ForEachGroup(w, [=](int x) {
        const v128_t below = wasm_i32x4_lt(wasm_groups::Luminance4(in + 3 * x), limit);
        wasm_groups::StoreGrey4(out + 3 * x, wasm_v128_andnot(white, below));
    });
    in += 3 * x0, out += 3 * x0, w -= x0;
#endif
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const uint8_t l = Luminance(in[2], in[1], in[0]) < threshold ? 0 : 255;
        out[0] = l;
        out[1] = l;
        out[2] = l;
    }
}

LUMORA_VECTOR_CLONES uint64_t LuminanceSum(const uint8_t* p, int w) {
    uint64_t sum = 0;
#ifdef __wasm_simd128__
    // 32-bit lanes, emptied every 2^22 steps (each adds at most 255).
    int x0 = 0;
    while (x0 + wasm_groups::kGroupReach <= w) {
        v128_t lanes = wasm_i32x4_splat(0);
        for (int k = 0; k < (1 << 22) && x0 + wasm_groups::kGroupReach <= w; ++k, x0 += 4, p += 12) {
            lanes = wasm_i32x4_add(lanes, wasm_groups::Luminance4(p));
        }
        sum += uint64_t(uint32_t(wasm_i32x4_extract_lane(lanes, 0))) + uint32_t(wasm_i32x4_extract_lane(lanes, 1)) +
               uint32_t(wasm_i32x4_extract_lane(lanes, 2)) + uint32_t(wasm_i32x4_extract_lane(lanes, 3));
    }
    w -= x0;
#endif
    for (int x = 0; x < w; ++x, p += 3) sum += uint32_t(Luminance(p[2], p[1], p[0]));
    return sum;
}

// `table` gives the three output bytes by R + G + B.
void SepiaRow(const uint8_t* in, uint8_t* out, int w, const uint32_t* table) {
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const uint32_t o = table[in[0] + in[1] + in[2]];
        out[0] = uint8_t(o);
        out[1] = uint8_t(o >> 8);
        out[2] = uint8_t(o >> 16);
    }
}

LUMORA_VECTOR_CLONES void NegateBytes(const uint8_t* in, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = uint8_t(255 - in[i]);
}

// Blue, green and red through their own tables.
void MapChannels(const uint8_t* in, uint8_t* out, int w, const uint8_t* blue,
                 const uint8_t* green, const uint8_t* red) {
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        out[0] = blue[in[0]];
        out[1] = green[in[1]];
        out[2] = red[in[2]];
    }
}

// Channel value times an extended multiplier, rounded, capped at 255 (the cap is
// judged on the product, so a huge gain cannot overflow the rounding).
ByteTable ScaledTable(Ext factor) {
    ByteTable t;
    for (int c = 0; c < 256; ++c) {
        const Ext product = Ext(c) * factor;
        t[c] = uint8_t(product > 255 ? 255 : Round(product));
    }
    return t;
}

// ---- Wide kernels (AVX2) ----
//
// Chosen at run time when the processor has AVX2. Each gives exactly the bytes of its
// plain kernel; the tests compare them over every input value.

std::atomic<bool> g_wideAllowed{true};

bool WideCpu() {
#if LUMORA_WIDE_POINT
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool Wide() { return WideCpu() && g_wideAllowed.load(std::memory_order_relaxed); }

// A 256-entry byte table as sixteen 16-entry steps for byte shuffles, which see only
// the low four bits of an index and give 0 where its top bit is set. Step k of each
// half gets the index x + 112 - 16k with unsigned saturation: its top bit is clear
// exactly for the x of that half whose high nibble is at most k. Step k holds table
// row k XOR row k + 1, so the steps a value passes XOR together to its own row.
// (Stored from k = 7 down, the order the indices are formed in.)
struct WideTable {
    alignas(32) uint8_t step[16][32];
    explicit WideTable(const uint8_t* table) {
        for (int half = 0; half < 2; ++half) {
            for (int k = 0; k < 8; ++k) {
                for (int lo = 0; lo < 16; ++lo) {
                    const int row = 128 * half + 16 * k + lo;
                    const uint8_t v = uint8_t(table[row] ^ (k < 7 ? table[row + 16] : 0));
                    step[8 * half + 7 - k][lo] = step[8 * half + 7 - k][16 + lo] = v;
                }
            }
        }
    }
};

// A table that is a rounded line, t[c] = clamp((c M + B) >> shift, 0, 255) for every c,
// as the gain tables are: M and B for the given shift, if there are any (16-bit, for
// multiply-adds). The bounds come from every entry, so a form found is exact.
bool LinearForm(const uint8_t* t, int shift, int16_t& m, int16_t& b) {
    const int64_t unit = int64_t(1) << shift;
    int top = 0;  // the largest c below the cap, for the slope's estimate
    for (int c = 1; c < 256; ++c) {
        if (t[c] < 255) top = c;
    }
    const int64_t estimate = top > 0 ? (int64_t(t[top]) * unit + top / 2) / top : 255 * unit;
    const int64_t window = std::min<int64_t>(512, unit / std::max(top, 1) + 2);
    for (int64_t mm = std::max<int64_t>(0, estimate - window);
         mm <= std::min<int64_t>(32767, estimate + window); ++mm) {
        int64_t lo = -32768, hi = 32767;
        for (int c = 0; c < 256 && lo <= hi; ++c) {
            if (t[c] > 0) lo = std::max(lo, int64_t(t[c]) * unit - c * mm);
            if (t[c] < 255) hi = std::min(hi, (int64_t(t[c]) + 1) * unit - 1 - c * mm);
        }
        if (lo <= hi) {
            m = int16_t(mm);
            b = int16_t(lo);
            return true;
        }
    }
    return false;
}

// The wide form of a row's three channel tables: rounded lines with one shift when all
// three are (the gain tables), else one shuffle table when one table serves every
// channel (plasma); otherwise the plain kernel runs.
struct WideChannels {
    bool linear = false;
    int shift = 0;
    // [vector of a 96-byte block][bytes 0-3, 4-7, 8-11, 12-15 of each lane][32-bit
    // lane]: M and B of that byte's channel.
    alignas(32) int16_t line[3][4][16] = {};
    std::optional<WideTable> table;

    WideChannels(const uint8_t* blue, const uint8_t* green, const uint8_t* red) {
        const uint8_t* byChannel[3] = {blue, green, red};
        for (shift = 14; shift >= 0; --shift) {
            int16_t m[3], b[3];
            linear = true;
            for (int c = 0; c < 3 && linear; ++c) linear = LinearForm(byChannel[c], shift, m[c], b[c]);
            if (!linear) continue;
            for (int v = 0; v < 3; ++v) {
                for (int g = 0; g < 4; ++g) {
                    for (int j = 0; j < 8; ++j) {
                        const int channel = (32 * v + 16 * (j / 4) + 4 * g + j % 4) % 3;
                        line[v][g][2 * j] = m[channel];
                        line[v][g][2 * j + 1] = b[channel];
                    }
                }
            }
            return;
        }
        if (std::equal(blue, blue + 256, green) && std::equal(blue, blue + 256, red)) table.emplace(blue);
    }
};

// Sepia's red and blue channels from the mean a without a table: round(13 a / 10) and
// round(7 a / 10) are floor((13 a + 5) / 10) and floor((7 a + 5) / 10), except where
// the tenths are a half (a = 10 j + 5), where the extended product and its tie to even
// may give one less: bit j of `redDown` and `blueDown` says so. `found` is false if
// the table does not have this shape (then the wide kernel is not used).
struct SepiaForm {
    bool found = false;
    uint32_t redDown = 0, blueDown = 0;
};

SepiaForm FindSepiaForm(const uint32_t* table) {
    SepiaForm form;
    for (int a = 0; a < 256; ++a) {
        const uint32_t o = table[3 * a];  // every sum with this mean has the same entry
        const int blue = int(o & 0xFF), red = int(o >> 16 & 0xFF);
        const int redUp = std::min(255, (13 * a + 5) / 10), blueUp = (7 * a + 5) / 10;
        const bool half = a % 10 == 5;
        if (red == redUp - 1 && half && redUp <= 255 && (13 * a + 5) / 10 <= 255) {
            form.redDown |= 1u << (a / 10);
        } else if (red != redUp) {
            return form;
        }
        if (blue == blueUp - 1 && half) {
            form.blueDown |= 1u << (a / 10);
        } else if (blue != blueUp) {
            return form;
        }
    }
    form.found = true;
    return form;
}

#ifdef __wasm_simd128__
// The rounded lines of WideChannels with WebAssembly SIMD: 48-byte blocks of three
// vectors, each byte widened to a (c, 1) word pair, one dot product with (M, B) per
// 32-bit lane, the shift and saturating narrows back to bytes (the same integers as
// the AVX2 kernel's multiply-adds and packs).
struct WasmLines {
    bool linear = false;
    int shift = 0;
    // [vector of a 48-byte block][bytes 0-3, 4-7, 8-11, 12-15][32-bit lane]: M and B.
    alignas(16) int16_t line[3][4][8] = {};

    WasmLines(const uint8_t* blue, const uint8_t* green, const uint8_t* red) {
        const uint8_t* byChannel[3] = {blue, green, red};
        for (shift = 14; shift >= 0; --shift) {
            int16_t m[3], b[3];
            linear = true;
            for (int c = 0; c < 3 && linear; ++c) linear = LinearForm(byChannel[c], shift, m[c], b[c]);
            if (!linear) continue;
            for (int v = 0; v < 3; ++v) {
                for (int g = 0; g < 4; ++g) {
                    for (int j = 0; j < 4; ++j) {
                        const int channel = (16 * v + 4 * g + j) % 3;
                        line[v][g][2 * j] = m[channel];
                        line[v][g][2 * j + 1] = b[channel];
                    }
                }
            }
            return;
        }
    }
};

inline v128_t LineWasm(v128_t pairs, const int16_t* mb, int shift) {
    return wasm_i32x4_shr(wasm_i32x4_dot_i16x8(pairs, wasm_v128_load(mb)), shift);
}

// Shift: the lines' shift where it is known when compiling (a shift by a variable
// takes the browser's compiler several instructions per vector), else -1.
template <int Shift>
void MapLinesWasm(const uint8_t* in, uint8_t* out, int w, const uint8_t* blue, const uint8_t* green,
                  const uint8_t* red, const WasmLines& k) {
    const int shift = Shift >= 0 ? Shift : k.shift;
    const int n = 3 * w;
    const v128_t one = wasm_i16x8_splat(1);
    int i = 0;
    for (; i + 48 <= n; i += 48) {
        for (int v = 0; v < 3; ++v) {
            const v128_t x = wasm_v128_load(in + i + 16 * v);
            const v128_t lo = wasm_u16x8_extend_low_u8x16(x), hi = wasm_u16x8_extend_high_u8x16(x);
            const auto& mb = k.line[v];
            const v128_t a = wasm_i16x8_narrow_i32x4(
                LineWasm(wasm_i16x8_shuffle(lo, one, 0, 8, 1, 9, 2, 10, 3, 11), mb[0], shift),
                LineWasm(wasm_i16x8_shuffle(lo, one, 4, 12, 5, 13, 6, 14, 7, 15), mb[1], shift));
            const v128_t b = wasm_i16x8_narrow_i32x4(
                LineWasm(wasm_i16x8_shuffle(hi, one, 0, 8, 1, 9, 2, 10, 3, 11), mb[2], shift),
                LineWasm(wasm_i16x8_shuffle(hi, one, 4, 12, 5, 13, 6, 14, 7, 15), mb[3], shift));
            wasm_v128_store(out + i + 16 * v, wasm_u8x16_narrow_i16x8(a, b));
        }
    }
    MapChannels(in + i, out + i, (n - i) / 3, blue, green, red);
}
#endif

#if LUMORA_WIDE_POINT
#define LUMORA_AVX2 __attribute__((target("avx2")))
#define LUMORA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

LUMORA_AVX2_INLINE __m256i Load(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }

LUMORA_AVX2_INLINE __m256i Lookup(__m256i x, const WideTable& t) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i lower = x;                                            // x + 112 - 16k, k = 7
    __m256i upper = _mm256_xor_si256(x, _mm256_set1_epi8(char(0x80)));  // x - 128 likewise
    __m256i r = _mm256_xor_si256(_mm256_shuffle_epi8(Load(t.step[0]), lower),
                                 _mm256_shuffle_epi8(Load(t.step[8]), upper));
    for (int k = 1; k < 8; ++k) {
        lower = _mm256_adds_epu8(lower, sixteen);
        upper = _mm256_adds_epu8(upper, sixteen);
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(Load(t.step[k]), lower));
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(Load(t.step[8 + k]), upper));
    }
    return r;
}

// One table for every byte.
LUMORA_AVX2 void MapBytesWide(const uint8_t* in, uint8_t* out, int n, const uint8_t* table,
                              const WideTable& wide) {
    int i = 0;
    for (; i + 32 <= n; i += 32) _mm256_storeu_si256((__m256i*)(out + i), Lookup(Load(in + i), wide));
    for (; i < n; ++i) out[i] = table[in[i]];
}

LUMORA_AVX2_INLINE __m256i Line(__m256i words, const int16_t* mb, __m128i shift) {
    return _mm256_sra_epi32(_mm256_madd_epi16(words, Load(mb)), shift);
}

// Rounded lines: bytes widened to (c, 1) word pairs, one multiply-add with (M, B) per
// 32-bit lane, the shift, and saturating packs back to bytes (which make the caps).
LUMORA_AVX2 void MapLinesWide(const uint8_t* in, uint8_t* out, int w, const uint8_t* blue,
                              const uint8_t* green, const uint8_t* red, const WideChannels& wide) {
    const int n = 3 * w;
    const __m128i shift = _mm_cvtsi32_si128(wide.shift);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
    int i = 0;
    for (; i + 96 <= n; i += 96) {
        for (int v = 0; v < 3; ++v) {
            const __m256i x = Load(in + i + 32 * v);
            const __m256i lo = _mm256_unpacklo_epi8(x, zero), hi = _mm256_unpackhi_epi8(x, zero);
            const auto& k = wide.line[v];
            const __m256i a = _mm256_packs_epi32(Line(_mm256_unpacklo_epi16(lo, one), k[0], shift),
                                                 Line(_mm256_unpackhi_epi16(lo, one), k[1], shift));
            const __m256i b = _mm256_packs_epi32(Line(_mm256_unpacklo_epi16(hi, one), k[2], shift),
                                                 Line(_mm256_unpackhi_epi16(hi, one), k[3], shift));
            _mm256_storeu_si256((__m256i*)(out + i + 32 * v), _mm256_packus_epi16(a, b));
        }
    }
    MapChannels(in + i, out + i, (n - i) / 3, blue, green, red);
}

LUMORA_AVX2 void MapChannelsWide(const uint8_t* in, uint8_t* out, int w, const uint8_t* blue,
                                 const uint8_t* green, const uint8_t* red, const WideChannels& wide) {
    if (wide.linear) return MapLinesWide(in, out, w, blue, green, red, wide);
    if (wide.table) return MapBytesWide(in, out, 3 * w, blue, *wide.table);
    MapChannels(in, out, w, blue, green, red);
}

using groups::kGroupReach;
using groups::Lane;
using groups::LoadGroup;
using groups::StoreGroup;

constexpr int8_t kBlueGreen[16] = {0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1};
constexpr int8_t kRed[16] = {2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1};
constexpr int8_t kSpread[16] = {0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1};
constexpr int8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1};

// Luminance of each pixel of a group, one per 32-bit lane.
LUMORA_AVX2_INLINE __m256i GroupLuminance(__m256i v) {
    const __m256i bg = _mm256_shuffle_epi8(v, Lane(kBlueGreen));
    const __m256i r = _mm256_shuffle_epi8(v, Lane(kRed));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(bg, _mm256_set1_epi32(117 | 601 << 16)),
                                         _mm256_madd_epi16(r, _mm256_set1_epi32(306)));
    return _mm256_srli_epi32(sum, 10);
}

LUMORA_AVX2 void MonotoneWide(const uint8_t* in, uint8_t* out, int w) {
    int x = 0;
    for (; x + kGroupReach <= w; x += 8) {
        const __m256i l = GroupLuminance(LoadGroup(in + 3 * x));
        StoreGroup(out + 3 * x, _mm256_shuffle_epi8(l, Lane(kSpread)));
    }
    MonotoneRow(in + 3 * x, out + 3 * x, w - x);
}

LUMORA_AVX2 void BinarizeWide(const uint8_t* in, uint8_t* out, int w, int32_t threshold) {
    const __m256i t = _mm256_set1_epi32(threshold);
    int x = 0;
    for (; x + kGroupReach <= w; x += 8) {
        const __m256i below = _mm256_cmpgt_epi32(t, GroupLuminance(LoadGroup(in + 3 * x)));
        const __m256i white = _mm256_andnot_si256(below, _mm256_set1_epi32(255));
        StoreGroup(out + 3 * x, _mm256_shuffle_epi8(white, Lane(kSpread)));
    }
    BinarizeRow(in + 3 * x, out + 3 * x, w - x, threshold);
}

LUMORA_AVX2 uint64_t LuminanceSumWide(const uint8_t* p, int w) {
    __m256i acc = _mm256_setzero_si256();
    int x = 0;
    for (; x + kGroupReach <= w; x += 8) {
        // Each luminance is one byte of its lane; the byte sums gather them into 64 bits.
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(GroupLuminance(LoadGroup(p + 3 * x)),
                                                    _mm256_setzero_si256()));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256((__m256i*)lanes, acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + LuminanceSum(p + 3 * x, w - x);
}

// floor(t / 10) for 0 <= t < 2^15 - 1, as (6554 t) >> 16 (exact up to 16383, far past
// the 3320 it meets here).
LUMORA_AVX2_INLINE __m256i Tenth(__m256i t) {
    return _mm256_srli_epi32(_mm256_madd_epi16(t, _mm256_set1_epi32(6554)), 16);
}

// Stores the 24 bytes of each of two packed groups (StoreGroup's layout) as 48
// consecutive bytes with three stores. The first store's last 8 bytes are scratch
// that the second overwrites; nothing beyond the 48 bytes is written.
LUMORA_AVX2_INLINE void StoreTwoGroups(uint8_t* q, __m256i first, __m256i second) {
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(first, join);
    const __m256i b = _mm256_permutevar8x32_epi32(second, join);
    _mm256_storeu_si256((__m256i*)q, a);
    _mm_storeu_si128((__m128i*)(q + 24), _mm256_castsi256_si128(b));
    _mm_storel_epi64((__m128i*)(q + 40), _mm256_extracti128_si256(b, 1));
}

// The mean a = sum / 3 as (21846 sum) >> 16 (exact for sums up to 765), red and blue
// from it by SepiaForm: integer work only, no table look-up. Bytes B, G, R per lane.
LUMORA_AVX2_INLINE __m256i SepiaGroup(const uint8_t* in, __m256i redDown, __m256i blueDown) {
    const __m256i one = _mm256_set1_epi32(1), ten = _mm256_set1_epi32(10);
    const __m256i v = LoadGroup(in);
    const __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_shuffle_epi8(v, Lane(kBlueGreen)), _mm256_set1_epi16(1)),
        _mm256_shuffle_epi8(v, Lane(kRed)));
    const __m256i a = _mm256_srli_epi32(_mm256_madd_epi16(sum, _mm256_set1_epi32(21846)), 16);
    const __m256i pairs = _mm256_or_si256(a, _mm256_set1_epi32(0x10000));  // (a, 1)
    const __m256i j = Tenth(a);
    const __m256i redT = _mm256_madd_epi16(pairs, _mm256_set1_epi32(13 | 5 << 16));  // 13 a + 5
    const __m256i blueT = _mm256_madd_epi16(pairs, _mm256_set1_epi32(7 | 5 << 16));  // 7 a + 5
    const __m256i redQ = Tenth(redT), blueQ = Tenth(blueT);
    // A half in the tenths leaves no remainder in t.
    const __m256i redHalf = _mm256_cmpeq_epi32(redT, _mm256_madd_epi16(redQ, ten));
    const __m256i blueHalf = _mm256_cmpeq_epi32(blueT, _mm256_madd_epi16(blueQ, ten));
    const __m256i red = _mm256_min_epi32(
        _mm256_sub_epi32(redQ, _mm256_and_si256(redHalf, _mm256_and_si256(_mm256_srlv_epi32(redDown, j), one))),
        _mm256_set1_epi32(255));
    const __m256i blue = _mm256_sub_epi32(
        blueQ, _mm256_and_si256(blueHalf, _mm256_and_si256(_mm256_srlv_epi32(blueDown, j), one)));
    const __m256i o = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(a, 8)), _mm256_slli_epi32(red, 16));
    return _mm256_shuffle_epi8(o, Lane(kPack));
}

// Two groups at once in 16-bit lanes, the same steps as SepiaGroup; the SepiaForm bits
// of a / 10 come from two 16-entry byte tables (bit 0 red, bit 1 blue).
LUMORA_AVX2_INLINE void SepiaPair(const uint8_t* in, __m256i tableLow, __m256i tableHigh, __m256i& first,
                                  __m256i& second) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i v0 = LoadGroup(in), v1 = LoadGroup(in + 24);
    const __m256i sum0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v0, Lane(kBlueGreen)), ones),
                                          _mm256_shuffle_epi8(v0, Lane(kRed)));
    const __m256i sum1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v1, Lane(kBlueGreen)), ones),
                                          _mm256_shuffle_epi8(v1, Lane(kRed)));
    // Lanes of a 128-bit half: four of the first group, then four of the second.
    const __m256i sum = _mm256_packus_epi32(sum0, sum1);
    const __m256i a = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(int16_t(43691))), 1);
    const __m256i tenth = _mm256_set1_epi16(6554), ten = _mm256_set1_epi16(10);
    const __m256i j = _mm256_mulhi_epu16(a, tenth);
    const __m256i redT = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(13)), _mm256_set1_epi16(5));
    const __m256i blueT = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(7)), _mm256_set1_epi16(5));
    const __m256i redQ = _mm256_mulhi_epu16(redT, tenth), blueQ = _mm256_mulhi_epu16(blueT, tenth);
    const __m256i redHalf = _mm256_cmpeq_epi16(redT, _mm256_mullo_epi16(redQ, ten));
    const __m256i blueHalf = _mm256_cmpeq_epi16(blueT, _mm256_mullo_epi16(blueQ, ten));
    const __m256i down = _mm256_blendv_epi8(_mm256_shuffle_epi8(tableLow, j), _mm256_shuffle_epi8(tableHigh, j),
                                            _mm256_cmpgt_epi16(j, _mm256_set1_epi16(15)));
    const __m256i red = _mm256_min_epi16(
        _mm256_sub_epi16(redQ, _mm256_and_si256(redHalf, _mm256_and_si256(down, ones))), _mm256_set1_epi16(255));
    const __m256i blue =
        _mm256_sub_epi16(blueQ, _mm256_and_si256(blueHalf, _mm256_and_si256(_mm256_srli_epi16(down, 1), ones)));
    const __m256i blueMean = _mm256_or_si256(blue, _mm256_slli_epi16(a, 8));
    first = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(blueMean, red), Lane(kPack));
    second = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(blueMean, red), Lane(kPack));
}

LUMORA_AVX2 void SepiaWide(const uint8_t* in, uint8_t* out, int w, const uint32_t* table,
                           const SepiaForm& form) {
    alignas(32) uint8_t bits[32];
    for (int k = 0; k < 32; ++k) bits[k] = uint8_t((form.redDown >> k & 1) | (form.blueDown >> k & 1) << 1);
    const __m256i tableLow = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)bits));
    const __m256i tableHigh = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)(bits + 16)));
    const __m256i redDown = _mm256_set1_epi32(int32_t(form.redDown));
    const __m256i blueDown = _mm256_set1_epi32(int32_t(form.blueDown));
    int x = 0;
    // Both groups are loaded before either is stored: `in` may be `out`.
    for (; x + 8 + kGroupReach <= w; x += 16) {
        __m256i first, second;
        SepiaPair(in + 3 * x, tableLow, tableHigh, first, second);
        StoreTwoGroups(out + 3 * x, first, second);
    }
    for (; x + kGroupReach <= w; x += 8) StoreGroup(out + 3 * x, SepiaGroup(in + 3 * x, redDown, blueDown));
    SepiaRow(in + 3 * x, out + 3 * x, w - x, table);
}
#endif  // LUMORA_WIDE_POINT

// ---- Hue, saturation and value ----

// The row kernels of hsv_rows work every pixel out in float and double arithmetic,
// eight at a time where AVX2 runs; a pixel costs a few nanoseconds, so neither a
// per-colour memo nor a split by colour pays.
void ApplyHsv(TNkDIB& image, detail::HsvChange change) {
    const bool wide = Wide() && detail::HsvWideAvailable();
    ForEachRow(image, 12, [&](const uint8_t* in, uint8_t* out, int w, int) {
        if (wide) return detail::HsvRowWide(in, out, w, change);
        detail::HsvRowPlain(in, out, w, change);
    });
}

// ---- AddNoise ----

constexpr uint32_t kLcgMul = 134775813u;

// The generator's draws are fixed in advance: only which of them decide and which give
// a colour depends on the pixels. So the draws are made in blocks (kLanes independent
// lanes, each stepping kLanes at once, which keeps several vector multiplies in flight)
// and scanned for the draws that would hit if they decided. Blocks of a round are
// scanned on all cores (each from its own seed by a jump); then one walk in draw order
// sorts the real hits from the colour draws that only look like hits.
constexpr int kDrawBlock = 4096;
constexpr int kColourDraws = 3;
constexpr int kLanes = 32;
constexpr int kRoundSlices = 8;
constexpr int64_t kSliceDraws = int64_t(1) << 18;

// draws[i] = the seed after i + 1 steps from `seed`.
LUMORA_VECTOR_CLONES void FillDraws(uint32_t seed, uint32_t* draws, int count) {
    const RandomJump lanes = JumpOfDraws(kLanes);
    uint32_t s = seed;
    for (int i = 0; i < kLanes && i < count; ++i) draws[i] = s = s * kLcgMul + 1u;
    for (int i = kLanes; i < count; ++i) draws[i] = lanes(draws[i - kLanes]);
}

// A draw that would replace its pixel if it decided: its position from the start of
// the call and its value (the seed from which the colour draws follow).
struct Candidate {
    int64_t position;
    uint32_t draw;
};

#if defined(__SSE2__) || defined(__wasm_simd128__)
#define LUMORA_DRAW_MASKS 1
// Bit k set where draws[k] < limit, k < 8.
inline unsigned DrawsBelow(const uint32_t* draws, uint32_t limit) {
#ifdef __SSE2__
    // Unsigned comparison through the sign-flipped signed one.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i bound = _mm_xor_si128(_mm_set1_epi32(int32_t(limit)), flip);
    const __m128i a = _mm_xor_si128(_mm_loadu_si128((const __m128i*)draws), flip);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(draws + 4)), flip);
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, bound)))) |
           unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(b, bound)))) << 4;
#else
    const v128_t bound = wasm_u32x4_splat(limit);
    return wasm_i32x4_bitmask(wasm_u32x4_lt(wasm_v128_load(draws), bound)) |
           wasm_i32x4_bitmask(wasm_u32x4_lt(wasm_v128_load(draws + 4), bound)) << 4;
#endif
}
#else
#define LUMORA_DRAW_MASKS 0
#endif

// Appends the draws of [0, count) below `limit` (every draw when `always`).
void FindCandidates(const uint32_t* draws, int count, int64_t position, uint32_t limit,
                    bool always, std::vector<Candidate>& out) {
    int i = 0;
#if LUMORA_DRAW_MASKS
    if (!always) {
        for (; i + 8 <= count; i += 8) {
            unsigned mask = DrawsBelow(draws + i, limit);
            for (; mask; mask &= mask - 1) {
                const int k = i + __builtin_ctz(mask);
                out.push_back({position + k, draws[k]});
            }
        }
    }
#endif
    for (; i < count; ++i) {
        if (always || draws[i] < limit) out.push_back({position + i, draws[i]});
    }
}

}  // namespace

namespace detail {
void UseWidePointPaths(bool allowed) { g_wideAllowed.store(allowed, std::memory_order_relaxed); }
bool WidePointPathsAvailable() { return WideCpu(); }
}  // namespace detail

void Monotone(TNkDIB& image) {
    [[maybe_unused]] const bool wide = Wide();
    ForEachRow(image, 1, [&](const uint8_t* in, uint8_t* out, int w, int) {
#if LUMORA_WIDE_POINT
        if (wide) return MonotoneWide(in, out, w);
#endif
        MonotoneRow(in, out, w);
    });
}

void Sepia(TNkDIB& image) {
    // The result depends on R + G + B only: one entry per sum, in row byte order.
    std::array<uint32_t, 766> table;
    for (int sum = 0; sum < 766; ++sum) {
        const int a = sum / 3;
        const int red = std::min(255, Round(Ext(a) * 1.3L));
        const int blue = Round(Ext(a) * 0.7L);
        table[sum] = uint32_t(blue) | uint32_t(a) << 8 | uint32_t(red) << 16;
    }
    static const SepiaForm form = FindSepiaForm(table.data());
    [[maybe_unused]] const bool wide = Wide() && form.found;
    ForEachRow(image, 1, [&](const uint8_t* in, uint8_t* out, int w, int) {
#if LUMORA_WIDE_POINT
        if (wide) return SepiaWide(in, out, w, table.data(), form);
#endif
        SepiaRow(in, out, w, table.data());
    });
}

void NegaPosi(TNkDIB& image) {
    ForEachRow(image, 1, [](const uint8_t* in, uint8_t* out, int w, int) { NegateBytes(in, out, 3 * w); });
}

// Every row through `tables(y)`: blue, green and red tables of row y, from a small set
// fixed for the call (the wide kernel prepares each set once).
template <class Pick>
void ApplyChannelTables(TNkDIB& image, const std::vector<std::array<const uint8_t*, 3>>& sets,
                        const Pick& pick) {
    [[maybe_unused]] const bool wide = Wide();
    std::vector<WideChannels> prepared;
    if (wide) {
        prepared.reserve(sets.size());
        for (const auto& set : sets) prepared.emplace_back(set[0], set[1], set[2]);
    }
#ifdef __wasm_simd128__
    std::vector<WasmLines> lines;
    lines.reserve(sets.size());
    for (const auto& set : sets) lines.emplace_back(set[0], set[1], set[2]);
#endif
    ForEachRow(image, 1, [&](const uint8_t* in, uint8_t* out, int w, int y) {
        const size_t i = pick(y);
        const auto& set = sets[i];
#ifdef __wasm_simd128__
        // The gain tables' lines have the largest shift that LinearForm tries.
        if (lines[i].linear && lines[i].shift == 14) return MapLinesWasm<14>(in, out, w, set[0], set[1], set[2], lines[i]);
        if (lines[i].linear) return MapLinesWasm<-1>(in, out, w, set[0], set[1], set[2], lines[i]);
#endif
#if LUMORA_WIDE_POINT
        if (wide) return MapChannelsWide(in, out, w, set[0], set[1], set[2], prepared[i]);
#endif
        MapChannels(in, out, w, set[0], set[1], set[2]);
    });
}

void TVEffect(TNkDIB& image) {
    const ByteTable bright = ScaledTable(1.4L);  // rows 0, 3, 6, ...
    const ByteTable dark = ScaledTable(0.8L);
    ApplyChannelTables(image, {{bright.data(), bright.data(), bright.data()},
                               {dark.data(), dark.data(), dark.data()}},
                       [](int y) { return y % 3 == 0 ? 0 : 1; });
}

int32_t MeanLuminance(const TNkDIB& image) {
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return 0;  // no pixels, no mean
    // Integer luminances summed exactly: the extended-precision sum of at most 2^28
    // values below 256 is exact too, so the order of addition cannot matter.
    [[maybe_unused]] const bool wide = Wide();
    std::atomic<uint64_t> total{0};
    ParallelRows(0, h, [&](int y0, int y1) {
        uint64_t sum = 0;
        for (int y = y0; y < y1; ++y) {
#if LUMORA_WIDE_POINT
            if (wide) {
                sum += LuminanceSumWide(image.Row(y), w);
                continue;
            }
#endif
            sum += LuminanceSum(image.Row(y), w);
        }
        total += sum;
    }, w);
    return MeanOfLuminanceSum(total.load(), w, h);
}

int32_t MeanOfLuminanceSum(uint64_t total, int w, int h) { return Round((Ext(total) / w) / h); }

void Binarize(TNkDIB& image, int32_t threshold) {
    [[maybe_unused]] const bool wide = Wide();
    ForEachRow(image, 1, [&](const uint8_t* in, uint8_t* out, int w, int) {
#if LUMORA_WIDE_POINT
        if (wide) return BinarizeWide(in, out, w, threshold);
#endif
        BinarizeRow(in, out, w, threshold);
    });
}

void ScaleSaturation(TNkDIB& image, float factor) {
    ApplyHsv(image, {detail::HsvChange::kSaturation, factor});
}

void ScaleValue(TNkDIB& image, float factor) { ApplyHsv(image, {detail::HsvChange::kValue, factor}); }

void ShiftHue(TNkDIB& image, float degrees) { ApplyHsv(image, {detail::HsvChange::kHue, degrees}); }

void ScaleRGB(TNkDIB& image, float redGain, float greenGain, float blueGain) {
    // A channel times a float gain is exact in extended precision; only the rounding
    // to an integer decides.
    const ByteTable red = ScaledTable(Ext(redGain));
    const ByteTable green = ScaledTable(Ext(greenGain));
    const ByteTable blue = ScaledTable(Ext(blueGain));
    ApplyChannelTables(image, {{blue.data(), green.data(), red.data()}}, [](int) { return 0; });
}

void Plasma(TNkDIB& image) {
    ByteTable curve;
    for (int i = 0; i < 256; ++i) {
        const int d = (i * 1440 / 255) % 360;
        const int off = SinTable[d] * 40 / 127;  // truncates toward zero
        curve[i] = uint8_t(std::clamp(i + off, 0, 255));
    }
    ApplyChannelTables(image, {{curve.data(), curve.data(), curve.data()}}, [](int) { return 0; });
}

void AddNoise(TNkDIB& image, int32_t percent) {
    Randomize();
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    const int64_t pixels = int64_t(w) * h;
    const uint32_t seed = RandSeed();
    if (percent < 0) {
        // Nothing is replaced, but every pixel still makes its one draw.
        SetRandSeed(JumpOfDraws(uint64_t(pixels))(seed));
        return;
    }
    // Random(100) <= percent exactly when the seed is below ceil((percent+1) 2^32 / 100).
    const bool always = percent >= 99;
    const uint32_t limit = always ? 0 : uint32_t((((uint64_t(percent) + 1) << 32) + 99) / 100);
    uint8_t* bits = PrivatePixels(image);
    const size_t stride = image.Stride();

    std::vector<std::vector<Candidate>> slices(kRoundSlices);
    int64_t next = 0;   // position of the next deciding draw
    int64_t hits = 0;   // pixels replaced so far
    int64_t last = -1;  // position of the last draw of the call, once known
    for (int64_t base = 0; last < 0; base += kRoundSlices * kSliceDraws) {
        const uint32_t baseSeed = JumpOfDraws(uint64_t(base))(seed);
        ParallelRows(0, kRoundSlices, [&](int s0, int s1) {
            std::vector<uint32_t> draws(kDrawBlock);
            for (int s = s0; s < s1; ++s) {
                std::vector<Candidate>& found = slices[s];
                found.clear();
                const int64_t first = int64_t(s) * kSliceDraws;
                uint32_t blockSeed = JumpOfDraws(uint64_t(first))(baseSeed);
                for (int64_t at = 0; at < kSliceDraws; at += kDrawBlock) {
                    FillDraws(blockSeed, draws.data(), kDrawBlock);
                    FindCandidates(draws.data(), kDrawBlock, base + first + at, limit, always, found);
                    blockSeed = draws[kDrawBlock - 1];
                }
            }
        }, int64_t(1) << 40);
        // The walk in draw order: every draw from `next` up to a candidate decides and
        // misses; a candidate at or after `next` decides and hits, and its three
        // successors give the colour. Pixel of a deciding draw = its position minus
        // three per earlier hit.
        for (const auto& found : slices) {
            for (const Candidate& c : found) {
                if (c.position < next) continue;  // a colour draw
                const int64_t pixel = c.position - kColourDraws * hits;
                if (pixel >= pixels) break;
                const uint32_t red = c.draw * kLcgMul + 1u;
                const uint32_t green = red * kLcgMul + 1u;
                const uint32_t blue = green * kLcgMul + 1u;
                // Random(256) is the top byte of the seed.
                uint8_t* p = bits + stride * size_t(pixel / w) + 3 * size_t(pixel % w);
                p[2] = uint8_t(red >> 24);
                p[1] = uint8_t(green >> 24);
                p[0] = uint8_t(blue >> 24);
                ++hits;
                next = c.position + 1 + kColourDraws;
            }
        }
        // The last pixel's deciding draw, if it missed; a last pixel that hit ends
        // with its colour draws.
        const int64_t lastMiss = pixels - 1 + kColourDraws * hits;
        if (next > lastMiss) {
            last = next - 1;
        } else if (lastMiss < base + kRoundSlices * kSliceDraws) {
            last = lastMiss;
        }
    }
    SetRandSeed(JumpOfDraws(uint64_t(last) + 1)(seed));
}

}  // namespace lumora
