// SPDX-License-Identifier: MIT
#include "app/widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace lumora::app {

// Draws one-pixel bevels on a palette-filled panel and turns a left-button release inside a label
// into clicked(). The margins take one pixel per bevel that is not None: Raised with None gives 1.
TPanel::TPanel(Bevel outer, Bevel inner, QWidget* parent)
    : QFrame(parent), outer_(outer), inner_(inner) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    const int border = (outer_ != Bevel::None) + (inner_ != Bevel::None);
    setContentsMargins(border, border, border, border);
}

void TPanel::SetColour(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect ring = rect();
    for (const Bevel bevel : {outer_, inner_}) {
        if (bevel == Bevel::None) continue;
        // Light on top and left for raised, on bottom and right for lowered.
        qDrawShadePanel(&painter, ring, palette(), bevel == Bevel::Lowered, 1);
        // The next bevel nests inside this one; a None outer bevel leaves the inner at the edge.
        ring.adjust(1, 1, -1, -1);
    }
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The pressed label keeps the mouse grab, so releases outside it arrive here too.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace lumora::app
