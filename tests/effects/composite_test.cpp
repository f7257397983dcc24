// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/composite.h"
#include "effects/kernel.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/random.h"
#include "effects/rank.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Flat;
using test::RandomImage;
using test::Rgb;
using test::SamePixels;

constexpr TColor Grey(int v) { return Rgb(v, v, v); }  // luminance v

// A one-row image of grey pixels, so each pixel's luminance is its value.
TNkDIB GreyRow(const std::vector<int>& levels) {
    TNkDIB image = TNkDIB::Make24(static_cast<int>(levels.size()), 1);
    for (size_t x = 0; x < levels.size(); ++x) image.SetPixels(int(x), 0, Grey(levels[x]));
    return image;
}

std::vector<int> OutputGreys(const TNkDIB& image) {
    std::vector<int> out;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const TColor c = image.GetPixels(x, y);
            EXPECT_EQ(c, Grey(c & 0xFF)) << "not grey at (" << x << ", " << y << ")";
            out.push_back(int(c & 0xFF));
        }
    }
    return out;
}

// 255 x d / (255 - cut), rounded half to even in exact integer arithmetic.
int ExactStretch(int cut, int d) {
    const int num = 255 * d, den = 255 - cut;
    int q = num / den;
    const int twice = 2 * (num % den);
    if (twice > den || (twice == den && (q & 1))) ++q;
    return q;
}

// Steps 5-9 of the sketch written plainly: per-pixel reads, the extended-precision cut
// test and product exactly as described.
void ReferenceToneStretch(TNkDIB& image) {
    const int w = image.Width(), h = image.Height();
    int32_t counts[256] = {};
    auto lum = [&](int x, int y) {
        const TColor c = image.GetPixels(x, y);
        return int((306 * (c & 0xFF) + 601 * ((c >> 8) & 0xFF) + 117 * ((c >> 16) & 0xFF)) >> 10);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ++counts[lum(x, y)];
    for (int i = 1; i < 256; ++i) counts[i] += counts[i - 1];
    int cut = 0;
    for (int i = 0; i < 256; ++i) {
        if (!(static_cast<long double>(w * h) * 0.1L > counts[i])) {
            cut = i;
            break;
        }
    }
    const long double factor = cut == 255 ? 1.0L : 255.0L / (255 - cut);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int d = std::max(0, lum(x, y) - cut);
            image.SetPixels(x, y, Grey(int(std::nearbyintl(d * factor))));
        }
    }
}

struct StretchCase {
    const char* name;
    std::vector<int> levels;
    std::vector<int> expected;
};

TEST(SketchToneStretch, CutAndStretchCases) {
    auto repeat = [](std::vector<int> v, int n, int level) {
        v.insert(v.end(), n, level);
        return v;
    };
    const StretchCase cases[] = {
        // C(60) = 10 of 100: exactly a tenth qualifies; 140 x 255/195 = 183.08.
        {"exactly a tenth", repeat(repeat({}, 10, 60), 90, 200), repeat(repeat({}, 10, 0), 90, 183)},
        // C(60) = 9: the first level reaching a tenth is 200, so everything turns black.
        {"one short of a tenth", repeat(repeat({}, 9, 60), 91, 200), repeat({}, 100, 0)},
        // Cut 245: factor 25.5 exactly, halves go to the even neighbour.
        {"ties to even", {245, 246, 248, 250, 252, 254, 255}, {0, 26, 76, 128, 178, 230, 255}},
        // 123 x 255/246 is exactly 127.5, but the extended factor puts it just below.
        {"extended factor, cut 9", {9, 132}, {0, 127}},
        {"extended factor, cut 17", {17, 38}, {0, 23}},
        // Below the cut clamps to 0; a cut of 255 takes factor 1 and gives black.
        // C(50) = 1 of 20 is short; C(100) = 4 is the cut, so 50 clamps to 0.
        {"below the cut", repeat({50, 100, 100, 100}, 16, 255), repeat({0, 0, 0, 0}, 16, 255)},
        {"cut 255", {255, 255}, {0, 0}},
        {"one pixel", {77}, {0}},
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TNkDIB image = GreyRow(c.levels);
        SketchToneStretch(image);
        EXPECT_EQ(OutputGreys(image), c.expected);
    }
}

TEST(SketchToneStretch, ColourInputTurnsGreyByLuminance) {
    // (255, 180, 159) has luminance 200, (60, 60, 60) luminance 60: the exactly-a-tenth case.
    TNkDIB image = Flat(10, 10, Rgb(255, 180, 159));
    for (int x = 0; x < 10; ++x) image.SetPixels(x, 3, Grey(60));
    SketchToneStretch(image);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(image.GetPixels(x, y), Grey(y == 3 ? 0 : 183));
    }
}

TEST(SketchToneStretch, ExtendedProductDiffersFromExactQuotientIn22Pairs) {
    // For each cut: 30 pixels at the cut (a tenth of at most 285) and one at every level
    // above it, so every (cut, luminance) pair is stretched once.
    int differing = 0;
    for (int cut = 0; cut < 255; ++cut) {
        std::vector<int> levels(30, cut);
        for (int l = cut + 1; l < 256; ++l) levels.push_back(l);
        TNkDIB image = GreyRow(levels);
        SketchToneStretch(image);
        const std::vector<int> out = OutputGreys(image);
        for (size_t i = 30; i < levels.size(); ++i) {
            const int d = levels[i] - cut;
            const int exact = ExactStretch(cut, d);
            ASSERT_LE(std::abs(out[i] - exact), 1) << "cut " << cut << " luminance " << levels[i];
            if (out[i] != exact) ++differing;
            if (cut == 9 && levels[i] == 132) {
                EXPECT_EQ(out[i], 127);
            }
            if (cut == 17 && levels[i] == 38) {
                EXPECT_EQ(out[i], 23);
            }
        }
        ASSERT_EQ(out[0], 0);
        ASSERT_EQ(out.back(), 255);
    }
    EXPECT_EQ(differing, 22);
}

TEST(SketchToneStretch, MatchesPlainReferenceOnRandomImages) {
    const int sizes[][2] = {{1, 1}, {7, 3}, {61, 37}, {640, 480}};
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << ", threads " << threads);
            TNkDIB expected = RandomImage(s[0], s[1], 7u + s[0]);
            TNkDIB actual = expected;
            ReferenceToneStretch(expected);
            SketchToneStretch(actual);
            EXPECT_TRUE(SamePixels(expected, actual));
        }
    }
    SetEffectThreads(0);
}

// Every colour once, plus enough black rows that a tenth of the pixels are black: the
// cut is 0, the factor exactly 1, so each pixel turns the grey of its own luminance.
TEST(SketchToneStretch, EveryColourTurnsItsOwnLuminance) {
    constexpr int kSide = 4096, kBlackRows = 512;
    TNkDIB image = TNkDIB::Make24(kSide, kSide + kBlackRows);
    for (int y = 0; y < kSide; ++y) {
        uint8_t* row = image.MutRow(y);
        for (int x = 0; x < kSide; ++x) {
            const uint32_t c = uint32_t(y) * kSide + x;
            row[3 * x] = uint8_t(c >> 16);      // blue
            row[3 * x + 1] = uint8_t(c >> 8);  // green
            row[3 * x + 2] = uint8_t(c);       // red
        }
    }
    SketchToneStretch(image);
    for (int y = 0; y < kSide + kBlackRows; ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < kSide; ++x) {
            const uint32_t c = y < kSide ? uint32_t(y) * kSide + x : 0;
            const int expected = int((306 * (c & 0xFF) + 601 * ((c >> 8) & 0xFF) + 117 * (c >> 16)) >> 10);
            if (row[3 * x] != expected || row[3 * x + 1] != expected || row[3 * x + 2] != expected)
                FAIL() << "colour " << std::hex << c << std::dec << " at (" << x << ", " << y << ") gives "
                       << int(row[3 * x + 2]) << ", expected grey " << expected;
        }
    }
}

// Every cut over every level, most of them in the wide steps and each at several
// places in a step: the stretch must give the cut's table wherever the level lies.
TEST(SketchStretch, EveryCutGivesItsTableAtEveryLevel) {
    constexpr int kWidth = 300, kHeight = 3;
    for (int cut = 0; cut < 256; ++cut) {
        const long double factor = cut == 255 ? 1.0L : 255.0L / (255 - cut);
        auto level = [cut](int x, int y) { return (7 * x + 31 * y + cut) % 256; };
        TNkDIB image = TNkDIB::Make24(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) image.SetPixels(x, y, Grey(level(x, y)));
        SketchStretch(image, cut);  // reads the negative's luminance, 255 - grey
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int d = std::max(0, 255 - level(x, y) - cut);
                ASSERT_EQ(image.GetPixels(x, y), Grey(int(std::nearbyintl(d * factor))))
                    << "cut " << cut << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// The whole sketch needs Median3, RobertsEdge and NegaPosi.
TEST(Sketch, FlatImages) {
    struct Case {
        int size;
        bool whiteInside;  // otherwise all black
    };
    // The last row and column keep their edge value 0, turn 255 - v after the negative
    // and reach a tenth of the pixels up to 19 x 19.
    for (const Case c : {Case{1, false}, Case{10, true}, Case{19, true}, Case{20, false},
                         Case{100, false}}) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.size);
        TNkDIB image = Flat(c.size, c.size, Grey(128));
        Sketch(image);
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                const bool inside = x < c.size - 1 && y < c.size - 1;
                ASSERT_EQ(image.GetPixels(x, y), Grey(c.whiteInside && inside ? 255 : 0))
                    << "at (" << x << ", " << y << ")";
            }
        }
    }
    // Any flat colour of 100 x 100 turns black.
    TNkDIB colour = Flat(100, 100, Rgb(10, 200, 90));
    Sketch(colour);
    EXPECT_TRUE(SamePixels(Flat(100, 100, 0), colour));
}

// Each recipe against its steps run one after another; the recipes fold some steps
// together, so every edge of the picture and of the row loops must come out the same.
TEST(CompositeRecipes, MatchTheirStepsRunOneAfterTheOther) {
    struct Case {
        const char* name;
        void (*recipe)(TNkDIB&);
        void (*steps)(TNkDIB&);
    };
    const Case cases[] = {
        {"sketch", Sketch,
         [](TNkDIB& i) {
             Median3(i);
             RobertsEdge(i);
             NegaPosi(i);
             SketchToneStretch(i);
         }},
        {"print 1", Print1,
         [](TNkDIB& i) {
             FastMedian7(i);
             LoadKernelPreset(KernelPreset::Edge26);
             KernelFilter(i, 7);
             Binarize(i, MeanLuminance(i));
         }},
        {"oil", OilPainting,
         [](TNkDIB& i) {
             FastMedian7(i);
             LoadKernelPreset(KernelPreset::Edge26);
             KernelFilter(i, 7);
         }},
        {"watercolour", Watercolour,
         [](TNkDIB& i) {
             for (int k = 0; k < 3; ++k) FastMedian7(i);
             Smudge(i, 4);
         }},
        {"print 2", Print2,
         [](TNkDIB& i) {
             LoadKernelPreset(KernelPreset::Blur7);
             KernelFilter(i, 7);
             LoadKernelPreset(KernelPreset::Edge24);
             KernelFilter(i, 7);
             Monotone(i);
             for (int k = 0; k < 3; ++k) KernelFilter(i, 7);
         }},
    };
    // Pictures without edges (one pixel wide or high), rows that end inside or just
    // past a step of eight or sixteen pixels, and pictures that split into bands.
    // For the sketch's median rows: two and three pixels or rows, rows just under and
    // over a vector with its edge pixels (11 and 13 wide), heights that end inside or
    // just past a step of eight rows, and a narrow tall picture that splits into bands
    // starting inside such a step. For print 2's grey rows: a row longer than the kernel's
    // steps along a row (2048 bytes).
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 2},   {5, 3},  {10, 4},   {17, 6},
                                         {26, 9}, {97, 61}, {512, 300}, {2, 7}, {7, 2},  {3, 3},    {3, 20},
                                         {20, 3}, {11, 10}, {13, 17}, {6, 16}, {48, 1401}, {33, 131}, {2100, 9}};
    SetFixedRandomizeSeed(5);
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (const Case& c : cases) {
            for (const auto& [w, h] : sizes) {
                const TNkDIB source = RandomImage(w, h, uint32_t(w * 1000 + h));
                TNkDIB expected = source;
                c.steps(expected);
                for (bool shared : {true, false}) {
                    SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h << ", threads " << threads
                                                    << ", shared " << shared);
                    TNkDIB actual = source;
                    if (!shared) actual.MutBits();
                    c.recipe(actual);
                    EXPECT_TRUE(SamePixels(expected, actual));
                }
            }
        }
    }
    SetEffectThreads(0);
    SetFixedRandomizeSeed(std::nullopt);
}

TEST(CompositeRecipes, FlatColour) {
    struct Case {
        const char* name;
        void (*run)(TNkDIB&);
        int expected;  // -1: unchanged
    };
    const Case cases[] = {
        {"oil", OilPainting, -1},
        {"watercolour", Watercolour, -1},
        {"print 1", Print1, 255},
        {"print 2", Print2, 0},
    };
    SetFixedRandomizeSeed(42);
    for (const Case& c : cases) {
        for (const TColor colour : {Rgb(100, 150, 200), Rgb(0, 0, 0), Rgb(255, 255, 255)}) {
            SCOPED_TRACE(testing::Message() << c.name << " colour " << std::hex << colour);
            const TNkDIB original = Flat(23, 17, colour);
            TNkDIB image = original;
            c.run(image);
            EXPECT_TRUE(SamePixels(c.expected < 0 ? original : Flat(23, 17, Grey(c.expected)), image));
        }
    }
    SetFixedRandomizeSeed(std::nullopt);
}

TEST(CompositeRecipes, LoadTheirOwnPresetsAndLeaveTheLastOne) {
    struct Case {
        const char* name;
        void (*run)(TNkDIB&);
        int centre;  // weight left at the kernel's centre
        int divisor;
        int bias;
    };
    const Case cases[] = {
        {"oil", OilPainting, 26, 2, 0},
        {"print 1", Print1, 26, 2, 0},
        {"print 2", Print2, 24, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever was loaded before must not change the result.
        TNkDIB a = RandomImage(40, 30, 3);
        TNkDIB b = a;
        LoadKernelPreset(KernelPreset::Relief);
        c.run(a);
        LoadKernelPreset(KernelPreset::Blur3);
        c.run(b);
        EXPECT_TRUE(SamePixels(a, b));
        EXPECT_EQ(Kernel[3][3], c.centre);
        EXPECT_EQ(Kernel[0][0], -1);
        EXPECT_EQ(Kernel[1][1], 0);
        EXPECT_EQ(KernelDivisor, c.divisor);
        EXPECT_EQ(KernelBias, c.bias);
    }
}

}  // namespace
}  // namespace lumora
