// SPDX-License-Identifier: MIT
#include "app/gallery.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <array>
#include <atomic>

#include "app/clipboard.h"
#include "app/trace.h"
#include "effects/effect_table.h"
#include "effects/tile.h"
#include "ui_text.h"

namespace lumora::app {

// One tile: the effect's pixels at actual size over its caption; a click chooses it.
class TTile : public QWidget {
    Q_OBJECT
public:
    TTile(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
        setFixedSize(TGallery::kTileWidth + 2 * kPad, TGallery::kTileHeight + 2 * kPad + kCaption);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromStdString(ui::TileHint(caption.toStdString())));
    }
    void SetImage(const QImage& image, bool done) {
        image_ = image;
        done_ = done;
        update();
    }
    const QImage& Image() const { return image_; }
    bool Done() const { return done_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area(kPad, kPad, TGallery::kTileWidth, TGallery::kTileHeight);
        painter.fillRect(area, palette().dark());
        if (!image_.isNull()) {
            const QPoint at = area.topLeft() + QPoint((area.width() - image_.width()) / 2,
                                                      (area.height() - image_.height()) / 2);
            painter.drawImage(at, image_);
        } else {
            painter.drawText(area, Qt::AlignCenter, done_ ? QStringLiteral("×") : QStringLiteral("…"));
        }
        painter.drawText(QRect(0, area.bottom() + 1, width(), kCaption + kPad), Qt::AlignCenter, caption_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    }

private:
    static constexpr int kPad = 4;
    static constexpr int kCaption = 16;
    QString caption_;
    QImage image_;
    bool done_ = false;
};

// The work for one picture and centre. Workers hold it; a new picture or a close sets
// `cancelled`, and results of an old batch are dropped on arrival.
struct TGallery::Batch {
    TNkDIB picture;
    TileRect region;
    std::atomic<bool> cancelled{false};
    double started = 0;
};

namespace {

QImage TileToImage(const TNkDIB& tile) { return ImageView(tile).copy(); }

}  // namespace

TGallery::TGallery(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Gallery"));
    setWindowTitle(QString::fromUtf8(ui::kGalleryTitle));
    // Figures of the whole picture on one thread, the small tiles on the other.
    pool_.setMaxThreadCount(2);

    // The tiles flow into as many columns as the width holds and scroll up and down.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("GalleryScroll"));
    scroll_->setFrameStyle(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_ = new QWidget;
    const auto effects = EffectButtons();
    for (size_t i = 0; i < effects.size(); ++i) {
        auto* tile = new TTile(QString::fromUtf8(effects[i].caption), grid_);
        tile->setObjectName(QString::fromLatin1(effects[i].id));
        connect(tile, &TTile::clicked, this, [this, i] { emit effectChosen(int(i)); });
        tiles_.push_back(tile);
    }
    scroll_->setWidget(grid_);
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    const GalleryGrid grid = Grid();
    setMinimumSize(grid.ClientSize(1, grid.Size(1).height()).width(),
                   grid.tile.height() + 2 * grid.margin);
    resize(grid.ClientSize(kColumns, 700));
    Arrange();
}

GalleryGrid TGallery::Grid() const {
    GalleryGrid grid;
    grid.tile = tiles_.front()->size();
    grid.spacing = kSpacing;
    grid.margin = kMargin;
    grid.count = TileCount();
    grid.scrollBar = scroll_->verticalScrollBar()->sizeHint().width();
    grid.maxColumns = kColumns;
    return grid;
}

void TGallery::Arrange() {
    const GalleryGrid grid = Grid();
    const QSize area = scroll_->size();
    int columns = grid.ColumnsFor(area.width());
    // Rows that do not all fit bring the scroll bar, which takes its strip of the width.
    if (grid.Size(columns).height() > area.height()) columns = grid.ColumnsFor(area.width() - grid.scrollBar);
    for (size_t i = 0; i < tiles_.size(); ++i) {
        const int row = int(i) / columns, column = int(i) % columns;
        tiles_[i]->move(grid.margin + column * (grid.tile.width() + grid.spacing),
                        grid.margin + row * (grid.tile.height() + grid.spacing));
    }
    grid_->resize(grid.Size(columns));
}

void TGallery::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

TGallery::~TGallery() {
    Cancel();
    pool_.waitForDone();
}

int TGallery::TilesDone() const {
    int done = 0;
    for (const TTile* tile : tiles_) done += tile->Done() ? 1 : 0;
    return done;
}

QImage TGallery::TileImage(int index) const { return tiles_[size_t(index)]->Image(); }

void TGallery::Cancel() {
    if (batch_) batch_->cancelled = true;
    pool_.clear();
}

namespace {
bool IsBeforeKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Backslash || event->key() == Qt::Key_yen;
}
}  // namespace

// Key events stop at a window, so the before view's key is passed on from here.
void TGallery::keyPressEvent(QKeyEvent* event) {
    if (!IsBeforeKey(event)) return QWidget::keyPressEvent(event);
    if (!event->isAutoRepeat()) emit beforeKey(true);
}

void TGallery::keyReleaseEvent(QKeyEvent* event) {
    if (!IsBeforeKey(event)) return QWidget::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) emit beforeKey(false);
}

void TGallery::closeEvent(QCloseEvent* event) {
    Cancel();
    started_ = false;  // opening again starts afresh
    QWidget::closeEvent(event);
}

void TGallery::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is hidden by the window system; its place is still the old one.
    if (!event->spontaneous()) emit hidden();
}

void TGallery::SetPicture(const TNkDIB& picture, QPoint centre) {
    if (started_ && picture.SharesStorageWith(picture_) && picture.Width() == picture_.Width() &&
        picture.Height() == picture_.Height() && centre == centre_) {
        return;
    }
    Cancel();
    started_ = true;
    picture_ = picture;
    centre_ = centre;
    for (TTile* tile : tiles_) tile->SetImage(QImage(), false);

    auto batch = std::make_shared<Batch>();
    batch->picture = picture;
    batch->region = TileRegion(picture, centre.x(), centre.y(), kTileWidth, kTileHeight);
    batch->started = NowMs();
    batch_ = batch;

    const auto effects = EffectButtons();
    // A tile of one effect; a failure (out of memory) leaves a marked, empty tile.
    auto tileTask = [this, batch](int index, std::optional<int32_t> figure) {
        if (batch->cancelled) return;
        QImage image;
        try {
            if (figure) {
                image = TileToImage(EffectTile(batch->picture, EffectButtons()[size_t(index)],
                                               batch->region, *figure));
            }
        } catch (...) {
        }
        if (batch->cancelled) return;
        QMetaObject::invokeMethod(this, [this, batch, index, image] { Deliver(batch, index, image); },
                                  Qt::QueuedConnection);
    };

    // Whole-picture figures cost a pass over the picture each: measured once per
    // picture, cheapest first, each followed at once by the tiles that need it.
    std::vector<int> needFigure;
    for (size_t i = 0; i < effects.size(); ++i) {
        if (RecipeOf(effects[i]).figure != TileFigure::None) needFigure.push_back(int(i));
    }
    auto figureTask = [batch, tileTask, needFigure] {
        for (int index : needFigure) {
            if (batch->cancelled) return;
            std::optional<int32_t> figure;
            try {
                figure = MeasureFigure(batch->picture, RecipeOf(EffectButtons()[size_t(index)]).figure,
                                       &batch->cancelled);
            } catch (...) {
                figure = std::nullopt;
            }
            tileTask(index, figure);
        }
    };
    // The first few small tiles go ahead of the figures' full passes, so something shows
    // at once; the rest follow in button order on the other thread.
    constexpr int kAhead = 4;
    int queued = 0;
    for (size_t i = 0; i < effects.size(); ++i) {
        if (RecipeOf(effects[i]).figure != TileFigure::None) continue;
        if (queued++ == kAhead) pool_.start(figureTask);
        pool_.start([tileTask, i] { tileTask(int(i), 0); });
    }
}

void TGallery::Deliver(const std::shared_ptr<Batch>& batch, int index, const QImage& image) {
    if (batch != batch_ || batch->cancelled) return;
    const bool first = TilesDone() == 0;
    tiles_[size_t(index)]->SetImage(image, true);
    if (first) Trace("gallery: first tile %.1f ms", NowMs() - batch->started);
    if (TilesDone() == TileCount()) {
        Trace("gallery: all %d tiles %.1f ms (%dx%d)", TileCount(), NowMs() - batch->started,
              batch->picture.Width(), batch->picture.Height());
        emit allTilesDone();
    }
}

}  // namespace lumora::app

#include "gallery.moc"
