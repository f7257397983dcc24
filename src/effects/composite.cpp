// SPDX-License-Identifier: MIT
#include "effects/composite.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "effects/kernel.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/rank.h"

namespace lumora {
namespace {

using Histogram = std::array<int32_t, 256>;

// Luminance of the pixel at p (B, G, R), or of its negative when Negate: the weights sum
// to 1024, so the negative's weighted sum is 1024 x 255 minus the pixel's.
template <bool Negate>
inline int PixelLuminance(const uint8_t* p) {
    const uint32_t sum = 306u * p[2] + 601u * p[1] + 117u * p[0];
    return static_cast<int>((Negate ? 1024u * 255u - sum : sum) >> 10);
}

template <bool Negate>
Histogram LuminanceHistogram(const TNkDIB& image) {
    const int w = image.Width();
    Histogram total{};
    std::mutex merge;
    // Counting is order-free, so each worker fills its own table and adds it at the end.
    ParallelRows(0, image.Height(), [&](int y0, int y1) {
        // Four tables, so runs of equal luminance do not wait on one counter.
        int32_t local[4][256] = {};
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = image.Row(y);
            int x = 0;
            for (; x + 4 <= w; x += 4, p += 12) {
                ++local[0][PixelLuminance<Negate>(p)];
                ++local[1][PixelLuminance<Negate>(p + 3)];
                ++local[2][PixelLuminance<Negate>(p + 6)];
                ++local[3][PixelLuminance<Negate>(p + 9)];
            }
            for (; x < w; ++x, p += 3) ++local[0][PixelLuminance<Negate>(p)];
        }
        std::lock_guard<std::mutex> lock(merge);
        for (int i = 0; i < 256; ++i) total[i] += local[0][i] + local[1][i] + local[2][i] + local[3][i];
    }, w);
    return total;
}

// The first level whose cumulative count reaches a tenth of the pixels. The test runs in
// extended precision with 0.1 as its nearest extended value, which for every 32-bit
// pixel count agrees with 10 x C(i) >= N.
int CutLevel(const Histogram& counts, int32_t pixels) {
    const long double tenth = static_cast<long double>(pixels) * 0.1L;
    int32_t cumulative = 0;
    for (int i = 0; i < 256; ++i) {
        cumulative += counts[i];
        if (!(tenth > static_cast<long double>(cumulative))) return i;
    }
    return 0;
}

// The grey every luminance turns into for a given cut.
std::array<uint8_t, 256> StretchTable(int cut) {
    const long double factor = cut == 255 ? 1.0L : 255.0L / static_cast<long double>(255 - cut);
    std::array<uint8_t, 256> table{};
    for (int l = 0; l < 256; ++l) {
        const int d = l > cut ? l - cut : 0;
        // Default rounding mode: nearest, ties to even.
        table[l] = static_cast<uint8_t>(std::lrintl(static_cast<long double>(d) * factor));
    }
    return table;
}

// Four pixels make three whole words, so the greys go out in three 32-bit stores.
static_assert(std::endian::native == std::endian::little);
template <bool Negate>
void GreyRow(uint8_t* p, int w, const uint8_t* grey) {
    int x = 0;
    for (; x + 4 <= w; x += 4, p += 12) {
        const uint32_t g0 = grey[PixelLuminance<Negate>(p)];
        const uint32_t g1 = grey[PixelLuminance<Negate>(p + 3)];
        const uint32_t g2 = grey[PixelLuminance<Negate>(p + 6)];
        const uint32_t g3 = grey[PixelLuminance<Negate>(p + 9)];
        const uint32_t words[3] = {g0 * 0x010101u | g1 << 24, g1 * 0x0101u | g2 * 0x01010000u,
                                   g2 | g3 * 0x01010100u};
        std::memcpy(p, words, 12);  // little-endian byte order
    }
    for (; x < w; ++x, p += 3) {
        const uint8_t g = grey[PixelLuminance<Negate>(p)];
        p[0] = g;
        p[1] = g;
        p[2] = g;
    }
}

template <bool Negate>
void ToneStretch(TNkDIB& image) {
    const int w = image.Width();
    const int h = image.Height();
    const Histogram counts = LuminanceHistogram<Negate>(image);
    const std::array<uint8_t, 256> grey = StretchTable(CutLevel(counts, w * h));

    uint8_t* const bits = image.MutBits();
    const size_t stride = image.Stride();
    ParallelRows(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) GreyRow<Negate>(bits + stride * size_t(y), w, grey.data());
    }, w);
}

}  // namespace

void SketchToneStretch(TNkDIB& image) { ToneStretch<false>(image); }

void Sketch(TNkDIB& image) {
    Median3(image);
    RobertsEdge(image);
    // NegaPosi folded into the tone stretch: both passes read the negative's luminance
    // and every pixel is overwritten, so the negative itself is never written.
    ToneStretch<true>(image);
}

void OilPainting(TNkDIB& image) {
    FastMedian7(image);
    LoadKernelPreset(KernelPreset::Edge26);
    KernelFilter(image, 7);
}

void Watercolour(TNkDIB& image) {
    FastMedian7(image);
    FastMedian7(image);
    FastMedian7(image);
    Smudge(image, 4);
}

void Print1(TNkDIB& image) {
    FastMedian7(image);
    LoadKernelPreset(KernelPreset::Edge26);
    KernelFilter(image, 7);
    const int32_t threshold = MeanLuminance(image);
    Binarize(image, threshold);
}

void Print2(TNkDIB& image) {
    LoadKernelPreset(KernelPreset::Blur7);
    KernelFilter(image, 7);
    LoadKernelPreset(KernelPreset::Edge24);
    KernelFilter(image, 7);
    Monotone(image);
    // The edge weights loaded above stay in place for the grey passes.
    KernelFilter(image, 7);
    KernelFilter(image, 7);
    KernelFilter(image, 7);
}

}  // namespace lumora
