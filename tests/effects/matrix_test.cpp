// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/matrix.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Flat;
using test::RandomImage;
using test::Rgb;
using test::SamePixels;

constexpr TColor kBlack = 0;
constexpr TColor Green(int g) { return Rgb(0, g, 0); }

// A Randomize() seed whose first draw below 3 is the given glyph row, found with the
// generator's formula written out here.
uint32_t SeedForRow(int row) {
    for (uint32_t seed = 0;; ++seed) {
        const uint32_t next = seed * 134775813u + 1u;
        if (int((uint64_t(next) * 3u) >> 32) == row) return seed;
    }
}

// Runs the effect with the glyph row fixed.
void RunMatrix(TNkDIB& image, int row) {
    SetFixedRandomizeSeed(SeedForRow(row));
    MatrixEffect(image);
    SetFixedRandomizeSeed(std::nullopt);
}

// The level as described: mean S / 24 rounded half to even in extended precision, div 24.
int ReferenceLevel(int sum) {
    return int(static_cast<int64_t>(std::nearbyintl(static_cast<long double>(sum) / 24)) / 24);
}

// The effect written plainly, pixel by pixel.
void ReferenceMatrix(TNkDIB& image, int row) {
    const TNkDIB& sheet = GlyphSheet();
    for (int cy = 0; cy < image.Height() / 6; ++cy) {
        for (int cx = 0; cx < image.Width() / 4; ++cx) {
            int sum = 0;
            for (int y = 6 * cy; y < 6 * cy + 6; ++y) {
                for (int x = 4 * cx; x < 4 * cx + 4; ++x) {
                    const TColor c = image.GetPixels(x, y);
                    sum += int((306 * (c & 0xFF) + 601 * ((c >> 8) & 0xFF) +
                                117 * ((c >> 16) & 0xFF)) >> 10);
                }
            }
            const int level = ReferenceLevel(sum);
            for (int j = 0; j < 6; ++j) {
                for (int i = 0; i < 4; ++i) {
                    image.SetPixels(4 * cx + i, 6 * cy + j, sheet.GetPixels(4 * level + i, 6 * row + j));
                }
            }
        }
    }
}

// Whether the 4 x 6 cell at (cx, cy) of the image shows glyph (level, row) of the sheet.
::testing::AssertionResult ShowsGlyph(const TNkDIB& image, int cx, int cy, int level, int row) {
    const TNkDIB& sheet = GlyphSheet();
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 4; ++i) {
            if (image.GetPixels(4 * cx + i, 6 * cy + j) != sheet.GetPixels(4 * level + i, 6 * row + j)) {
                return ::testing::AssertionFailure()
                       << "cell (" << cx << ", " << cy << ") is not glyph " << level << " of row "
                       << row << " (pixel " << i << ", " << j << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Grey cells whose 24 luminances add up to the given sums, left to right.
TNkDIB CellsWithSums(const std::vector<int>& sums) {
    TNkDIB image = TNkDIB::Make24(4 * static_cast<int>(sums.size()), 6);
    for (size_t c = 0; c < sums.size(); ++c) {
        const int q = sums[c] / 24, extra = sums[c] % 24;
        for (int k = 0; k < 24; ++k) {
            const int v = q + (k < extra ? 1 : 0);
            image.SetPixels(4 * int(c) + k % 4, k / 4, Rgb(v, v, v));
        }
    }
    return image;
}

TEST(GlyphSheet, ColoursGapsAndGlyphs) {
    const TNkDIB& sheet = GlyphSheet();
    ASSERT_EQ(sheet.Width(), 44);
    ASSERT_EQ(sheet.Height(), 18);
    // Row 2 lights 1, 2, ..., 10 pixels and 13 for level 10.
    const int dots[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13};
    for (int row = 0; row < 3; ++row) {
        for (int level = 0; level < 11; ++level) {
            const TColor ink = row == 2 ? Green(255) : Green(55 + 20 * level);
            int lit = 0;
            for (int j = 0; j < 6; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const TColor c = sheet.GetPixels(4 * level + i, 6 * row + j);
                    if (i == 3 || j == 5) {
                        ASSERT_EQ(c, kBlack) << "gap of glyph " << level << " row " << row;
                    } else if (c != kBlack) {
                        ASSERT_EQ(c, ink) << "glyph " << level << " row " << row;
                        ++lit;
                    }
                }
            }
            if (row == 2) {
                EXPECT_EQ(lit, dots[level]) << "dots of level " << level;
            }
        }
    }
    // A few glyphs drawn out: the digit 0, the letter A, the dot of level 0, the digit 7.
    auto shape = [&](int level, int row) {
        std::string s;
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 3; ++i) s += sheet.GetPixels(4 * level + i, 6 * row + j) ? '#' : '.';
            s += '/';
        }
        return s;
    };
    EXPECT_EQ(shape(0, 0), ".#./#.#/#.#/#.#/.#./");
    EXPECT_EQ(shape(0, 1), ".#./#.#/#.#/###/#.#/");
    EXPECT_EQ(shape(0, 2), ".../.../.#./.../.../");
    EXPECT_EQ(shape(7, 0), "###/..#/..#/..#/..#/");
    EXPECT_EQ(shape(10, 2), "###/##./###/.##/###/");
}

TEST(MatrixEffect, LevelTies) {
    struct Case {
        int sum;
        int level;
    };
    const Case cases[] = {{0, 0},      {563, 0},     {564, 1},    {588, 1},   {1139, 1},
                          {1140, 2},   {2291, 3},    {2292, 4},   {5747, 9},  {5748, 10},
                          {6120, 10}};
    std::vector<int> sums;
    for (const Case& c : cases) sums.push_back(c.sum);
    TNkDIB image = CellsWithSums(sums);
    RunMatrix(image, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(ShowsGlyph(image, int(i), 0, cases[i].level, 0)) << "S = " << cases[i].sum;
    }
}

TEST(MatrixEffect, EveryCellSumAgreesWithExtendedRounding) {
    std::vector<int> sums;
    for (int s = 0; s <= 6120; ++s) sums.push_back(s);
    TNkDIB image = CellsWithSums(sums);
    RunMatrix(image, 0);
    for (int s = 0; s <= 6120; ++s) ASSERT_TRUE(ShowsGlyph(image, s, 0, ReferenceLevel(s), 0));
}

TEST(MatrixEffect, FlatColoursPickTheirLevelInEveryGlyphRow) {
    struct Case {
        TColor colour;
        int level;
    };
    const Case cases[] = {
        {Rgb(128, 128, 128), 5}, {Rgb(0, 0, 0), 0},   {Rgb(255, 255, 255), 10},
        {Rgb(255, 0, 0), 3},     {Rgb(0, 255, 0), 6}, {Rgb(0, 0, 255), 1},
    };
    for (int row = 0; row < 3; ++row) {
        for (const Case& c : cases) {
            TNkDIB image = Flat(8, 12, c.colour);
            RunMatrix(image, row);
            for (int cy = 0; cy < 2; ++cy) {
                for (int cx = 0; cx < 2; ++cx) {
                    EXPECT_TRUE(ShowsGlyph(image, cx, cy, c.level, row)) << std::hex << c.colour;
                }
            }
        }
    }
    // Level 0 of the dot row: one bright pixel at column 1, row 2 of the cell.
    TNkDIB black = Flat(4, 6, kBlack);
    RunMatrix(black, 2);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(black.GetPixels(x, y), x == 1 && y == 2 ? Green(255) : kBlack);
    }
}

TEST(MatrixEffect, PartialCellsAndSmallImagesKeepTheirPixels) {
    const int sizes[][2] = {{9, 13}, {3, 100}, {100, 5}, {1, 1}, {4, 6}, {7, 11}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        const TNkDIB original = RandomImage(s[0], s[1], 5);
        TNkDIB image = original;
        RunMatrix(image, 1);
        const int wholeW = s[0] / 4 * 4, wholeH = s[1] / 6 * 6;
        for (int y = 0; y < s[1]; ++y) {
            for (int x = 0; x < s[0]; ++x) {
                if (x >= wholeW || y >= wholeH) {
                    ASSERT_EQ(image.GetPixels(x, y), original.GetPixels(x, y)) << x << ", " << y;
                }
            }
        }
        if (wholeW == 0 || wholeH == 0) {
            EXPECT_TRUE(SamePixels(original, image));
        }
    }
}

TEST(MatrixEffect, DrawsOnceAfterReseedingAndPicksTheRow) {
    for (int row = 0; row < 3; ++row) {
        const uint32_t seed = SeedForRow(row);
        SetFixedRandomizeSeed(seed);
        SetRandSeed(999);  // overwritten by the reseed
        TNkDIB image = Flat(4, 6, Rgb(128, 128, 128));
        MatrixEffect(image);
        EXPECT_EQ(RandSeed(), seed * 134775813u + 1u);
        EXPECT_TRUE(ShowsGlyph(image, 0, 0, 5, row));
        // Even an image without a whole cell draws its row.
        TNkDIB tiny = Flat(2, 2, 0);
        MatrixEffect(tiny);
        EXPECT_EQ(RandSeed(), seed * 134775813u + 1u);
    }
    SetFixedRandomizeSeed(std::nullopt);
}

TEST(MatrixEffect, MatchesPlainReferenceOnRandomImages) {
    const int sizes[][2] = {{4, 6}, {13, 19}, {101, 67}, {803, 601}};
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (const auto& s : sizes) {
            for (int row = 0; row < 3; ++row) {
                SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " row " << row
                                                << ", threads " << threads);
                TNkDIB expected = RandomImage(s[0], s[1], 11u + s[1] + row);
                // Noise over a left-to-right ramp, so every level occurs.
                for (int y = 0; y < s[1]; ++y) {
                    uint8_t* p = expected.MutRow(y);
                    for (int x = 0; x < 3 * s[0]; ++x) {
                        p[x] = uint8_t(std::clamp(255 * (x / 3) / s[0] + (p[x] - 128) / 4, 0, 255));
                    }
                }
                const TNkDIB input = expected;
                ReferenceMatrix(expected, row);
                // Drawn into the shared pixels' own storage, or read from them into fresh storage.
                for (bool shared : {true, false}) {
                    TNkDIB actual = input;
                    if (!shared) actual.MutBits();
                    RunMatrix(actual, row);
                    EXPECT_TRUE(SamePixels(expected, actual)) << "shared " << shared;
                }
            }
        }
    }
    SetEffectThreads(0);
}

}  // namespace
}  // namespace lumora
