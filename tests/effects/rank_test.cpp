// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "effects/effect_table.h"
#include "effects/kernel.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "effects/rank.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Flat;
using test::MakeImage;
using test::RandomImage;
using test::Rgb;
using test::SamePixels;

// Channel c (0 red, 1 green, 2 blue) of pixel (x, y).
int Channel(const TNkDIB& image, int x, int y, int c) { return image.Row(y)[3 * x + 2 - c]; }

void SetChannels(TNkDIB& image, int x, int y, const int* v) { image.SetPixels(x, y, Rgb(v[0], v[1], v[2])); }

// Plain median of the (2r + 1)^2 window with clamped coordinates, by nth_element.
TNkDIB ReferenceMedian(const TNkDIB& source, int r) {
    TNkDIB out = source;
    const int w = source.Width(), h = source.Height();
    std::vector<int> values;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int result[3];
            for (int c = 0; c < 3; ++c) {
                values.clear();
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        values.push_back(Channel(source, std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), c));
                const size_t k = values.size() / 2;
                std::nth_element(values.begin(), values.begin() + k, values.end());
                result[c] = values[k];
            }
            SetChannels(out, x, y, result);
        }
    }
    return out;
}

// Pixels with few distinct values, so windows are full of ties.
TNkDIB FewValues(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    TNkDIB image = TNkDIB::Make24(w, h);
    const uint8_t levels[] = {0, 1, 128, 255};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) image.MutRow(y)[x] = levels[rng() % 4];
    return image;
}

// Thin images, rows shorter than one vector (width 10) or just longer (11), row lengths
// that do or do not leave a short rest after a 128-byte step (53, 54), heights that end
// inside a group of four or sixteen rows, and one image large enough to split.
const std::pair<int, int> kSizes[] = {{1, 1},  {2, 3},   {3, 2},   {1, 40},  {40, 1},   {6, 9},
                                      {7, 7},  {8, 9},   {10, 23}, {11, 5},  {13, 17},  {53, 20},
                                      {54, 37}, {64, 33}, {200, 70}, {700, 400}};

TEST(Median, MatchesThePlainSelectionOnRandomImages) {
    std::mt19937 rng(3);
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (auto [w, h] : kSizes) {
            for (bool ties : {false, true}) {
                // The large image is there to split rows between threads.
                if (w * h > 100000 && (threads == 1 || ties)) continue;
                const TNkDIB source = ties ? FewValues(w, h, rng()) : RandomImage(w, h, rng());
                const TNkDIB median3 = ReferenceMedian(source, 1);
                const TNkDIB median7 = ReferenceMedian(source, 3);
                // FastMedian7: Median7 inside, the frame three pixels wide untouched.
                TNkDIB expectedFast = source;
                if (w >= 7 && h >= 7) {
                    for (int y = 3; y < h - 3; ++y)
                        for (int x = 3; x < w - 3; ++x) expectedFast.SetPixels(x, y, median7.GetPixels(x, y));
                }
                // Shared pixels (an undo snapshot exists) and pixels of its own.
                for (bool shared : {true, false}) {
                    TNkDIB m3 = source, m7 = source, fast = source;
                    if (!shared) m3.MutBits(), m7.MutBits(), fast.MutBits();
                    Median3(m3);
                    Median7(m7);
                    FastMedian7(fast);
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " ties " << ties << " threads " << threads
                                                    << " shared " << shared);
                    ASSERT_TRUE(SamePixels(median3, m3));
                    ASSERT_TRUE(SamePixels(median7, m7));
                    ASSERT_TRUE(SamePixels(expectedFast, fast));
                }
            }
        }
    }
    SetEffectThreads(0);
}

TEST(Median, ThreeByThreeOnLongRows) {
    // Rows of thousands of bytes, whose last vector overlaps the one before by different
    // amounts (4200 and 4122 bytes); heights that end inside a step of eight rows.
    std::mt19937 rng(9);
    for (auto [w, h] : {std::pair{1400, 9}, std::pair{1374, 6}}) {
        const TNkDIB source = RandomImage(w, h, rng());
        const TNkDIB expected = ReferenceMedian(source, 1);
        for (bool shared : {true, false}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " shared " << shared);
            TNkDIB image = source;
            if (!shared) image.MutBits();
            Median3(image);
            EXPECT_TRUE(SamePixels(expected, image));
        }
    }
}

// The plain selection inside the frame; the frame three pixels wide keeps its values.
TNkDIB ReferenceFastMedian7(const TNkDIB& source) {
    const int w = source.Width(), h = source.Height();
    TNkDIB out = source;
    if (w < 7 || h < 7) return out;
    const TNkDIB median7 = ReferenceMedian(source, 3);
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) out.SetPixels(x, y, median7.GetPixels(x, y));
    return out;
}

TEST(Median, RepeatedFastMedianEqualsSinglePlainPasses) {
    // 16 pixels wide is too narrow for a sweep, 17 the narrowest one; heights end inside
    // a group of 16 rows; the tall picture splits into bands whose neighbours' rows the
    // passes read, the wide one into column tiles whose neighbours' columns they read.
    const std::pair<int, int> sizes[] = {{16, 20}, {17, 7}, {17, 41}, {30, 8}, {45, 37}, {300, 260}, {750, 40}};
    std::mt19937 rng(11);
    for (auto [w, h] : sizes) {
        const TNkDIB source = RandomImage(w, h, rng());
        std::vector<TNkDIB> expected{source};
        for (int p = 1; p <= 4; ++p) expected.push_back(ReferenceFastMedian7(expected.back()));
        for (int threads : {1, 2}) {
            SetEffectThreads(threads);
            for (bool shared : {true, false}) {
                for (int passes = 0; passes <= 4; ++passes) {
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " threads " << threads << " shared "
                                                    << shared << " passes " << passes);
                    TNkDIB image = source;
                    if (!shared) image.MutBits();
                    RepeatedFastMedian7(image, passes);
                    ASSERT_TRUE(SamePixels(expected[passes], image));
                    EXPECT_TRUE(SamePixels(expected[0], source));
                }
            }
        }
    }
    SetEffectThreads(0);
}

TEST(Median, RowsEndingAtEveryByteOfAVector) {
    // The 7 x 7 medians go along a row one vector of 32 channel bytes at a time, the
    // last one overlapping the one before. Widths 17 .. 48 end the interior (3 w - 18
    // bytes) and the whole row (3 w) at every offset inside a vector; the heights end
    // the last step of eight rows after each possible number of rows.
    std::mt19937 rng(21);
    for (int w = 17; w <= 48; ++w) {
        const int h = 7 + w % 9;
        const TNkDIB source = RandomImage(w, h, rng());
        const TNkDIB median7 = ReferenceMedian(source, 3);
        const TNkDIB once = ReferenceFastMedian7(source), twice = ReferenceFastMedian7(once);
        for (int threads : {1, 2}) {
            SetEffectThreads(threads);
            for (bool shared : {true, false}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " threads " << threads << " shared " << shared);
                TNkDIB m7 = source, fast = source, two = source;
                if (!shared) m7.MutBits(), fast.MutBits(), two.MutBits();
                Median7(m7);
                FastMedian7(fast);
                RepeatedFastMedian7(two, 2);
                ASSERT_TRUE(SamePixels(median7, m7));
                ASSERT_TRUE(SamePixels(once, fast));
                ASSERT_TRUE(SamePixels(twice, two));
            }
        }
    }
    SetEffectThreads(0);
}

TEST(Median, HandWorkedCases) {
    const TColor k = Rgb(0, 0, 0), W = Rgb(255, 255, 255);
    TNkDIB dot = MakeImage(3, 3, {k, k, k, k, W, k, k, k, k});
    Median3(dot);
    EXPECT_TRUE(SamePixels(Flat(3, 3, k), dot));
    TNkDIB line = MakeImage(3, 3, {k, k, k, W, W, W, k, k, k});
    Median3(line);
    EXPECT_TRUE(SamePixels(Flat(3, 3, k), line));
    // The corner counts the black pixel four times, its white neighbours twice each and
    // the white diagonal once: five whites of nine.
    TNkDIB corner = MakeImage(2, 2, {k, W, W, W});
    Median3(corner);
    EXPECT_TRUE(SamePixels(Flat(2, 2, W), corner));

    TNkDIB ramp = TNkDIB::Make24(7, 7);
    for (int i = 0; i < 49; ++i) ramp.SetPixels(i % 7, i / 7, Rgb(i, 0, 0));
    TNkDIB m7 = ramp;
    Median7(m7);
    EXPECT_EQ(Channel(m7, 3, 3, 0), 24);
    EXPECT_EQ(Channel(m7, 0, 0, 0), 3);
    EXPECT_EQ(Channel(m7, 6, 6, 0), 45);
    TNkDIB fast = ramp;
    FastMedian7(fast);
    TNkDIB expected = ramp;
    expected.SetPixels(3, 3, Rgb(24, 0, 0));
    EXPECT_TRUE(SamePixels(expected, fast));
}

TEST(RobertsEdge, KeepsTheLowEightBits) {
    const struct {
        TColor a, b, c, d, expected;
    } cases[] = {
        {Rgb(200, 10, 0), Rgb(100, 0, 0), Rgb(0, 0, 0), Rgb(0, 250, 0), Rgb(44, 240, 0)},  // 300 -> 44
        {Rgb(255, 0, 0), Rgb(0, 0, 0), Rgb(1, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 0)},          // 256 -> 0
        {Rgb(0, 0, 255), Rgb(255, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 0), Rgb(255, 0, 255)},
    };
    for (const auto& c : cases) {
        TNkDIB image = MakeImage(2, 2, {c.a, c.b, c.c, c.d});
        RobertsEdge(image);
        EXPECT_TRUE(SamePixels(MakeImage(2, 2, {c.expected, c.b, c.c, c.d}), image));
    }
}

TEST(RobertsEdge, MatchesThePlainFormulaAndKeepsLastRowAndColumn) {
    std::mt19937 rng(8);
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (auto [w, h] : kSizes) {
            const TNkDIB source = RandomImage(w, h, rng());
            TNkDIB expected = source;
            for (int y = 0; y + 1 < h; ++y) {
                for (int x = 0; x + 1 < w; ++x) {
                    int v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = (std::abs(Channel(source, x, y, c) - Channel(source, x + 1, y + 1, c)) +
                                std::abs(Channel(source, x, y + 1, c) - Channel(source, x + 1, y, c))) % 256;
                    SetChannels(expected, x, y, v);
                }
            }
            for (bool shared : {true, false}) {
                TNkDIB actual = source;
                if (!shared) actual.MutBits();
                RobertsEdge(actual);
                ASSERT_TRUE(SamePixels(expected, actual)) << w << "x" << h << " threads " << threads << " shared " << shared;
            }
        }
    }
    SetEffectThreads(0);
}

TEST(UnsharpMask, HandWorkedCasesAndTheKernelLeftLoaded) {
    LoadKernelPreset(KernelPreset::Relief);
    TNkDIB pair = MakeImage(2, 1, {Rgb(200, 50, 100), Rgb(0, 120, 100)});
    UnsharpMask(pair);
    EXPECT_TRUE(SamePixels(MakeImage(2, 1, {Rgb(255, 20, 100), Rgb(0, 150, 100)}), pair));
    EXPECT_EQ(KernelDivisor, 49);
    EXPECT_EQ(KernelBias, 0);
    for (auto& column : Kernel)
        for (int w : column) EXPECT_EQ(w, 1);

    TNkDIB flat = Flat(9, 4, Rgb(3, 99, 250));
    UnsharpMask(flat);
    EXPECT_TRUE(SamePixels(Flat(9, 4, Rgb(3, 99, 250)), flat));
}

TEST(UnsharpMask, MatchesTwiceTheOriginalLessItsBoxBlur) {
    std::mt19937 rng(21);
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (auto [w, h] : kSizes) {
            const TNkDIB source = RandomImage(w, h, rng());
            TNkDIB expected = source;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    int v[3];
                    for (int c = 0; c < 3; ++c) {
                        int sum = 0;
                        for (int dy = -3; dy <= 3; ++dy)
                            for (int dx = -3; dx <= 3; ++dx)
                                sum += Channel(source, std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), c);
                        v[c] = std::clamp(2 * Channel(source, x, y, c) - sum / 49, 0, 255);
                    }
                    SetChannels(expected, x, y, v);
                }
            }
            for (bool shared : {true, false}) {
                TNkDIB actual = source;
                if (!shared) actual.MutBits();
                UnsharpMask(actual);
                ASSERT_TRUE(SamePixels(expected, actual)) << w << "x" << h << " threads " << threads << " shared " << shared;
            }
        }
    }
    SetEffectThreads(0);
}

// Smudge as written out: reseed, round the block counts, draw ox then oy per block,
// copy each 8 x 8 block from the original with clipping, later blocks on top.
TNkDIB ReferenceSmudge(const TNkDIB& source, int step) {
    Randomize();
    TNkDIB out = source;
    const int w = source.Width(), h = source.Height();
    const int nx = int(std::nearbyint(double(w) / step)), ny = int(std::nearbyint(double(h) / step));
    for (int by = 0; by < ny; ++by) {
        for (int bx = 0; bx < nx; ++bx) {
            const int ox = Random(3) - 1, oy = Random(3) - 1;
            for (int j = 0; j < 8; ++j) {
                for (int i = 0; i < 8; ++i) {
                    const int sx = bx * step + i, sy = by * step + j, dx = sx + ox, dy = sy + oy;
                    if (sx < w && sy < h && dx >= 0 && dx < w && dy >= 0 && dy < h)
                        out.SetPixels(dx, dy, source.GetPixels(sx, sy));
                }
            }
        }
    }
    return out;
}

TEST(Smudge, MatchesThePlainBlockCopy) {
    std::mt19937 rng(5);
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (auto [w, h] : {std::pair{1, 1}, {2, 40}, {10, 14}, {13, 17}, {14, 6}, {64, 33}, {701, 401}}) {
            for (int step : {4, 1, 3, 6, 7, 9}) {  // blocks overlap up to step 6
                if (w * h > 100000 && step != 4) continue;
                const uint32_t seed = rng();
                const TNkDIB source = RandomImage(w, h, rng());
                SetFixedRandomizeSeed(seed);
                const TNkDIB expected = ReferenceSmudge(source, step);
                const uint32_t seedAfter = RandSeed();
                for (bool shared : {true, false}) {
                    TNkDIB actual = source;
                    if (!shared) actual.MutBits();
                    Smudge(actual, step);
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " step " << step << " threads " << threads
                                                    << " shared " << shared);
                    ASSERT_TRUE(SamePixels(expected, actual));
                    ASSERT_EQ(RandSeed(), seedAfter);  // same number of draws
                }
                SetFixedRandomizeSeed(std::nullopt);
            }
        }
    }
    SetEffectThreads(0);
}

TEST(Smudge, BlockCountsRoundHalvesToEven) {
    // Two draws per block: the generator's state tells how many blocks were placed.
    const struct {
        int w, h, blocks;
    } cases[] = {{10, 4, 2}, {14, 4, 4}, {2, 40, 0}, {40, 2, 0}, {6, 6, 4}, {18, 4, 4}, {1, 1, 0}};
    for (const auto& c : cases) {
        SetFixedRandomizeSeed(99);
        TNkDIB image = Flat(c.w, c.h, Rgb(1, 2, 3));
        Smudge(image, 4);
        const uint32_t after = RandSeed();
        SetRandSeed(99);
        for (int i = 0; i < 2 * c.blocks; ++i) Random(3);
        EXPECT_EQ(after, RandSeed()) << c.w << "x" << c.h;
        EXPECT_TRUE(SamePixels(Flat(c.w, c.h, Rgb(1, 2, 3)), image));  // one colour stays
    }
    SetFixedRandomizeSeed(std::nullopt);
}

TEST(Smudge, ZeroStepFailsAndNegativeStepPlacesNoBlocks) {
    const TNkDIB source = RandomImage(12, 9, 2);
    TNkDIB image = source;
    EXPECT_THROW(Smudge(image, 0), LumoraError);
    EXPECT_TRUE(SamePixels(source, image));
    Smudge(image, -4);
    EXPECT_TRUE(SamePixels(source, image));
}

TEST(RankButtons, RunTheirEffects) {
    const TNkDIB source = RandomImage(19, 12, 4);
    const struct {
        const char* id;
        void (*run)(TNkDIB&);
    } buttons[] = {
        {"sharpen-weak", UnsharpMask}, {"edge-weak", RobertsEdge}, {"median-strong", Median7},
        {"median-weak", Median3}, {"smudge", [](TNkDIB& i) { Smudge(i, 4); }},
    };
    for (const auto& b : buttons) {
        const EffectEntry* entry = FindEffect(b.id);
        ASSERT_NE(entry, nullptr) << b.id;
        SetFixedRandomizeSeed(7);
        TNkDIB expected = source, actual = source;
        b.run(expected);
        entry->run(actual);
        SetFixedRandomizeSeed(std::nullopt);
        EXPECT_TRUE(SamePixels(expected, actual)) << b.id;
    }
}

}  // namespace
}  // namespace lumora
