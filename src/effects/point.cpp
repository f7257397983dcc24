// SPDX-License-Identifier: MIT
#include "effects/point.h"
#include "effects/vectorize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "colour/myjunk.h"
#include "effects/parallel.h"
#include "effects/random.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lumora {

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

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

using Ext = long double;
using ByteTable = std::array<uint8_t, 256>;

// Extended value to the nearest integer, ties to even.
int Round(Ext value) { return static_cast<int>(std::lrint(value)); }

// Runs fn(row, width, y) over every row of a 24-bit image, on all cores: every routine
// here writes a row from that row alone, so the split cannot change a result.
// workPerPixel weighs the effect's cost so small images stay on one thread.
template <class Fn>
void ForEachRow(TNkDIB& image, long long workPerPixel, Fn fn) {
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    uint8_t* bits = image.MutBits();  // the copy of shared storage happens once, here
    const size_t stride = image.Stride();
    ParallelRows(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) fn(bits + stride * size_t(y), w, y);
    }, static_cast<long long>(w) * workPerPixel);
}

// ---- Row kernels ----
//
// Plain loops over one row (B, G, R bytes) that the compiler vectorises. On x86-64
// each is also built for AVX2 and the better one is picked when the program loads;
// they do integer work only, so both builds give the same bytes.

LUMORA_VECTOR_CLONES void MonotoneRow(uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
        const uint8_t l = uint8_t(Luminance(p[2], p[1], p[0]));
        p[0] = l;
        p[1] = l;
        p[2] = l;
    }
}

LUMORA_VECTOR_CLONES void BinarizeRow(uint8_t* p, int w, int32_t threshold) {
    for (int x = 0; x < w; ++x, p += 3) {
        const uint8_t out = Luminance(p[2], p[1], p[0]) < threshold ? 0 : 255;
        p[0] = out;
        p[1] = out;
        p[2] = out;
    }
}

LUMORA_VECTOR_CLONES uint64_t LuminanceSum(const uint8_t* p, int w) {
    uint64_t sum = 0;
    for (int x = 0; x < w; ++x, p += 3) sum += uint32_t(Luminance(p[2], p[1], p[0]));
    return sum;
}

// `table` gives the three output bytes by R + G + B. Left scalar: the AVX2 build turns
// the look-up into a gather, which measured slower.
void SepiaRow(uint8_t* p, int w, const uint32_t* table) {
    for (int x = 0; x < w; ++x, p += 3) {
        const uint32_t out = table[p[0] + p[1] + p[2]];
        p[0] = uint8_t(out);
        p[1] = uint8_t(out >> 8);
        p[2] = uint8_t(out >> 16);
    }
}

LUMORA_VECTOR_CLONES void NegateBytes(uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(255 - p[i]);
}

// Blue, green and red through their own tables. A plain loop of three look-ups per
// pixel measured faster than gathering or packing the bytes into words.
void MapChannels(uint8_t* p, int w, const uint8_t* blue, const uint8_t* green,
                 const uint8_t* red) {
    for (int x = 0; x < w; ++x, p += 3) {
        p[0] = blue[p[0]];
        p[1] = green[p[1]];
        p[2] = red[p[2]];
    }
}

void MapBytes(uint8_t* p, int w, const ByteTable& table) {
    MapChannels(p, w, table.data(), table.data(), table.data());
}

void ApplyByteTable(TNkDIB& image, const ByteTable& table) {
    ForEachRow(image, 1, [&](uint8_t* row, int w, int) { MapBytes(row, w, table); });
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

// ---- Colour memo for the hue, saturation and value effects ----
//
// Their result depends on the input colour alone, and the exact extended-precision
// round trip costs far more than a table look-up; a photo of 24 megapixels holds
// about a million distinct colours. So each distinct colour is worked out once per
// call and kept in a table indexed by the 24-bit colour. An entry holds the tag of
// the call in its top byte and the result in the low three; a new call takes a new
// tag instead of clearing 64 MiB, and the table is cleared when the tags run out.
class ColourMemo {
public:
    static constexpr size_t kEntries = size_t(1) << 24;

    // Serialises users (the table is shared) and hands out a fresh tag.
    class Session {
    public:
        explicit Session(ColourMemo& memo) : memo_(memo), lock_(memo.mutex_) {
            if (memo.table_.size() == 0) {
                memo.table_ = PixelBuffer(kEntries * sizeof(uint32_t), true);
                memo.tag_ = 0;
            }
            if (++memo.tag_ > 255) {
                std::fill_n(memo.Entries(), kEntries, 0u);
                memo.tag_ = 1;
            }
            tag_ = uint32_t(memo.tag_) << 24;
        }
        uint32_t Tag() const { return tag_; }
        uint32_t* Entries() const { return memo_.Entries(); }

    private:
        ColourMemo& memo_;
        std::lock_guard<std::mutex> lock_;
        uint32_t tag_;
    };

    static ColourMemo& Instance() {
        static ColourMemo memo;
        return memo;
    }

private:
    uint32_t* Entries() { return reinterpret_cast<uint32_t*>(table_.data()); }

    std::mutex mutex_;
    PixelBuffer table_;
    int tag_ = 0;
};

// Memo index of a colour: the bits of blue, green and red interleaved, so colours
// that are close in all three channels share cache lines and pages (a 64-byte line
// holds a 2 x 2 x 4 block). A photo's colours cluster, and the table is four times
// larger than the cache.
struct MortonTable {
    uint32_t spread[256];
    constexpr MortonTable() : spread() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t out = 0;
            for (int bit = 0; bit < 8; ++bit) out |= ((v >> bit) & 1u) << (3 * bit);
            spread[v] = out;
        }
    }
};
constexpr MortonTable kMorton;

inline uint32_t MemoIndex(const uint8_t* p) {
    return kMorton.spread[p[0]] | kMorton.spread[p[1]] << 1 | kMorton.spread[p[2]] << 2;
}

// Below this many pixels the memo's first touch costs more than it saves.
constexpr long long kMemoMinPixels = 1 << 16;

// The pixel's own channels, changed by `change`, then converted back. HSVToRGB writes
// nothing for a hue of 360 or more, so such a pixel keeps its colour.
template <class Change>
uint32_t HsvResult(int r, int g, int b, const Change& change) {
    float h, s, v;
    RGBToHSV(r, g, b, h, s, v);
    change(h, s, v);
    HSVToRGB(r, g, b, h, s, v);
    // Composing keeps the low 8 bits of each channel. Only factors and angles beyond
    // the buttons' can take a channel out of 0..255, but the memo's tag byte must stay
    // clean even then.
    return uint32_t(b & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(r & 0xFF) << 16;
}

template <class Change>
void ApplyHsv(TNkDIB& image, const Change& change) {
    const long long pixels = static_cast<long long>(image.Width()) * image.Height();
    if (pixels < kMemoMinPixels) {
        ForEachRow(image, 200, [&](uint8_t* p, int w, int) {
            for (int x = 0; x < w; ++x, p += 3) {
                const uint32_t out = HsvResult(p[2], p[1], p[0], change);
                p[0] = uint8_t(out);
                p[1] = uint8_t(out >> 8);
                p[2] = uint8_t(out >> 16);
            }
        });
        return;
    }
    ColourMemo::Session session(ColourMemo::Instance());
    const uint32_t tag = session.Tag();
    uint32_t* memo = session.Entries();
    // Workers may meet the same colour; both store the same value, so relaxed
    // atomic access is all the sharing needs.
    ForEachRow(image, 20, [&](uint8_t* p, int w, int) {
        // Indices of a run of pixels first, with their entries fetched ahead, so the
        // cache misses of the run overlap instead of queueing one after another.
        constexpr int kRun = 32;
        uint32_t index[kRun];
        for (int x0 = 0; x0 < w; x0 += kRun) {
            const int n = std::min(kRun, w - x0);
            for (int i = 0; i < n; ++i) {
                index[i] = MemoIndex(p + 3 * i);
                __builtin_prefetch(memo + index[i]);
            }
            for (int i = 0; i < n; ++i, p += 3) {
                std::atomic_ref<uint32_t> slot(memo[index[i]]);
                uint32_t entry = slot.load(std::memory_order_relaxed);
                if ((entry & 0xFF000000u) != tag) {
                    entry = tag | HsvResult(p[2], p[1], p[0], change);
                    slot.store(entry, std::memory_order_relaxed);
                }
                p[0] = uint8_t(entry);
                p[1] = uint8_t(entry >> 8);
                p[2] = uint8_t(entry >> 16);
            }
        }
    });
}

// ---- AddNoise ----

constexpr uint32_t kLcgMul = 134775813u;

// The generator's draws are fixed in advance: only which of them decide and which
// colour depends on the pixels. So the draws are made in blocks (kLanes independent
// lanes, each stepping kLanes at once, which keeps several vector multiplies in
// flight) and scanned for the deciding ones that hit.
constexpr int kDrawBlock = 4096;
constexpr int kColourDraws = 3;
constexpr int kLanes = 32;

// draws[i] = the seed after i + 1 steps from `seed`.
LUMORA_VECTOR_CLONES void FillDraws(uint32_t seed, uint32_t* draws, int count) {
    uint32_t mul = 1, add = 0;  // kLanes steps as one: s -> mul s + add
    for (int i = 0; i < kLanes; ++i) {
        mul *= kLcgMul;
        add = add * kLcgMul + 1u;
    }
    uint32_t s = seed;
    for (int i = 0; i < kLanes && i < count; ++i) draws[i] = s = s * kLcgMul + 1u;
    for (int i = kLanes; i < count; ++i) draws[i] = draws[i - kLanes] * mul + add;
}

// First index in [from, to) whose draw is below `limit`, else `to`.
int FindBelow(const uint32_t* draws, int from, int to, uint32_t limit) {
    int i = from;
#ifdef __SSE2__
    // Unsigned comparison through the sign-flipped signed one.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i bound = _mm_xor_si128(_mm_set1_epi32(int32_t(limit)), flip);
    for (; i + 8 <= to; i += 8) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(draws + i)), flip);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(draws + i + 4)), flip);
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, bound))) |
                         _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(b, bound))) << 4;
        if (mask) return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < to; ++i) {
        if (draws[i] < limit) return i;
    }
    return to;
}

}  // namespace

void Monotone(TNkDIB& image) {
    ForEachRow(image, 1, [](uint8_t* row, int w, int) { MonotoneRow(row, w); });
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
    ForEachRow(image, 1, [&](uint8_t* row, int w, int) { SepiaRow(row, w, table.data()); });
}

void NegaPosi(TNkDIB& image) {
    ForEachRow(image, 1, [](uint8_t* row, int w, int) { NegateBytes(row, 3 * w); });
}

void TVEffect(TNkDIB& image) {
    const ByteTable bright = ScaledTable(1.4L);  // rows 0, 3, 6, ...
    const ByteTable dark = ScaledTable(0.8L);
    ForEachRow(image, 1, [&](uint8_t* row, int w, int y) {
        MapBytes(row, w, y % 3 == 0 ? bright : dark);
    });
}

int32_t MeanLuminance(const TNkDIB& image) {
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return 0;  // no pixels, no mean
    // Integer luminances summed exactly: the extended-precision sum of at most 2^28
    // values below 256 is exact too, so the order of addition cannot matter.
    std::atomic<uint64_t> total{0};
    ParallelRows(0, h, [&](int y0, int y1) {
        uint64_t sum = 0;
        for (int y = y0; y < y1; ++y) sum += LuminanceSum(image.Row(y), w);
        total += sum;
    }, w);
    return Round((Ext(total.load()) / w) / h);
}

void Binarize(TNkDIB& image, int32_t threshold) {
    ForEachRow(image, 1, [threshold](uint8_t* row, int w, int) { BinarizeRow(row, w, threshold); });
}

void ScaleSaturation(TNkDIB& image, float factor) {
    ApplyHsv(image, [factor](float&, float& s, float&) {
        s = static_cast<float>(Ext(s) * Ext(factor));
        if (s > 1) s = 1;
    });
}

void ScaleValue(TNkDIB& image, float factor) {
    ApplyHsv(image, [factor](float&, float&, float& v) {
        v = static_cast<float>(Ext(v) * Ext(factor));
        if (v > 1) v = 1;
    });
}

void ShiftHue(TNkDIB& image, float degrees) {
    ApplyHsv(image, [degrees](float& h, float&, float&) {
        h = static_cast<float>(Ext(h) + Ext(degrees));
        if (h >= 360) h = static_cast<float>(Ext(h) - 360);
        if (h < 0) h = static_cast<float>(Ext(h) + 360);
    });
}

void ScaleRGB(TNkDIB& image, float redGain, float greenGain, float blueGain) {
    // A channel times a float gain is exact in extended precision; only the rounding
    // to an integer decides.
    const ByteTable red = ScaledTable(Ext(redGain));
    const ByteTable green = ScaledTable(Ext(greenGain));
    const ByteTable blue = ScaledTable(Ext(blueGain));
    ForEachRow(image, 1, [&](uint8_t* row, int w, int) {
        MapChannels(row, w, blue.data(), green.data(), red.data());
    });
}

void Plasma(TNkDIB& image) {
    ByteTable curve;
    for (int i = 0; i < 256; ++i) {
        const int d = (i * 1440 / 255) % 360;
        const int off = SinTable[d] * 40 / 127;  // truncates toward zero
        curve[i] = uint8_t(std::clamp(i + off, 0, 255));
    }
    ApplyByteTable(image, curve);
}

void AddNoise(TNkDIB& image, int32_t percent) {
    Randomize();
    const int w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0) return;
    const long long pixels = static_cast<long long>(w) * h;
    uint32_t seed = RandSeed();
    if (percent < 0) {
        // Nothing is replaced, but every pixel still makes its one draw: step the
        // generator by `pixels` at once (s -> mul s + add, composed by squaring).
        uint32_t mul = 1, add = 0, stepMul = kLcgMul, stepAdd = 1;
        for (long long n = pixels; n > 0; n >>= 1) {
            if (n & 1) {
                mul *= stepMul;
                add = add * stepMul + stepAdd;
            }
            stepAdd = stepAdd * stepMul + stepAdd;
            stepMul *= stepMul;
        }
        SetRandSeed(seed * mul + add);
        return;
    }
    // Random(100) <= percent exactly when the seed is below ceil((percent+1) 2^32 / 100).
    const bool always = percent >= 99;
    const uint32_t limit = always ? 0 : uint32_t((((uint64_t(percent) + 1) << 32) + 99) / 100);
    uint8_t* bits = image.MutBits();
    const size_t stride = image.Stride();
    std::vector<uint32_t> draws(kDrawBlock + kColourDraws);
    long long done = 0;  // pixels decided so far
    int x = 0, y = 0;    // position of pixel `done`
    while (done < pixels) {
        FillDraws(seed, draws.data(), kDrawBlock + kColourDraws);
        int k = 0;  // next draw of the block
        while (k < kDrawBlock && done < pixels) {
            const int hit = always ? k : FindBelow(draws.data(), k, kDrawBlock, limit);
            const long long misses = hit - k;
            if (done + misses >= pixels) {
                k += int(pixels - done);
                done = pixels;
                break;
            }
            done += misses;
            x += int(misses);
            if (x >= w) {
                y += x / w;
                x %= w;
            }
            if (hit == kDrawBlock) {
                k = hit;
                break;
            }
            // Random(256) is the top byte of the seed.
            uint8_t* p = bits + stride * size_t(y) + 3 * size_t(x);
            p[2] = uint8_t(draws[hit + 1] >> 24);
            p[1] = uint8_t(draws[hit + 2] >> 24);
            p[0] = uint8_t(draws[hit + 3] >> 24);
            k = hit + 1 + kColourDraws;
            ++done;
            if (++x == w) {
                x = 0;
                ++y;
            }
        }
        seed = draws[k - 1];
    }
    SetRandSeed(seed);
}

}  // namespace lumora
