// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "effects/effect_table.h"
#include "effects/kernel.h"
#include "effects/kernel_rows.h"
#include "effects/parallel.h"
#include "effects/rowpass.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Flat;
using test::MakeImage;
using test::RandomImage;
using test::Rgb;
using test::SamePixels;

// The filter exactly as written out: private copy, bounding box of the non-zero
// weights, clamped coordinates, truncating division, bias, clamp, channel mask.
TNkDIB ReferenceKernelFilter(const TNkDIB& image, int mask) {
    const TNkDIB copy = image;
    TNkDIB out = image;
    const int w = image.Width(), h = image.Height();
    int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            if (Kernel[dx + 3][dy + 3] != 0) {
                minDx = std::min(minDx, dx), maxDx = std::max(maxDx, dx);
                minDy = std::min(minDy, dy), maxDy = std::max(maxDy, dy);
            }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TColor own = copy.GetPixels(x, y);
            int sum[3] = {0, 0, 0};  // red, green, blue
            for (int dy = minDy; dy <= maxDy; ++dy) {
                const int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = minDx; dx <= maxDx; ++dx) {
                    const int k = Kernel[dx + 3][dy + 3];
                    if (k == 0) continue;
                    const uint8_t* p = copy.Row(yy) + 3 * std::clamp(x + dx, 0, w - 1);  // B, G, R
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += k * p[2 - ch];
                }
            }
            TColor result = 0;
            for (int ch = 0; ch < 3; ++ch) {
                int v = std::clamp(sum[ch] / KernelDivisor + KernelBias, 0, 255);
                if (!(mask & (1 << ch))) v = int((own >> (8 * ch)) & 0xFF);
                result |= TColor(v) << (8 * ch);
            }
            out.SetPixels(x, y, result);
        }
    }
    return out;
}

TNkDIB Filtered(TNkDIB image, KernelPreset preset, int mask = 7) {
    LoadKernelPreset(preset);
    KernelFilter(image, mask);
    return image;
}

int Red(const TNkDIB& image, int x, int y) { return int(image.GetPixels(x, y) & 0xFF); }

struct PresetCase {
    KernelPreset preset;
    int divisor, bias, weightSum, nonZero;
};

TEST(KernelPresets, EveryLoadWritesAllWeightsDivisorAndBias) {
    const PresetCase cases[] = {
        {KernelPreset::Blur7, 49, 0, 49, 49},   {KernelPreset::Blur3, 9, 0, 9, 9},
        {KernelPreset::Sharpen3, 1, 0, 1, 9},   {KernelPreset::Edge24, 2, 0, 0, 25},
        {KernelPreset::Edge26, 2, 0, 2, 25},    {KernelPreset::Relief, 1, 127, 0, 2},
        {KernelPreset::Solid, 1, 0, 1, 9},
    };
    for (const PresetCase& c : cases) {
        // Start from a full matrix so that any weight the load forgets shows up.
        for (auto& column : Kernel) std::fill(std::begin(column), std::end(column), 7);
        KernelDivisor = 5, KernelBias = 5;
        LoadKernelPreset(c.preset);
        int sum = 0, nonZero = 0;
        for (auto& column : Kernel)
            for (int w : column) sum += w, nonZero += w != 0;
        SCOPED_TRACE(static_cast<int>(c.preset));
        EXPECT_EQ(KernelDivisor, c.divisor);
        EXPECT_EQ(KernelBias, c.bias);
        EXPECT_EQ(sum, c.weightSum);
        EXPECT_EQ(nonZero, c.nonZero);
    }
}

TEST(KernelPresets, WeightsSitAtTheirOffsets) {
    // Kernel[dx + 3][dy + 3]: dx runs along a row, dy down the image.
    LoadKernelPreset(KernelPreset::Relief);
    EXPECT_EQ(Kernel[2][2], -1);  // up-left
    EXPECT_EQ(Kernel[4][4], 1);   // down-right
    LoadKernelPreset(KernelPreset::Solid);
    for (auto [dx, dy, w] : std::vector<std::array<int, 3>>{
             {-2, -2, -1}, {-1, -2, -1}, {-2, -1, -1}, {-1, -1, -1}, {0, 0, 1}, {1, 1, 1}, {2, 1, 1},
             {1, 2, 1}, {2, 2, 1}, {1, -1, 0}, {-1, 1, 0}}) {
        EXPECT_EQ(Kernel[dx + 3][dy + 3], w) << dx << "," << dy;
    }
    LoadKernelPreset(KernelPreset::Edge24);
    EXPECT_EQ(Kernel[3][3], 24);
    EXPECT_EQ(Kernel[0][3], -1);
    EXPECT_EQ(Kernel[3][6], -1);
    EXPECT_EQ(Kernel[1][2], 0);
}

TEST(KernelFilter, WeightAtPositiveDxReadsTheRightNeighbour) {
    for (auto& column : Kernel) std::fill(std::begin(column), std::end(column), 0);
    Kernel[3 + 1][3] = 1;  // dx = 1, dy = 0
    KernelDivisor = 1, KernelBias = 0;
    TNkDIB image = MakeImage(3, 1, {Rgb(10, 0, 0), Rgb(20, 0, 0), Rgb(30, 0, 0)});
    KernelFilter(image, 7);
    EXPECT_TRUE(SamePixels(MakeImage(3, 1, {Rgb(20, 0, 0), Rgb(30, 0, 0), Rgb(30, 0, 0)}), image));

    Kernel[3 + 1][3] = 0;
    Kernel[3][3 + 1] = 1;  // dx = 0, dy = 1: the row below
    TNkDIB column = MakeImage(1, 3, {Rgb(10, 0, 0), Rgb(20, 0, 0), Rgb(30, 0, 0)});
    KernelFilter(column, 7);
    EXPECT_TRUE(SamePixels(MakeImage(1, 3, {Rgb(20, 0, 0), Rgb(30, 0, 0), Rgb(30, 0, 0)}), column));
}

TEST(KernelFilter, UniformImagesUnderEachPreset) {
    const struct {
        KernelPreset preset;
        TColor expected;
    } cases[] = {
        {KernelPreset::Blur7, Rgb(100, 150, 200)},  {KernelPreset::Blur3, Rgb(100, 150, 200)},
        {KernelPreset::Sharpen3, Rgb(100, 150, 200)}, {KernelPreset::Edge26, Rgb(100, 150, 200)},
        {KernelPreset::Solid, Rgb(100, 150, 200)},  {KernelPreset::Edge24, Rgb(0, 0, 0)},
        {KernelPreset::Relief, Rgb(127, 127, 127)},
    };
    for (const auto& c : cases) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{9, 5}}) {
            SCOPED_TRACE(static_cast<int>(c.preset));
            EXPECT_TRUE(SamePixels(Flat(w, h, c.expected), Filtered(Flat(w, h, Rgb(100, 150, 200)), c.preset)));
        }
    }
}

TEST(KernelFilter, TruncatesClampsBordersAndMasksChannels) {
    // Sums 120 and 150 over 9 give 13 and 16: truncation, not rounding.
    TNkDIB pair = Filtered(MakeImage(2, 1, {Rgb(10, 0, 0), Rgb(20, 0, 0)}), KernelPreset::Blur3);
    EXPECT_EQ(Red(pair, 0, 0), 13);
    EXPECT_EQ(Red(pair, 1, 0), 16);

    // Edge pixels repeat outwards: 0, 90, 180 becomes 30, 90, 150.
    TNkDIB row = Filtered(MakeImage(3, 1, {Rgb(0, 0, 0), Rgb(90, 0, 0), Rgb(180, 0, 0)}), KernelPreset::Blur3);
    EXPECT_EQ(Red(row, 0, 0), 30);
    EXPECT_EQ(Red(row, 1, 0), 90);
    EXPECT_EQ(Red(row, 2, 0), 150);

    // Relief reads only up-left and down-right, whatever the pixel itself holds.
    TNkDIB relief = Flat(3, 3, Rgb(77, 77, 77));
    relief.SetPixels(0, 0, Rgb(200, 50, 0));
    relief.SetPixels(2, 2, Rgb(50, 200, 0));
    EXPECT_EQ(Filtered(relief, KernelPreset::Relief).GetPixels(1, 1), Rgb(0, 255, 127));

    const TNkDIB grey = MakeImage(3, 1, {Rgb(10, 10, 10), Rgb(200, 200, 200), Rgb(10, 10, 10)});
    EXPECT_TRUE(SamePixels(MakeImage(3, 1, {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(0, 0, 0)}),
                           Filtered(grey, KernelPreset::Sharpen3, 7)));
    EXPECT_TRUE(SamePixels(MakeImage(3, 1, {Rgb(0, 10, 10), Rgb(255, 200, 200), Rgb(0, 10, 10)}),
                           Filtered(grey, KernelPreset::Sharpen3, 1)));
}

TEST(KernelFilter, RowPaddingStaysZero) {
    // Rows of 13 pixels take 39 bytes and are padded to 40.
    TNkDIB source = RandomImage(13, 4, 9);
    for (bool shared : {true, false}) {
        TNkDIB image = source;
        if (!shared) image.MutBits();
        LoadKernelPreset(KernelPreset::Blur3);
        KernelFilter(image, 7);
        ASSERT_EQ(image.Stride(), 40u);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(image.Row(y)[39], 0) << "row " << y << " shared " << shared;
    }
}

TEST(KernelFilter, ZeroDivisorFailsAndLeavesTheImage) {
    LoadKernelPreset(KernelPreset::Blur3);
    KernelDivisor = 0;
    const TNkDIB original = RandomImage(5, 4, 3);
    TNkDIB image = original;
    EXPECT_THROW(KernelFilter(image, 7), LumoraError);
    EXPECT_TRUE(SamePixels(original, image));
}

// Loads a kernel from a generator of weights.
template <class Weight>
void LoadCustom(Weight weight, int divisor, int bias) {
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy) Kernel[dx + 3][dy + 3] = weight(dx, dy);
    KernelDivisor = divisor;
    KernelBias = bias;
}

struct Loader {
    const char* name;
    std::function<void()> load;
};

// Kernels for every route of the filter; the random ones draw their weights from rng
// when loaded.
std::vector<Loader> Loaders(std::mt19937& rng) {
    // Static: the loaders outlive this call.
    static const auto ring = [](int a, int b, int c, int d) {
        return [=](int dx, int dy) {
            const int k = std::max(std::abs(dx), std::abs(dy));
            return k == 0 ? a : k == 1 ? b : k == 2 ? c : d;
        };
    };
    return {
        {"blur7", [] { LoadKernelPreset(KernelPreset::Blur7); }},
        {"blur3", [] { LoadKernelPreset(KernelPreset::Blur3); }},
        {"sharpen3", [] { LoadKernelPreset(KernelPreset::Sharpen3); }},
        {"edge24", [] { LoadKernelPreset(KernelPreset::Edge24); }},
        {"edge26", [] { LoadKernelPreset(KernelPreset::Edge26); }},
        {"relief", [] { LoadKernelPreset(KernelPreset::Relief); }},
        {"solid", [] { LoadKernelPreset(KernelPreset::Solid); }},
        // Rings with an odd divisor, a negative divisor and a bias.
        {"ring odd divisor", [&] { LoadCustom(ring(5, -2, 1, 0), 7, 3); }},
        {"ring negative divisor", [&] { LoadCustom(ring(-3, 0, 1, -1), -5, 100); }},
        {"5x5 box", [&] { LoadCustom(ring(1, 1, 1, 0), 25, 0); }},
        // Uneven taps, small and large weights (large ones need 32-bit sums).
        {"random small", [&] {
             std::mt19937 r(rng());
             LoadCustom([&](int, int) { return int(r() % 7) - 3; }, 3, -20);
         }},
        {"one-sided", [&] { LoadCustom([](int dx, int dy) { return dx > 0 && dy < 1 ? dx - dy : 0; }, 6, 0); }},
        {"random large", [&] {
             std::mt19937 r(rng());
             LoadCustom([&](int, int) { return int(r() % 2001) - 1000; }, 1000, 0);
         }},
    };
}

// Every fast path against the plain filter, on sizes that are not multiples of
// anything (and rows longer than the steps the filter takes along a row), with one and
// two threads.
TEST(KernelFilter, MatchesThePlainFilterOnRandomImages) {
    std::mt19937 rng(11);
    const std::vector<Loader> loaders = Loaders(rng);
    // 1500 x 6: rows of three steps, the middle one away from both ends.
    const std::pair<int, int> sizes[] = {{1, 1},  {2, 3},     {7, 7},    {8, 9},
                                         {13, 17}, {64, 33}, {400, 340}, {700, 12}, {1500, 6}};
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (const Loader& l : loaders) {
            for (auto [w, h] : sizes) {
                for (int mask : {7, 5}) {
                    if (w * h > 10000 && mask != 7) continue;
                    l.load();
                    const TNkDIB source = RandomImage(w, h, rng());
                    const TNkDIB expected = ReferenceKernelFilter(source, mask);
                    // Shared pixels (an undo snapshot exists) and pixels of its own.
                    for (bool shared : {true, false}) {
                        TNkDIB actual = source;
                        if (!shared) actual.MutBits();
                        KernelFilter(actual, mask);
                        ASSERT_TRUE(SamePixels(expected, actual)) << l.name << " " << w << "x" << h << " mask "
                                                                  << mask << " threads " << threads
                                                                  << " shared " << shared;
                    }
                }
            }
        }
    }
    SetEffectThreads(0);
}

// Rows of one grey byte per pixel, through every route, give what the filter gives each
// channel of the same grey image: one pixel, edges on both sides, and rows longer than
// the steps the filter takes along a row.
TEST(KernelRows, GreyRowsGiveEachChannelOfTheGreyImage) {
    std::mt19937 rng(12);
    for (const Loader& l : Loaders(rng)) {
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{13, 17}, std::pair{2100, 3}}) {
            SCOPED_TRACE(testing::Message() << l.name << " " << w << "x" << h);
            l.load();
            TNkDIB image = RandomImage(w, h, rng());
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int v = image.Row(y)[3 * x];
                    image.SetPixels(x, y, Rgb(v, v, v));
                }
            }
            // The grey levels in padded rows, as the row passes lay them out.
            const size_t rowBytes = detail::PaddedRowBytes(w, 1);
            std::vector<uint8_t> grey(rowBytes * h);
            auto greyRow = [&](int y) {
                return grey.data() + rowBytes * std::clamp(y, 0, h - 1) + detail::kPadPixels;
            };
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) greyRow(y)[x] = image.Row(y)[3 * x];
                detail::PadEdges(greyRow(y), w, 1);
            }
            detail::KernelRows rows(w, 1);
            TNkDIB expected = image;
            KernelFilter(expected, 7);
            std::vector<const uint8_t*> window(rows.Up() + rows.Down() + 1);
            std::vector<uint8_t> out(w);
            for (int y = 0; y < h; ++y) {
                for (size_t k = 0; k < window.size(); ++k) window[k] = greyRow(y - rows.Up() + int(k));
                rows.Run(window.data(), out.data());
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(out[x], expected.Row(y)[3 * x]) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(KernelFilter, ButtonsLoadTheirPresetEveryTime) {
    const struct {
        const char* id;
        KernelPreset preset;
    } buttons[] = {
        {"blur-strong", KernelPreset::Blur7}, {"blur-weak", KernelPreset::Blur3},
        {"sharpen-strong", KernelPreset::Sharpen3}, {"edge-strong", KernelPreset::Edge24},
        {"relief", KernelPreset::Relief}, {"solid", KernelPreset::Solid},
    };
    const TNkDIB source = RandomImage(23, 11, 5);
    for (const auto& b : buttons) {
        const EffectEntry* entry = FindEffect(b.id);
        ASSERT_NE(entry, nullptr) << b.id;
        LoadKernelPreset(b.preset);
        const TNkDIB expected = ReferenceKernelFilter(source, 7);
        LoadKernelPreset(KernelPreset::Edge26);  // state left by an earlier effect
        TNkDIB actual = source;
        entry->run(actual);
        EXPECT_TRUE(SamePixels(expected, actual)) << b.id;
    }
}

}  // namespace
}  // namespace lumora
