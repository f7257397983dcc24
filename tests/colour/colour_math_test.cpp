// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "colour/colour_math.h"

namespace lumora {
namespace {

TEST(SplitRGB, TakesTheLowThreeBytesAndIgnoresTheTop) {
    // Starting at -1, which no byte can give, shows an output that was never written. The same
    // trick is used in the tests below.
    int r = -1, g = -1, b = -1;
    SplitRGB(0x12345678u, r, g, b);
    EXPECT_EQ(r, 0x78);
    EXPECT_EQ(g, 0x56);
    EXPECT_EQ(b, 0x34);
}

TEST(Luminance, IntegerWeightsAndTruncatingShift) {
    struct Case { int r, g, b, expected; };
    for (const Case& c : {Case{255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29},
                          {255, 255, 255, 255}, {200, 100, 50, 124},
                          {1, 1, 0, 0}}) {  // 907 >> 10: the fraction is dropped
        EXPECT_EQ(Luminance(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
    }
    // Greys must keep their value, which needs weights that add up to at least the 1024 of the
    // shift: with a sum of 1023, v = 1 would become 0.
    for (int v = 0; v <= 255; ++v) ASSERT_EQ(Luminance(v, v, v), v);
}

TEST(RGBToHSV, SingleFloatQuantitiesFromExtendedArithmetic) {
    struct Case { int r, g, b; float h, s, v; };
    const float v128 = 0.501960813999176025390625f;  // 128/255 as float
    const float v200 = 0.784313738346099853515625f;  // 200/255 as float
    // Last row: the maximum is 200 and the minimum 50, so h = 60 x (100 - 50) / 150 = 20 and s =
    // 150 / 200 = 0.75. The floats are compared exactly, not within a tolerance.
    const Case cases[] = {
        {255, 0, 0, 0, 1, 1},
        {0, 255, 0, 120, 1, 1},
        {0, 0, 255, 240, 1, 1},
        {255, 255, 0, 60, 1, 1},    // equal maxima take the red branch
        {0, 255, 255, 180, 1, 1},   // ... and green before blue
        {255, 0, 255, 300, 1, 1},   // red branch gives -60, stored again + 360
        {128, 128, 128, 0, 0, v128},
        {0, 0, 0, 0, 0, 0},
        {200, 100, 50, 20, 0.75f, v200},
    };
    for (const Case& c : cases) {
        float h = -1, s = -1, v = -1;
        RGBToHSV(c.r, c.g, c.b, h, s, v);
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(v, c.v);
    }
    // Exactly 20 degrees in exact arithmetic, one float step either side here.
    float h, s, v;
    // 60 x (3 - 2) / (5 - 2) here and 60 x (72 - 53) / (110 - 53) below: both fractions are a
    // third, yet the results fall on different sides of 20. A change in the rounding or order of
    // operations can show here.
    RGBToHSV(5, 3, 2, h, s, v);
    EXPECT_EQ(h, 19.9999980926513671875f);
    RGBToHSV(110, 72, 53, h, s, v);
    EXPECT_EQ(h, 20.0000019073486328125f);
}

TEST(HSVToRGB, SectorsAndTheUnwrittenHueOf360) {
    struct Case { float h, s, v; int r, g, b; };
    // Second row: the chroma is 0.75 x 200 = 150 and the lowest channel 200 - 150 = 50. A hue of
    // 20 is a third of its sector, so green is 50 + 150 / 3 = 100. At 359.99 blue is only about
    // 0.04 and rounds to 0.
    const Case cases[] = {
        {340, 1, 1, 255, 0, 85},  // sector 5: X = 2/3, B = (1 - 2/3) x 255
        {20, 0.75f, 200.0f / 255, 200, 100, 50},
        {0, 0, 0.5f, 128, 128, 128},  // 127.5 rounds to the even 128
        {60, 1, 1, 255, 255, 0},
        {180, 1, 1, 0, 255, 255},
        {359.99f, 1, 1, 255, 0, 0},
    };
    for (const Case& c : cases) {
        int r = -1, g = -1, b = -1;
        HSVToRGB(r, g, b, c.h, c.s, c.v);
        EXPECT_EQ(r, c.r) << c.h;
        EXPECT_EQ(g, c.g) << c.h;
        EXPECT_EQ(b, c.b) << c.h;
    }
    // From 360 up the outputs keep what the caller put in them. 1e30 is also far beyond the range
    // of int, so the hue must not be converted to one unchecked.
    for (float h : {360.0f, 361.0f, 1e30f}) {
        int r = 1, g = 2, b = 3;
        HSVToRGB(r, g, b, h, 1, 1);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(g, 2);
        EXPECT_EQ(b, 3);
    }
}

// The round trip gives back every colour; a one-unit slip anywhere in the arithmetic
// shows up here for some channel.
TEST(HSVToRGB, RoundTripRestoresEveryColour) {
    // Red goes in steps of three, 0 to 255, to save time; with all greens and blues that is still
    // about 5.6 million colours.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                float h, s, v;
                RGBToHSV(r, g, b, h, s, v);
                int r2 = -1, g2 = -1, b2 = -1;
                HSVToRGB(r2, g2, b2, h, s, v);
                // A plain comparison keeps the loop fast, and FAIL leaves the test at the first
                // wrong colour.
                if (r2 != r || g2 != g || b2 != b) {
                    FAIL() << "(" << r << "," << g << "," << b << ") came back as (" << r2
                           << "," << g2 << "," << b2 << ")";
                }
            }
        }
    }
}

TEST(QuickSelect, GivenCasesAndOutOfRangeRanks) {
    const int five[] = {5, 1, 4, 2, 3};
    // The second argument is the last index, not the count, and the rank starts at 0: rank 2 of 1
    // to 5 is 3.
    EXPECT_EQ(QuickSelect(five, 4, 2), 3);
    // The input must keep its order; the selection may not reorder the caller's array.
    EXPECT_EQ(std::vector<int>(five, five + 5), (std::vector<int>{5, 1, 4, 2, 3}));
    EXPECT_EQ(QuickSelect(five, 4, 5), -1);
    EXPECT_EQ(QuickSelect(five, 4, -1), -1);
    EXPECT_EQ(QuickSelect(five, -1, 0), -1);  // empty array
    const int nine[] = {9, 9, 1, 1, 5, 5, 5, 2, 8};
    // Sorted this is 1, 1, 2, 5, 5, 5, 8, 9, 9, so rank 4 falls among the equal fives.
    EXPECT_EQ(QuickSelect(nine, 8, 4), 5);
    const int one[] = {7};
    EXPECT_EQ(QuickSelect(one, 0, 0), 7);
}

TEST(QuickSelect, AgreesWithNthElementOnRandomWindows) {
    // The fixed seed gives the same windows on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int n : {9, 49, 100}) {
        for (int round = 0; round < 2000; ++round) {
            std::vector<int> values(n);
            // Few distinct values stress the duplicate handling of the scans.
            const int spread = round % 2 ? 4 : 256;
            for (int& v : values) v = static_cast<int>(rng() % spread);
            const std::vector<int> before = values;
            // Smallest, middle and largest; for n = 100 the middle is rank 50, the upper of the
            // two middle values.
            for (int k : {0, n / 2, n - 1}) {
                // nth_element reorders its range, so it works on a fresh copy for each rank.
                std::vector<int> sorted = values;
                std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
                ASSERT_EQ(QuickSelect(values.data(), n - 1, k), sorted[k]) << "n " << n;
            }
            ASSERT_EQ(values, before);
        }
    }
}

}  // namespace
}  // namespace lumora
