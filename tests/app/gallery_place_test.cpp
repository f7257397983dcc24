// SPDX-License-Identifier: MIT
// Where the gallery opens, as plain geometry: screens of several sizes, the main window
// in the middle, at an edge, filling the width or larger than the screen.
#include <gtest/gtest.h>

#include <QDebug>

#include "app/gallery_place.h"

namespace lumora::app {
namespace {

// The gallery's own measures: 168 x 144 tiles, 36 of them, a 14-pixel scroll bar.
GalleryGrid Tiles() {
    GalleryGrid grid;
    grid.tile = QSize(168, 144);
    grid.spacing = 2;
    grid.margin = 4;
    grid.count = 36;
    grid.scrollBar = 14;
    grid.maxColumns = 6;
    return grid;
}

std::string Show(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// The main window as the program opens it: centred in the available area.
QRect Centred(const QRect& available, QSize size) {
    return QRect(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                              (available.height() - size.height()) / 2),
                 size);
}

TEST(GalleryPlace, GridSizes) {
    const GalleryGrid grid = Tiles();
    EXPECT_EQ(grid.Size(6), QSize(1026, 882));  // 6 rows
    EXPECT_EQ(grid.Size(5), QSize(856, 1174));  // 8 rows, the last partly filled
    EXPECT_EQ(grid.ColumnsFor(1026), 6);
    EXPECT_EQ(grid.ColumnsFor(1025), 5);
    EXPECT_EQ(grid.ColumnsFor(10), 1);
    EXPECT_EQ(grid.ColumnsFor(100000), 36);
    EXPECT_EQ(grid.RowsShown(147), 0);
    EXPECT_EQ(grid.RowsShown(148), 1);
    EXPECT_EQ(grid.ClientSize(6, 882), QSize(1026, 882));
    EXPECT_EQ(grid.ClientSize(6, 881), QSize(1040, 881));
}

TEST(GalleryPlace, BesideTheWindowWhereThereIsRoomElseCoveringLeast) {
    const QSize window(576, 432);
    const QMargins none;
    const QMargins framed(4, 30, 4, 4);  // a title bar and thin borders
    const QRect panelTop(0, 28, 1366, 740);  // a desktop panel along the top
    struct Case {
        const char* name;
        QRect available, mainFrame;
        QMargins decoration;
        QRect expected;
    };
    const Case cases[] = {
        // Beside, on the right: the columns the strip holds, as high as the screen, with
        // the scroll bar since not every row fits.
        {"1920x1080", {0, 0, 1920, 1080}, Centred({0, 0, 1920, 1080}, window), none, {1248, 0, 530, 1080}},
        {"1600x1000", {0, 0, 1600, 1000}, Centred({0, 0, 1600, 1000}, window), none, {1088, 0, 360, 1000}},
        {"1366x768", {0, 0, 1366, 768}, Centred({0, 0, 1366, 768}, window), none, {971, 0, 360, 768}},
        {"1366x768 with frames and a panel", panelTop, Centred(panelTop, window.grownBy(framed)), framed,
         {975, 28, 368, 740}},
        {"1024x600: one column still fits", {0, 0, 1024, 600}, Centred({0, 0, 1024, 600}, window), none,
         {800, 0, 190, 600}},
        // The main window at the right edge: on its left, as many columns as fit.
        {"window at the right edge", {0, 0, 1366, 768}, {790, 100, 576, 432}, none, {90, 0, 700, 768}},
        // The main window across the top: below it, six columns of whole rows.
        {"window across the top", {0, 0, 1366, 768}, {0, 0, 1366, 400}, none, {0, 400, 1040, 368}},
        // A second screen to the right: its own coordinates.
        {"second screen", {1366, 0, 1920, 1080}, Centred({1366, 0, 1920, 1080}, window), none,
         {2614, 0, 530, 1080}},
        // No room on any side: one column at the screen's left edge, over the picture
        // rather than the buttons.
        {"800x600", {0, 0, 800, 600}, Centred({0, 0, 800, 600}, window), none, {0, 0, 190, 600}},
        {"window larger than the screen", {0, 0, 800, 600}, {-50, -20, 900, 700}, none, {0, 0, 190, 600}},
        {"320x240", {0, 0, 320, 240}, Centred({0, 0, 320, 240}, window), none, {0, 0, 190, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect place = PlaceGallery(Tiles(), c.available, c.mainFrame, c.decoration);
        EXPECT_EQ(Show(place), Show(c.expected));
        EXPECT_TRUE(c.available.contains(place)) << Show(place);
    }
}

TEST(GalleryPlace, ARememberedPlaceIsKeptOnlyOnAScreen) {
    const QRect laptop(0, 0, 1366, 768), monitor(1366, 0, 1920, 1080);
    const QSize minimum(190, 148);
    struct Case {
        const char* name;
        QRect remembered;
        QList<QRect> screens;
        QRect expected;  // null: placed afresh
    };
    const Case cases[] = {
        {"on the screen", {100, 100, 400, 500}, {laptop}, {100, 100, 400, 500}},
        {"on the second screen", {1500, 100, 530, 900}, {laptop, monitor}, {1500, 100, 530, 900}},
        {"the second screen is gone", {1500, 100, 530, 900}, {laptop}, {}},
        {"past the right and bottom edges", {1200, 600, 400, 500}, {laptop}, {966, 268, 400, 500}},
        {"above and left of the screen", {-100, -50, 400, 500}, {laptop}, {0, 0, 400, 500}},
        {"larger than the screen", {0, 0, 2000, 1200}, {laptop}, {0, 0, 1366, 768}},
        {"across two screens: the one it covers most", {1200, 100, 400, 500}, {laptop, monitor},
         {1366, 100, 400, 500}},
        {"smaller than the gallery can be", {10, 10, 50, 50}, {laptop}, {10, 10, 190, 148}},
        {"nothing remembered", {}, {laptop}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect restored = RestoreGalleryFrame(c.remembered, c.screens, minimum);
        EXPECT_EQ(Show(restored), Show(c.expected));
    }
}

}  // namespace
}  // namespace lumora::app
