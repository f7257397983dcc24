// SPDX-License-Identifier: MIT
#include "effects/composite.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "colour/myjunk.h"
#include "effects/kernel.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/rank.h"

namespace lumora {
namespace {

using Histogram = std::array<int32_t, 256>;

// Rows are B, G, R.
inline int RowLuminance(const uint8_t* p) { return Luminance(p[2], p[1], p[0]); }

Histogram LuminanceHistogram(const TNkDIB& image) {
    const int w = image.Width();
    Histogram total{};
    std::mutex merge;
    // Counting is order-free, so each worker fills its own table and adds it at the end.
    ParallelRows(0, image.Height(), [&](int y0, int y1) {
        Histogram local{};
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = image.Row(y);
            for (int x = 0; x < w; ++x, p += 3) ++local[RowLuminance(p)];
        }
        std::lock_guard<std::mutex> lock(merge);
        for (int i = 0; i < 256; ++i) total[i] += local[i];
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

}  // namespace

void SketchToneStretch(TNkDIB& image) {
    const int w = image.Width();
    const int h = image.Height();
    const Histogram counts = LuminanceHistogram(image);
    const std::array<uint8_t, 256> grey = StretchTable(CutLevel(counts, w * h));

    uint8_t* const bits = image.MutBits();
    const size_t stride = image.Stride();
    ParallelRows(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = bits + stride * size_t(y);
            for (int x = 0; x < w; ++x, p += 3) {
                const uint8_t g = grey[RowLuminance(p)];
                p[0] = g;
                p[1] = g;
                p[2] = g;
            }
        }
    }, w);
}

void Sketch(TNkDIB& image) {
    Median3(image);
    RobertsEdge(image);
    NegaPosi(image);
    SketchToneStretch(image);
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
