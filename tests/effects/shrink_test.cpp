// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/parallel.h"
#include "effects/shrink.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Rgb;

// Every pixel names its own coordinates (x and y up to 4095).
TColor Coded(int x, int y) { return Rgb(x & 0xFF, (x >> 8) | ((y >> 8) << 4), y & 0xFF); }

// The code is unique only up to 4095 in each direction, which covers the largest coded picture
// here, 640 x 480. A wrongly sampled pixel therefore shows which column and row it came from.
TNkDIB CodedImage(int w, int h) {
    TNkDIB image = TNkDIB::Make24(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.SetPixels(x, y, Coded(x, y));
    }
    return image;
}

TEST(ShrinkImage, SizesRoundHalfToEvenAndSampleTruncatingPositions) {
    struct Case {
        int w, h, w2, h2;
    };
    // 0.7 -> 1, 1.4 -> 1, 3.5 -> 4, 10.5 -> 10, 17.5 -> 18, 24.5 -> 24.
    const Case cases[] = {{1, 1, 1, 1},   {2, 2, 1, 1},     {5, 15, 4, 10},
                          {25, 35, 18, 24}, {640, 480, 448, 336}, {3, 7, 2, 5}};
    // The same sizes run with one and two threads, so a result that depended on how the rows are
    // shared out would fail in one pass.
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", threads " << threads);
            TNkDIB image = CodedImage(c.w, c.h);
            ShrinkImage(image);
            ASSERT_EQ(image.Width(), c.w2);
            ASSERT_EQ(image.Height(), c.h2);
            for (int y = 0; y < c.h2; ++y) {
                for (int x = 0; x < c.w2; ++x) {
                    // Integer division drops the fraction: 5 columns shrunk to 4 read 0, 5/4 = 1,
                    // 10/4 = 2 and 15/4 = 3, so column 4 is lost.
                    ASSERT_EQ(image.GetPixels(x, y), Coded(x * c.w / c.w2, y * c.h / c.h2))
                        << "at (" << x << ", " << y << ")";
                }
            }
        }
    }
    // Leaves the setting at 0 for the tests that follow, not at the loop's last value of 2.
    SetEffectThreads(0);
}

TEST(ShrinkImage, TenPixelsKeepColumnsAndRows0124578) {
    // From x * 10 / 7: 30/7 gives 4 and 50/7 gives 7, so 3, 6 and 9 are skipped.
    const int kept[] = {0, 1, 2, 4, 5, 7, 8};
    TNkDIB image = CodedImage(10, 10);
    ShrinkImage(image);
    ASSERT_EQ(image.Width(), 7);
    ASSERT_EQ(image.Height(), 7);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(image.GetPixels(x, y), Coded(kept[x], kept[y]));
    }
}

TEST(ShrinkImage, PositionsDoNotOverflowOnLongSides) {
    // x x W reaches 7e9 here, beyond 32 bits.
    TNkDIB wide = TNkDIB::Make24(100000, 2);
    // Columns go past Coded's limit of 4095, so the raw number is the colour. Row 0 is enough, as
    // the single result row samples it.
    for (int x = 0; x < 100000; ++x) wide.SetPixels(x, 0, TColor(x));
    ShrinkImage(wide);
    ASSERT_EQ(wide.Width(), 70000);
    ASSERT_EQ(wide.Height(), 1);
    EXPECT_EQ(wide.GetPixels(69999, 0), TColor(99998));  // 6999900000 / 70000 = 99998.57
    // 35000 * 100000 is 3.5e9, already beyond a signed 32-bit int.
    EXPECT_EQ(wide.GetPixels(35000, 0), TColor(50000));

    TNkDIB tall = TNkDIB::Make24(2, 100000);
    for (int y = 0; y < 100000; ++y) tall.SetPixels(0, y, TColor(y));
    ShrinkImage(tall);
    ASSERT_EQ(tall.Width(), 1);
    ASSERT_EQ(tall.Height(), 70000);
    EXPECT_EQ(tall.GetPixels(0, 69999), TColor(99998));
}

TEST(ShrinkImage, KeepsResolutionButNotTopDownOrder) {
    TNkDIB image = CodedImage(20, 10);
    image.MutInfo().xPelsPerMeter = 1234;
    image.MutInfo().yPelsPerMeter = 5678;
    image.MutInfo().topDown = true;
    // Copied before the call, so a shrink that wrote into pixels shared with the copy would show
    // up below.
    const TNkDIB before = image;
    ShrinkImage(image);
    EXPECT_EQ(image.Info().xPelsPerMeter, 1234);
    EXPECT_EQ(image.Info().yPelsPerMeter, 5678);
    EXPECT_FALSE(image.Info().topDown);
    EXPECT_EQ(image.BitCount(), 24);
    // The image it came from (an undo snapshot) is untouched.
    EXPECT_TRUE(test::SamePixels(CodedImage(20, 10), before));
    EXPECT_TRUE(before.Info().topDown);
}

}  // namespace
}  // namespace lumora
