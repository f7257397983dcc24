// SPDX-License-Identifier: MIT
// The picture control: keeps its own copy of the image last handed to it and draws it
// either stretched to its bounds (whole rows and columns dropped or repeated, no
// smoothing) or one image pixel per screen pixel at its top-left.
#pragma once

#include <QImage>
#include <QWidget>

#include "image/dib.h"

namespace lumora::app {

class TPicture : public QWidget {
    Q_OBJECT
public:
    explicit TPicture(QWidget* parent = nullptr);

    // O(1): the copy shares the pixels until either side writes. Nothing is converted
    // here; painting converts only what is on screen.
    void SetPicture(const TNkDIB& image);
    const TNkDIB& Picture() const { return picture_; }

    // AutoSize: take the picture's size now and on every new picture.
    void SetAutoSize(bool on);
    bool AutoSize() const { return autoSize_; }
    // Stretch: draw the picture over the whole bounds.
    void SetStretch(bool on);
    bool Stretch() const { return stretch_; }
    // With Stretch: draw the picture as large as fits with its aspect ratio kept,
    // centred and smoothly scaled, instead of stretched over the bounds.
    void SetKeepAspect(bool on);
    bool KeepAspect() const { return keepAspect_; }

    // The picture pixel under a widget point, clamped into the picture.
    QPoint ImagePoint(QPoint widgetPoint) const;

signals:
    void doubleClicked();
    void mousePressed(Qt::MouseButton button, QPoint at);
    void mouseReleased(Qt::MouseButton button, QPoint at);
    // The context-menu key (a mouse button's menu is the window's to decide).
    void menuKeyPressed(QPoint at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PaintPicture(const QRect& exposed);
    // Image pixels for widget columns/rows [x0, x0 + w) x [y0, y0 + h), through the
    // current mapping, into the top-left of `target` (at least w x h, 32-bit).
    void Render(QImage& target, int x0, int y0, int w, int h) const;
    // Where the picture lands with its aspect ratio kept.
    QRect AspectRect() const;

    TNkDIB picture_;
    QImage scratch_;      // reused drawing buffer, never larger than the visible area
    QImage stretched_;    // the stretched picture at the widget's size, while it is valid
    bool autoSize_ = false;
    bool stretch_ = false;
    bool keepAspect_ = false;
};

}  // namespace lumora::app
