// SPDX-License-Identifier: MIT
// Where the gallery window goes and how big it is: plain geometry, so the rules can be
// checked for any screen without one. Rectangles are in global screen pixels; a
// "frame" includes the title bar and borders, `decoration` is what they add around the
// client area.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace lumora::app {

// The tiles' grid: fixed-size tiles in as many columns as the width allows.
struct GalleryGrid {
    QSize tile;         // one tile with its caption
    int spacing = 0;    // between tiles
    int margin = 0;     // around them all
    int count = 0;      // tiles
    int scrollBar = 0;  // width of the vertical scroll bar
    int maxColumns = 1; // the widest the window opens; wider only when the user makes it so

    // The most whole columns `width` holds, at least one and at most every tile.
    int ColumnsFor(int width) const;
    // The grid's size with every tile laid out in `columns` columns.
    QSize Size(int columns) const;
    // The whole rows a client area `height` high shows, before scrolling.
    int RowsShown(int height) const;
    // The client size for `columns` columns: every row where `maxHeight` allows, else
    // `maxHeight` with room for the scroll bar beside the tiles.
    QSize ClientSize(int columns, int maxHeight) const;
};

// The gallery's frame inside the screen's available area `available`. Beside the main
// window's frame `mainFrame` (right, left, below or above) wherever at least one tile
// fits there, taking the side that shows the most tiles before scrolling, in at most
// `grid.maxColumns` columns; where no side
// has room, one column as high as the screen allows, where it covers the least of the
// main window. Never past the edges of `available`.
QRect PlaceGallery(const GalleryGrid& grid, const QRect& available, const QRect& mainFrame,
                   const QMargins& decoration);

// A remembered frame, checked against the screens' available areas as they are now:
// null when it lies on none of them; otherwise kept on the one it overlaps most, made
// no larger than that area (nor smaller than `minimum`, where the area allows) and
// moved wholly inside it.
QRect RestoreGalleryFrame(const QRect& remembered, const QList<QRect>& availableAreas,
                          const QSize& minimum);

}  // namespace lumora::app
