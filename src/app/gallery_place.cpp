// SPDX-License-Identifier: MIT
#include "app/gallery_place.h"

#include <algorithm>
#include <limits>

namespace lumora::app {
namespace {

// `value` moved into lo..hi; lo wins when the range is empty.
int Clamp(int value, int lo, int hi) { return std::max(lo, std::min(value, hi)); }

// The product is taken in long long, since an area counted in pixels can outgrow int. Rectangles
// that only touch or lie apart give 0.
long long Overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

}  // namespace

int GalleryGrid::ColumnsFor(int width) const {
    // Each column but the last brings a gap, so one extra spacing is added before dividing by tile
    // plus spacing. With tiles 168 wide, spacing 2 and margin 4, a width of 1026 gives 1020 / 170
    // = 6 columns, while 1025 gives 5.
    const int columns = (width - 2 * margin + spacing) / (tile.width() + spacing);
    // std::clamp needs its upper bound no lower than its lower one, hence max(count, 1) for an
    // empty grid. A width too small for one tile still gives 1, so callers can divide by the
    // result.
    return std::clamp(columns, 1, std::max(count, 1));
}

QSize GalleryGrid::Size(int columns) const {
    // Rounds up, so a partly filled last row counts: 36 tiles in 5 columns give 40 / 5 = 8 rows.
    // `columns` must be at least 1.
    const int rows = (count + columns - 1) / columns;
    return {2 * margin + columns * tile.width() + (columns - 1) * spacing,
            2 * margin + rows * tile.height() + (rows - 1) * spacing};
}

int GalleryGrid::RowsShown(int height) const {
    // Only the top margin is taken off, because the last row is wholly visible without the margin
    // under it. With tiles 144 high, spacing 2 and margin 4, a height of 700 gives 698 / 146 = 4
    // rows.
    return std::max(0, (height - margin + spacing) / (tile.height() + spacing));
}

QSize GalleryGrid::ClientSize(int columns, int maxHeight) const {
    const QSize all = Size(columns);
    if (all.height() <= maxHeight) return all;
    return {all.width() + scrollBar, maxHeight};
}

QRect PlaceGallery(const GalleryGrid& grid, const QRect& available, const QRect& mainFrame,
                   const QMargins& decoration) {
    const QRect& a = available;
    const QRect& m = mainFrame;
    const int extraWidth = decoration.left() + decoration.right();
    const int extraHeight = decoration.top() + decoration.bottom();

    // Beside the main window: each side gets the most columns that fit its strip of the
    // screen; the side that shows the most tiles before scrolling wins, the first of
    // equals in this order.
    enum class Side { Right, Left, Below, Above };
    QRect best;
    int bestShown = 0;
    for (const Side side : {Side::Right, Side::Left, Side::Below, Side::Above}) {
        QRect strip = a;
        switch (side) {
            // QRect::right() is the last column inside the rectangle, so the free strip starts one
            // further on. The max keeps it on the screen when the main window hangs over the edge.
            case Side::Right: strip.setLeft(std::max(a.left(), m.right() + 1)); break;
            case Side::Left: strip.setRight(std::min(a.right(), m.left() - 1)); break;
            case Side::Below: strip.setTop(std::max(a.top(), m.bottom() + 1)); break;
            case Side::Above: strip.setBottom(std::min(a.bottom(), m.top() - 1)); break;
        }
        if (strip.isEmpty()) continue;
        const int clientWidth = strip.width() - extraWidth;
        const int clientHeight = strip.height() - extraHeight;
        // Starts at the most columns and steps down only while the scroll bar does not fit; the
        // first count that fits ends the loop. ColumnsFor never returns less than 1, so a strip
        // too narrow for one tile is rejected by the width test inside.
        for (int columns = std::min(grid.ColumnsFor(clientWidth), grid.maxColumns); columns >= 1; --columns) {
            const QSize client = grid.ClientSize(columns, clientHeight);
            if (client.width() > clientWidth) continue;  // no room left for the scroll bar
            const int shown = std::min(grid.count, columns * grid.RowsShown(client.height()));
            if (shown > bestShown) {
                bestShown = shown;
                const QSize frame = client.grownBy(decoration);
                // Lines the frame up with the main window, then shifts it only as far as the strip
                // demands. In a strip from 0 to 1079, a frame 912 high beside a window at top 300
                // lands at 1080 - 912 = 168.
                const int besideX = Clamp(m.left(), strip.left(), strip.right() + 1 - frame.width());
                const int besideY = Clamp(m.top(), strip.top(), strip.bottom() + 1 - frame.height());
                QPoint at;
                switch (side) {
                    case Side::Right: at = {strip.left(), besideY}; break;
                    case Side::Left: at = {strip.right() + 1 - frame.width(), besideY}; break;
                    case Side::Below: at = {besideX, strip.top()}; break;
                    case Side::Above: at = {besideX, strip.bottom() + 1 - frame.height()}; break;
                }
                best = QRect(at, frame);
            }
            break;
        }
    }
    if (bestShown > 0) return best;

    // No room beside it: one column as high as the screen allows, where it hides the
    // least of the main window. The screen's left edge comes first among equals, so the
    // tool panel on the main window's right stays in view.
    const QSize client = grid.ClientSize(1, a.height() - extraHeight)
                             .boundedTo(QSize(a.width() - extraWidth, a.height() - extraHeight))
                             .expandedTo(QSize(0, 0));
    const QSize frame = client.grownBy(decoration);
    const int xs[] = {a.left(), m.left() - frame.width(), m.right() + 1, a.right() + 1 - frame.width()};
    const int ys[] = {m.top(), a.top(), a.bottom() + 1 - frame.height(), m.bottom() + 1, m.top() - frame.height()};
    // Starting at the maximum makes the first candidate always count, so `best` is set when the
    // loops end. Later candidates must cover strictly less to replace it.
    long long leastCovered = std::numeric_limits<long long>::max();
    for (const int x : xs) {
        for (const int y : ys) {
            const QRect place(QPoint(Clamp(x, a.left(), a.right() + 1 - frame.width()),
                                     Clamp(y, a.top(), a.bottom() + 1 - frame.height())),
                              frame);
            const long long covered = Overlap(place, m);
            if (covered < leastCovered) {
                leastCovered = covered;
                best = place;
            }
        }
    }
    return best;
}

QRect RestoreGalleryFrame(const QRect& remembered, const QList<QRect>& availableAreas,
                          const QSize& minimum) {
    // A setting that was never stored arrives as a null rectangle, and the null result tells the
    // caller to work out a fresh place.
    if (!remembered.isValid()) return {};
    const QRect* home = nullptr;
    long long most = 0;
    for (const QRect& area : availableAreas) {
        const long long overlap = Overlap(remembered, area);
        if (overlap > most) {
            most = overlap;
            home = &area;
        }
    }
    if (!home) return {};
    // The screen's size is applied last, so it wins over `minimum` where the two conflict. The
    // clamps below then have a range that is never empty.
    const QSize size = remembered.size().expandedTo(minimum).boundedTo(home->size());
    return QRect(QPoint(Clamp(remembered.left(), home->left(), home->right() + 1 - size.width()),
                        Clamp(remembered.top(), home->top(), home->bottom() + 1 - size.height())),
                 size);
}

}  // namespace lumora::app
