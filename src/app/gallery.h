// SPDX-License-Identifier: MIT
// The gallery: a second window with one tile per effect button, each showing what the
// button would do to a region of the current picture at actual size. Tiles are
// computed on worker threads and appear as they finish.
#pragma once

#include <QImage>
#include <QPoint>
#include <QThreadPool>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/gallery_place.h"
#include "image/dib.h"

class QScrollArea;

namespace lumora::app {

class TTile;

class TGallery : public QWidget {
    Q_OBJECT
public:
    explicit TGallery(QWidget* parent = nullptr);
    ~TGallery() override;

    // Drops the tiles of the picture before and starts computing this one's around
    // the image point `centre`. The same picture and centre again change nothing.
    void SetPicture(const TNkDIB& picture, QPoint centre);
    // Stops every tile in progress; finished tiles stay.
    void Cancel();

    int TileCount() const { return static_cast<int>(tiles_.size()); }
    int TilesDone() const;
    // The tile's pixels; null until it is done.
    QImage TileImage(int index) const;

    // The tiles' grid as laid out here, for placing the window.
    GalleryGrid Grid() const;
    // The most columns the gallery opens with; the user may widen it further.
    static constexpr int kColumns = 6;

    // The tile size in picture pixels.
    static constexpr int kTileWidth = 160;
    static constexpr int kTileHeight = 120;

signals:
    // The user clicked the tile of EffectButtons()[index].
    void effectChosen(int index);
    // Every tile of the current picture is done.
    void allTilesDone();
    // The window was closed or hidden; its place is worth keeping.
    void hidden();
    // The before-view key (backslash or yen) went down or up in this window; the main
    // window shows the picture from before its last effect while it is held.
    void beforeKey(bool held);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    struct Batch;
    void Deliver(const std::shared_ptr<Batch>& batch, int index, const QImage& image);
    // Puts the tiles in as many columns as the width holds.
    void Arrange();

    static constexpr int kSpacing = 2;
    static constexpr int kMargin = 4;

    std::vector<TTile*> tiles_;
    std::shared_ptr<Batch> batch_;
    TNkDIB picture_;
    QPoint centre_;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    bool started_ = false;
    QThreadPool pool_;
};

}  // namespace lumora::app
