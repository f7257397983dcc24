// SPDX-License-Identifier: MIT
// Small controls of the window: the bevelled panel and the clickable label.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>

namespace lumora::app {

// A panel with an outer and an inner one-pixel bevel, each none, raised or lowered.
class TPanel : public QFrame {
    Q_OBJECT
public:
    enum class Bevel { None, Raised, Lowered };
    TPanel(Bevel outer, Bevel inner, QWidget* parent = nullptr);
    // Fills the panel with `colour` instead of the button face.
    void SetColour(const QColor& colour);
    Bevel Outer() const { return outer_; }
    Bevel Inner() const { return inner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel outer_;
    Bevel inner_;
};

// A label that reports a click (press and release on it).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lumora::app
