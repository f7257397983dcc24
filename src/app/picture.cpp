// SPDX-License-Identifier: MIT
#include "app/picture.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "app/clipboard.h"
#include "app/trace.h"

namespace lumora::app {

// Draws a bitmap in one of three ways: pixel for pixel at the top-left, stretched over the whole
// widget, or smoothly scaled and centred with its proportions kept. The setters change the picture
// or mode and request a repaint where needed; paintEvent then picks the drawing path through
// PaintPicture. Both stretched modes share one cached image, which is dropped whenever the
// picture, mode or widget size changes. ImagePoint runs the same mapping backwards, from widget
// points to picture pixels.
TPicture::TPicture(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted from the picture; nothing behind it needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPicture::SetPicture(const TNkDIB& image) {
    picture_ = image;
    // Render steps through rows three bytes per pixel, so any other depth or a compressed bitmap
    // is converted in this widget's own copy first.
    if (picture_.BitCount() != 24 || picture_.Compression() != 0) picture_.ConvertTo24();
    // Painting checks the cache by size alone, so a new picture of equal size would otherwise
    // leave the old one on screen.
    stretched_ = QImage();
    if (autoSize_) resize(picture_.Width(), picture_.Height());
    update();
}

void TPicture::SetAutoSize(bool on) {
    autoSize_ = on;
    if (autoSize_) resize(picture_.Width(), picture_.Height());
}

void TPicture::SetStretch(bool on) {
    if (stretch_ == on) return;
    stretch_ = on;
    stretched_ = QImage();
    update();
}

void TPicture::SetKeepAspect(bool on) {
    if (keepAspect_ == on) return;
    keepAspect_ = on;
    // When the proportions match the widget, both modes need the same cache size, so the size
    // check alone would miss this switch.
    stretched_ = QImage();
    update();
}

void TPicture::resizeEvent(QResizeEvent*) { stretched_ = QImage(); }

void TPicture::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }

void TPicture::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(event->button(), event->position().toPoint());
}

void TPicture::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseReleased(event->button(), event->position().toPoint());
}

void TPicture::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted for mouse requests too, so that they do not travel on to the parent widget.
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse) emit menuKeyPressed(event->pos());
}

// A 400x300 picture in a 200x200 widget gives 200x150 at (0, 25). The one-pixel minimum keeps a
// very thin picture from vanishing.
QRect TPicture::AspectRect() const {
    const QSize fitted = QSize(picture_.Width(), picture_.Height()).scaled(size(), Qt::KeepAspectRatio);
    const QSize at = fitted.expandedTo(QSize(1, 1));
    return QRect(QPoint((width() - at.width()) / 2, (height() - at.height()) / 2), at);
}

QPoint TPicture::ImagePoint(QPoint p) const {
    const int64_t w = picture_.Width(), h = picture_.Height();
    QRect shown(0, 0, int(w), int(h));
    if (stretch_) shown = keepAspect_ ? AspectRect() : rect();
    // With a 400-pixel-wide picture shown 200 wide from x = 0, widget x 50 gives column 100.
    // Points in the margins are pulled to the nearest edge by the clamp below.
    const int64_t x = shown.width() > 0 ? int64_t(p.x() - shown.x()) * w / shown.width() : 0;
    const int64_t y = shown.height() > 0 ? int64_t(p.y() - shown.y()) * h / shown.height() : 0;
    return QPoint(int(std::clamp<int64_t>(x, 0, w - 1)), int(std::clamp<int64_t>(y, 0, h - 1)));
}

void TPicture::Render(QImage& target, int x0, int y0, int w, int h) const {
    const int64_t srcW = picture_.Width(), srcH = picture_.Height();
    const int64_t dstW = stretch_ ? std::max(width(), 1) : srcW;
    const int64_t dstH = stretch_ ? std::max(height(), 1) : srcH;
    // Source column of every target column: x * W / w, whole columns dropped or repeated.
    std::vector<int> columns(static_cast<size_t>(w));
    // For 100 source columns over 250 target columns, targets 0 to 2 take column 0 and target 3
    // takes column 1. The product is 64-bit, so large sizes cannot overflow it.
    for (int i = 0; i < w; ++i) columns[size_t(i)] = static_cast<int>((x0 + i) * srcW / dstW);
    for (int j = 0; j < h; ++j) {
        const uint8_t* src = picture_.Row(static_cast<int>((y0 + j) * srcH / dstH));
        auto* dst = reinterpret_cast<uint32_t*>(target.scanLine(j));
        for (int i = 0; i < w; ++i) {
            const uint8_t* p = src + 3 * columns[size_t(i)];
            // Source bytes lie in the order blue, green, red; the target word holds opaque alpha,
            // then red, green, blue.
            dst[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
}

void TPicture::paintEvent(QPaintEvent* event) {
    const double start = NowMs();
    PaintPicture(event->rect());
    Trace("paint %dx%d of a %dx%d picture: %.2f ms", event->rect().width(), event->rect().height(),
          picture_.Width(), picture_.Height(), NowMs() - start);
}

void TPicture::PaintPicture(const QRect& exposed) {
    QPainter painter(this);
    if (stretch_ && keepAspect_) {
        const QRect target = AspectRect();
        if (stretched_.size() != target.size()) {
            stretched_ = ImageView(picture_).scaled(target.size(), Qt::IgnoreAspectRatio,
                                                    Qt::SmoothTransformation);
        }
        painter.drawImage(target.topLeft(), stretched_);
        // The widget is marked opaque, so Qt clears nothing and the margins must be filled here.
        for (const QRect& r : QRegion(exposed) - QRegion(target)) painter.fillRect(r, palette().window());
        return;
    }
    if (stretch_) {
        // The stretched picture is kept until the picture or the size changes, so
        // scrolling other windows over it costs nothing.
        if (stretched_.size() != size() && width() > 0 && height() > 0) {
            stretched_ = QImage(size(), QImage::Format_RGB32);
            Render(stretched_, 0, 0, width(), height());
        }
        painter.drawImage(exposed, stretched_, exposed);
        return;
    }
    const QRect area = exposed & QRect(0, 0, picture_.Width(), picture_.Height());
    if (!area.isEmpty()) {
        // Each dimension only grows: 100x50 followed by 60x80 gives 100x80.
        if (scratch_.width() < area.width() || scratch_.height() < area.height()) {
            scratch_ = QImage(std::max(area.width(), scratch_.width()),
                              std::max(area.height(), scratch_.height()), QImage::Format_RGB32);
        }
        Render(scratch_, area.x(), area.y(), area.width(), area.height());
        // The buffer may be larger than this area and hold older pixels, so just the part rendered
        // now is copied.
        painter.drawImage(area.topLeft(), scratch_, QRect(QPoint(0, 0), area.size()));
    }
    // Outside the picture (a widget larger than an actual-size picture) stays button face.
    const QRegion rest = QRegion(exposed) - QRegion(area);
    for (const QRect& r : rest) painter.fillRect(r, palette().window());
}

}  // namespace lumora::app
