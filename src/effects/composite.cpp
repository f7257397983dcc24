// SPDX-License-Identifier: MIT
#include "effects/composite.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "effects/kernel.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/rank.h"
#include "effects/vectorize.h"

namespace lumora {
namespace {

using Histogram = std::array<int32_t, 256>;

// Luminances of a row of w pixels (B, G, R), or of its negative when `negate`: the
// weights sum to 1024, so the negative's weighted sum is 1024 x 255 minus the pixel's.
// Plain loops the compiler vectorizes.
LUMORA_VECTOR_CLONES
void LuminanceRow(const uint8_t* __restrict p, uint8_t* __restrict out, int w, bool negate) {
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

Histogram LuminanceHistogram(const TNkDIB& image, bool negate) {
    const int w = image.Width();
    Histogram total{};
    std::mutex merge;
    // Counting is order-free, so each worker fills its own table and adds it at the end.
    ParallelRows(0, image.Height(), [&](int y0, int y1) {
        // Four tables, so runs of equal luminance do not wait on one counter.
        int32_t local[4][256] = {};
        std::vector<uint8_t> lum(size_t(w), 0);
        for (int y = y0; y < y1; ++y) {
            LuminanceRow(image.Row(y), lum.data(), w, negate);
            const uint8_t* l = lum.data();
            int x = 0;
            for (; x + 4 <= w; x += 4) {
                ++local[0][l[x]];
                ++local[1][l[x + 1]];
                ++local[2][l[x + 2]];
                ++local[3][l[x + 3]];
            }
            for (; x < w; ++x) ++local[0][l[x]];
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

int StretchCut(const TNkDIB& image, bool negate) {
    return CutLevel(LuminanceHistogram(image, negate), image.Width() * image.Height());
}

void StretchWithCut(TNkDIB& image, bool negate, int cut) {
    const int w = image.Width();
    const int h = image.Height();
    const std::array<uint8_t, 256> grey = StretchTable(cut);

    uint8_t* const bits = image.MutBits();
    const size_t stride = image.Stride();
    ParallelRows(0, h, [&](int y0, int y1) {
        std::vector<uint8_t> g(size_t(w), 0);
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = bits + stride * size_t(y);
            LuminanceRow(row, g.data(), w, negate);
            LookUp(grey.data(), g.data(), w);
            GreyRow(g.data(), row, w);
        }
    }, w);
}

}  // namespace

void SketchToneStretch(TNkDIB& image) { StretchWithCut(image, false, StretchCut(image, false)); }

int SketchCut(const TNkDIB& edges) { return StretchCut(edges, true); }

void SketchStretch(TNkDIB& edges, int cut) { StretchWithCut(edges, true, cut); }

void Sketch(TNkDIB& image) {
    Median3(image);
    RobertsEdge(image);
    // NegaPosi folded into the tone stretch: both passes read the negative's luminance
    // and every pixel is overwritten, so the negative itself is never written.
    SketchStretch(image, SketchCut(image));
}

void OilPainting(TNkDIB& image) {
    FastMedian7(image);
    LoadKernelPreset(KernelPreset::Edge26);
    KernelFilter(image, 7);
}

void Watercolour(TNkDIB& image) {
    RepeatedFastMedian7(image, 3);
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
