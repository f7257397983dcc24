// SPDX-License-Identifier: MIT
#include "effects/tile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "effects/effect_table.h"
#include "effects/random.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::SamePixels;

// Random pixels with the left third darkened, so a region's mean, histogram and cut
// differ from the whole picture's and a tile that measured its own would show it.
TNkDIB UnevenPicture(int w, int h) {
    TNkDIB image = test::RandomImage(w, h, 77);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = image.MutRow(y);
        for (int x = 0; x < w / 3; ++x)
            for (int c = 0; c < 3; ++c) p[3 * x + c] = uint8_t(p[3 * x + c] / 4);
    }
    return image;
}

TNkDIB Cut(const TNkDIB& image, const TileRect& r) {
    TNkDIB out = TNkDIB::Make24(r.width, r.height);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) out.SetPixels(x, y, image.GetPixels(r.x + x, r.y + y));
    return out;
}

// Their draws depend on the picture's size, so a tile is a draw of its own.
const std::set<std::string> kSizeDependentDraws = {"smudge", "watercolour", "noise"};

struct TileCase {
    int width, height;        // picture
    int cx, cy, tileW, tileH;  // tile request
};

void PrintTo(const TileCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " picture, " << c.tileW << "x" << c.tileH << " tile at "
        << c.cx << "," << c.cy;
}

class EffectTileTest : public ::testing::TestWithParam<TileCase> {
protected:
    void SetUp() override { SetFixedRandomizeSeed(12345); }
    void TearDown() override { SetFixedRandomizeSeed(std::nullopt); }
};

TEST_P(EffectTileTest, EveryTileIsTheSameRegionOfTheFullResult) {
    const TileCase& c = GetParam();
    const TNkDIB picture = UnevenPicture(c.width, c.height);
    const TileRect region = TileRegion(picture, c.cx, c.cy, c.tileW, c.tileH);
    for (const EffectEntry& effect : EffectButtons()) {
        if (kSizeDependentDraws.count(effect.id)) continue;
        SCOPED_TRACE(effect.id);
        TNkDIB full = picture;
        effect.run(full);
        const std::optional<int32_t> figure = MeasureFigure(picture, RecipeOf(effect).figure);
        ASSERT_TRUE(figure);
        EXPECT_TRUE(SamePixels(Cut(full, region), EffectTile(picture, effect, region, *figure)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RegionsAtCentreBordersAndCorners, EffectTileTest,
    ::testing::Values(TileCase{200, 150, 100, 75, 160, 120},  // the gallery's size
                      TileCase{200, 150, 101, 74, 37, 29},    // interior, odd offsets
                      TileCase{200, 150, 0, 0, 40, 30},       // top-left corner
                      TileCase{200, 150, 199, 149, 41, 31},   // bottom-right corner
                      TileCase{200, 150, 0, 80, 40, 30},      // left border
                      TileCase{200, 150, 120, 149, 40, 30},   // bottom border
                      TileCase{200, 150, 199, 10, 23, 17},    // right border near the top
                      TileCase{7, 5, 3, 2, 160, 120},         // tiny: the whole picture
                      TileCase{9, 13, 5, 7, 3, 2},            // tiny: one partial cell
                      TileCase{1, 1, 0, 0, 160, 120}));

TEST(TileRegionTest, MovesInsideThePictureAndNeverGrowsPastIt) {
    const TNkDIB picture = TNkDIB::Make24(200, 150);
    struct Case {
        int cx, cy, w, h;
        TileRect expected;
    } cases[] = {
        {100, 75, 160, 120, {20, 15, 160, 120}},
        {0, 0, 160, 120, {0, 0, 160, 120}},
        {199, 149, 160, 120, {40, 30, 160, 120}},
        {50, 60, 400, 300, {0, 0, 200, 150}},
        {150, 100, 41, 31, {130, 85, 41, 31}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TileRegion(picture, c.cx, c.cy, c.w, c.h), c.expected) << c.cx << "," << c.cy;
    }
}

TEST(TileFigureTest, CancelledMeasureGivesNothing) {
    const TNkDIB picture = UnevenPicture(40, 30);
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(MeasureFigure(picture, TileFigure::SketchCut, &cancelled));
    EXPECT_FALSE(MeasureFigure(picture, TileFigure::Print1Mean, &cancelled));
    cancelled = false;
    EXPECT_TRUE(MeasureFigure(picture, TileFigure::Print1Mean, &cancelled));
}

}  // namespace
}  // namespace lumora
