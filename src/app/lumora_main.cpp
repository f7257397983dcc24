// SPDX-License-Identifier: MIT
#include "app/lumora_main.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>

#include "app/app_text.h"
#include "app/clipboard.h"
#include "app/dialogs.h"
#include "app/gallery.h"
#include "app/picture.h"
#include "app/trace.h"
#include "app/widgets.h"
#include "effects/effect_table.h"
#include "effects/tile.h"
#include "image/imagefile.h"

namespace lumora::app {
namespace {

// The button columns fit this width: the rightmost starts at 152 and is 73 wide, so it ends at
// 225, inside panel2_ at kPanelWidth - 2 = 232.
constexpr int kPanelWidth = 234;
constexpr int kPanelMinHeight = 432;
constexpr int kFooterHeight = 59;
constexpr int kMargin = 8;  // around the picture, on every side

// Busy cursor and disabled sender for the length of a command; both come back also
// when the command throws.
class BusyFrame {
public:
    // Qt keeps override cursors on a stack, so each frame must pop exactly the one it pushed. The
    // sender may be null and is not owned.
    explicit BusyFrame(QAbstractButton* sender) : sender_(sender) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (sender_) sender_->setEnabled(false);
    }
    ~BusyFrame() {
        // Enables the sender without regard to its earlier state, so the frame suits buttons that
        // were enabled when the command began.
        if (sender_) sender_->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    // A copy would pop the cursor stack a second time.
    BusyFrame(const BusyFrame&) = delete;
    BusyFrame& operator=(const BusyFrame&) = delete;

private:
    QAbstractButton* sender_;
};

// The first local file among the dropped URLs; everything after it is ignored.
std::optional<QString> FirstLocalFile(const QMimeData* data) {
    // The drag handlers use an empty result as their refusal, so missing data and data without
    // URLs both end here.
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return std::nullopt;
}

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QFont WindowFont() {
    QFont font;
    // The Windows face first where it exists, then the IPA face the set-up installs and
    // the other Japanese faces the package accepts in its place, so no caption falls
    // back to empty boxes.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
    // A size in pixels, not points, keeps the text in step with the fixed pixel coordinates of the
    // buttons and labels whatever the screen's resolution.
    font.setPixelSize(12);
    return font;
}

const QString kKeepAspectKey = QStringLiteral("view/keepAspectRatio");
// The gallery's frame (place and size) as last left.
const QString kGalleryKey = QStringLiteral("gallery/geometry");

// A fresh object for each access; the same two names lead them all to the same store, and
// QSettings writes pending changes when it is destroyed.
QSettings Settings() { return QSettings(QStringLiteral("lumora"), QStringLiteral("lumora")); }

}  // namespace

// BuildLayout has to come before BuildShortcutsAndMenu, which already applies the stored aspect
// setting to image1_. The starting picture follows once the widgets exist to show it.
TMain::TMain(std::unique_ptr<DialogProvider> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
    if (!dialogs_) dialogs_ = std::make_unique<QtDialogProvider>();
    setObjectName(QStringLiteral("Main"));
    setFont(WindowFont());
    BuildLayout();
    BuildShortcutsAndMenu();
    RaiseImageAllocationLimit();
    // The real clipboard and clock are only defaults; SetClipboardSource replaces both.
    clipboard_ = SystemClipboard;
    clock_ = NowMs;
    // Keys reach the window (the buttons take no focus) for the before view.
    setFocusPolicy(Qt::StrongFocus);

    // FormCreate: one black 24-bit pixel, shown stretched; the snapshot is a copy of it.
    currentDIB_.SetWidth(1);
    // With a 1 by 1 picture in place, the views, undo and GalleryCentre have something to work on
    // before any file is opened.
    currentDIB_.SetHeight(1);
    currentDIB_.ConvertTo24();
    image1_->SetPicture(currentDIB_);
    undoDIB_ = currentDIB_;
    setAcceptDrops(true);
    fitMode_ = true;
    // AutoSize off, Stretch on and fitMode_ true belong together; Image1DblClick switches all
    // three at once and must stay in step with this.
    image1_->SetAutoSize(false);
    image1_->SetStretch(true);
    FitSteps();
    setWindowTitle(kWindowTitle);
}

// The gallery is a child widget and is deleted by the base destructor after this body, so its
// frame can still be read here.
TMain::~TMain() {
    // Quitting leaves the gallery open; its place is kept as closing it would.
    if (gallery_ && gallery_->isVisible()) RememberGallery();
}

QPushButton* TMain::MakeButton(QWidget* parent, const char* name, const QString& caption,
                               int left, int top, int width, int height) {
    auto* button = new QPushButton(caption, parent);
    // RunGalleryChoice finds a button by this name, so it has to equal the `button` field of the
    // effect's table entry and be unique within the window.
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setGeometry(left, top, width, height);
    return button;
}

void TMain::BuildLayout() {
    resize(kClientWidth, kClientHeight);

    scrollBox1_ = new QScrollArea(this);
    scrollBox1_->setObjectName(QStringLiteral("ScrollBox1"));
    scrollBox1_->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    scrollBox1_->setBackgroundRole(QPalette::Window);
    // FitSteps and SyncCanvas set the canvas size themselves; a resizable widget would have the
    // scroll area override them.
    scrollBox1_->setWidgetResizable(false);
    scrollBox1_->setFocusPolicy(Qt::NoFocus);
    canvas_ = new QWidget;
    canvas_->setBackgroundRole(QPalette::Window);
    image1_ = new TPicture(canvas_);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setGeometry(kMargin, kMargin, 320, 240);
    image1_->setToolTip(QString::fromUtf8(ui::kPictureHint));
    connect(image1_, &TPicture::doubleClicked, this, &TMain::Image1DblClick);
    connect(image1_, &TPicture::mousePressed, this, &TMain::PicturePressed);
    connect(image1_, &TPicture::mouseReleased, this, &TMain::PictureReleased);
    // pictureMenu_ is created later, in BuildShortcutsAndMenu. The lambda reads the member when
    // the signal comes, not now.
    connect(image1_, &TPicture::menuKeyPressed, this,
            [this](QPoint at) { pictureMenu_->popup(image1_->mapToGlobal(at)); });
    // The scroll area takes ownership of canvas_, which was made without a parent.
    scrollBox1_->setWidget(canvas_);

    panel1_ = new TPanel(TPanel::Bevel::None, TPanel::Bevel::Raised, this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    panel2_ = new TPanel(TPanel::Bevel::None, TPanel::Bevel::Raised, panel1_);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    panel3_ = new TPanel(TPanel::Bevel::Raised, TPanel::Bevel::Lowered, panel1_);
    panel3_->setObjectName(QStringLiteral("Panel3"));
    panel3_->SetColour(QColor(255, 255, 128));

    // Command buttons.
    const auto caption = [](const char* text) { return QString::fromUtf8(text); };
    QPushButton* copy = MakeButton(panel2_, "SpeedButton01", caption(ui::kCopyCaption), 8, 8, 73, 22);
    QPushButton* paste = MakeButton(panel2_, "SpeedButton02", caption(ui::kPasteCaption), 80, 8, 73, 22);
    QPushButton* save = MakeButton(panel2_, "SpeedButton03", caption(ui::kSaveCaption), 8, 32, 73, 22);
    speedButton00_ = MakeButton(panel2_, "SpeedButton00", caption(ui::kUndoCaption), 152, 8, 73, 46);
    // The enabled state of this button is the record of whether undo is possible: Ctrl+Z and
    // ShowBefore both ask it, and loading, pasting and undoing switch it off.
    speedButton00_->setEnabled(false);
    connect(copy, &QPushButton::clicked, this, &TMain::SpeedButton01Click);
    connect(paste, &QPushButton::clicked, this, &TMain::SpeedButton02Click);
    connect(save, &QPushButton::clicked, this, &TMain::SpeedButton03Click);
    connect(speedButton00_, &QPushButton::clicked, this, &TMain::SpeedButton00Click);
    if (const EffectEntry* shrink = FindEffect("shrink")) {
        QPushButton* b = MakeButton(panel2_, shrink->button, QString::fromUtf8(shrink->caption),
                                    shrink->left, shrink->top, 73, 22);
        // Copied so that the lambda holds the step itself. The button goes along as sender, which
        // lets BusyFrame disable it during the run.
        const RunStep step = shrink->run;
        connect(b, &QPushButton::clicked, this, [this, b, step] { RunEffect(b, step); });
    }

    // The 36 effect buttons, straight from the effect table.
    for (const EffectEntry& effect : EffectButtons()) {
        QPushButton* b = MakeButton(panel1_, effect.button, QString::fromUtf8(effect.caption),
                                    effect.left, effect.top, 73, 22);
        const RunStep step = effect.run;
        connect(b, &QPushButton::clicked, this, [this, b, step] { RunEffect(b, step); });
    }

    // Footer.
    struct LabelLayout {
        const char* name;
        QString text;
        int left, top, width;
    };
    const LabelLayout labels[] = {
        {"Label1", QString::fromUtf8(ui::kProductLabel), 8, 8, 152},
        {"Label2", kAttribution, 48, 24, 145},
        {"Label4", QString::fromUtf8(ui::kContactLabel), 8, 40, 124},
    };
    for (const LabelLayout& layout : labels) {
        auto* label = new QLabel(layout.text, panel3_);
        label->setObjectName(QString::fromLatin1(layout.name));
        // The listed width is a minimum: a face that draws the text wider gets the room it asks
        // for, so nothing is cut off.
        label->setGeometry(layout.left, layout.top, std::max(layout.width, label->sizeHint().width()), 12);
    }
    auto* label3 = new TClickLabel(kContactAddress, panel3_);
    label3->setObjectName(QStringLiteral("Label3"));
    QFont bold = WindowFont();
    bold.setBold(true);
    label3->setFont(bold);
    QPalette blue = label3->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    label3->setPalette(blue);
    label3->setCursor(Qt::PointingHandCursor);
    label3->setToolTip(QString::fromUtf8(ui::kContactHint));
    label3->setGeometry(136, 40, std::max(83, label3->sizeHint().width()), 12);
    connect(label3, &TClickLabel::clicked, this, &TMain::Label3Click);

    LayoutPanels();
}

void TMain::BuildShortcutsAndMenu() {
    // The same handlers as the buttons, so a key does exactly what its button does.
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { SpeedButton01Click(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_V), [this] { SpeedButton02Click(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SpeedButton03Click(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Z),
         [this] {
             // SpeedButton00Click restores undoDIB_ without asking. After a file is loaded
             // undoDIB_ still holds a snapshot of an earlier picture, so the key must respect the
             // disabled button just as a click does.
             if (speedButton00_->isEnabled()) SpeedButton00Click();
         }},
        {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OpenDialog(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_G), [this] { ShowGallery(); }},
    };
    for (const auto& [sequence, handler] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // Also while the gallery is the active window; a modal dialog still blocks them.
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    }

    pictureMenu_ = new QMenu(this);
    pictureMenu_->setObjectName(QStringLiteral("PictureMenu"));
    // The text after the tab is only shown as the key hint. A real shortcut on the action would
    // compete with the QShortcut above for the same keys, and Qt would treat the press as
    // ambiguous.
    pictureMenu_
        ->addAction(QString::fromUtf8(ui::kOpenCommand) + QStringLiteral("\tCtrl+O"), this,
                    &TMain::OpenDialog)
        ->setObjectName(QStringLiteral("OpenAction"));
    pictureMenu_
        ->addAction(QString::fromUtf8(ui::kGalleryCommand) + QStringLiteral("\tCtrl+G"), this,
                    &TMain::ShowGallery)
        ->setObjectName(QStringLiteral("GalleryAction"));
    pictureMenu_->addSeparator();
    keepAspect_ = pictureMenu_->addAction(QString::fromUtf8(ui::kKeepAspectCommand));
    keepAspect_->setObjectName(QStringLiteral("KeepAspectAction"));
    keepAspect_->setCheckable(true);
    // Restored before `toggled` is connected, so start-up does not write the setting back. That is
    // why the picture gets the value by hand on the next line.
    keepAspect_->setChecked(Settings().value(kKeepAspectKey, false).toBool());
    image1_->SetKeepAspect(keepAspect_->isChecked());
    connect(keepAspect_, &QAction::toggled, this, &TMain::SetKeepAspect);

    // A right press starts this timer. If it runs out while the button is still down, the before
    // view appears; PictureReleased then decides between ending that view and opening the menu.
    holdTimer_ = new QTimer(this);
    holdTimer_->setSingleShot(true);
    holdTimer_->setInterval(kHoldMs);
    connect(holdTimer_, &QTimer::timeout, this, [this] {
        if (rightDown_) ShowBefore(true);
    });
}

void TMain::SetClipboardSource(std::function<std::unique_ptr<ClipboardSource>()> source,
                               double (*now)()) {
    // `source` is called anew for each paste and its result is dereferenced at once, so it must be
    // callable and return an object.
    clipboard_ = std::move(source);
    clock_ = now;
}

void TMain::LayoutPanels() {
    const int w = width(), h = height();
    scrollBox1_->setGeometry(0, 0, std::max(w - kPanelWidth, 0), h);
    // The panel does not shrink below its minimum height; a lower window cuts off its bottom
    // instead of pushing the footer over the buttons. At height 400 the footer still starts at 432
    // - 1 - 59 = 372.
    const int panelHeight = std::max(h, kPanelMinHeight);
    panel1_->setGeometry(w - kPanelWidth, 0, kPanelWidth, panelHeight);
    panel2_->setGeometry(1, 1, kPanelWidth - 2, 64);
    panel3_->setGeometry(1, panelHeight - 1 - kFooterHeight, kPanelWidth - 2, kFooterHeight);
}

void TMain::resizeEvent(QResizeEvent*) {
    LayoutPanels();
    // At actual size the picture does not depend on the window's size, so only fit view has to be
    // worked out again.
    if (fitMode_) FitSteps();
}

void TMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        Trace("first paint %.1f ms after process start (%.1f ms after main)",
              MsSinceProcessStart(), MsSinceMain());
    }
}

// --- views ------------------------------------------------------------------------

void TMain::FitSteps() {
    // In fit view the picture never needs scroll bars: dropping them first makes the
    // client size read below the full area, and the view returns to its origin.
    scrollBox1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollBox1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    image1_->resize(8, 8);
    canvas_->resize(8 + 2 * kMargin, 8 + 2 * kMargin);
    const QSize client = scrollBox1_->contentsRect().size();
    // The margin is taken off both sides: a client width of 600 leaves 584 for the picture. The
    // lower bound of 0 covers a window too small for its margins.
    image1_->resize(std::max(client.width() - 2 * kMargin, 0),
                    std::max(client.height() - 2 * kMargin, 0));
    // A canvas of exactly the client size leaves nothing to scroll.
    canvas_->resize(client);
    scrollBox1_->horizontalScrollBar()->setValue(0);
    scrollBox1_->verticalScrollBar()->setValue(0);
}

void TMain::SyncCanvas() {
    // In fit view the canvas size belongs to FitSteps. Otherwise it follows image1_, so callers
    // must set the picture first and call this afterwards.
    if (fitMode_) return;
    canvas_->resize(image1_->width() + 2 * kMargin, image1_->height() + 2 * kMargin);
}

// To be called after currentDIB_ has changed: it brings the view, the canvas and an open gallery
// up to date together.
void TMain::ShowPicture() {
    // The flag is cleared directly because the next line shows the current picture anyway. Letting
    // go of a still held before-view key then finds nothing to do in ShowBefore.
    showingBefore_ = false;
    image1_->SetPicture(currentDIB_);
    SyncCanvas();
    // A closed gallery is skipped, so no tiles are computed unseen; ShowGallery hands over the
    // current picture when it opens.
    if (gallery_ && gallery_->isVisible()) gallery_->SetPicture(currentDIB_, GalleryCentre());
}

void TMain::SetKeepAspect(bool on) {
    image1_->SetKeepAspect(on);
    Settings().setValue(kKeepAspectKey, on);
}

void TMain::ShowBefore(bool on) {
    // Turning the view on needs a snapshot that undo could restore, while turning it off is always
    // allowed. Repeated calls with the same value do nothing, so keyboard, mouse and gallery can
    // all call this freely.
    if (on == showingBefore_ || (on && !speedButton00_->isEnabled())) return;
    showingBefore_ = on;
    // Only the view changes; currentDIB_ stays as it is, so commands keep working on the current
    // picture during a hold.
    image1_->SetPicture(on ? undoDIB_ : currentDIB_);
    SyncCanvas();
}

void TMain::keyPressEvent(QKeyEvent* event) {
    // Backslash, or the yen sign the same key gives on Japanese keyboards.
    const bool before = event->key() == Qt::Key_Backslash || event->key() == Qt::Key_yen;
    if (!before) return QWidget::keyPressEvent(event);
    // A held key sends repeated press and release events. Both handlers skip the repeats, since
    // otherwise the view would flicker between the two pictures.
    if (!event->isAutoRepeat()) ShowBefore(true);
}

void TMain::keyReleaseEvent(QKeyEvent* event) {
    const bool before = event->key() == Qt::Key_Backslash || event->key() == Qt::Key_yen;
    if (!before) return QWidget::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) ShowBefore(false);
}

void TMain::PicturePressed(Qt::MouseButton button, QPoint at) {
    if (button == Qt::LeftButton) {
        // Kept in picture coordinates, so the point stays meaningful when the view is resized or
        // switched.
        clickedPoint_ = image1_->ImagePoint(at);
        if (gallery_ && gallery_->isVisible()) gallery_->SetPicture(currentDIB_, GalleryCentre());
    } else if (button == Qt::RightButton) {
        rightDown_ = true;
        holdTimer_->start();
    }
}

void TMain::PictureReleased(Qt::MouseButton button, QPoint at) {
    // A release counts only after a right press on the picture was noted.
    if (button != Qt::RightButton || !rightDown_) return;
    rightDown_ = false;
    holdTimer_->stop();
    // A hold that showed the image from before ends; a short click asks for the menu.
    if (showingBefore_) {
        // Where undo is disabled the timer's ShowBefore(true) had no effect, so a long hold falls
        // through to the menu like a short click.
        ShowBefore(false);
    } else {
        pictureMenu_->popup(image1_->mapToGlobal(at));
    }
}

QPoint TMain::GalleryCentre() const {
    // Without a click the middle is used: a 640x480 picture gives (320, 240).
    if (!clickedPoint_) return QPoint(currentDIB_.Width() / 2, currentDIB_.Height() / 2);
    // The picture may have become smaller since the click. A click at x = 600 in a picture now 320
    // wide is moved to 319, its last column.
    return QPoint(std::min(clickedPoint_->x(), currentDIB_.Width() - 1),
                  std::min(clickedPoint_->y(), currentDIB_.Height() - 1));
}

void TMain::ShowGallery() {
    // Built on first use and kept, so later openings reuse the same window where it was left.
    // gallery_ must be set before GalleryPlace runs, which reads its minimum size and grid.
    if (!gallery_) {
        gallery_ = new TGallery(this);
        connect(gallery_, &TGallery::effectChosen, this, &TMain::RunGalleryChoice);
        connect(gallery_, &TGallery::beforeKey, this, &TMain::ShowBefore);
        connect(gallery_, &TGallery::hidden, this, &TMain::RememberGallery);
        gallery_->setGeometry(GalleryPlace());
    }
    gallery_->show();
    gallery_->raise();
    gallery_->activateWindow();
    // An open gallery with the same picture and centre ignores this call. After a close it starts
    // afresh, because closing clears its started_ flag.
    gallery_->SetPicture(currentDIB_, GalleryCentre());
}

QRect TMain::GalleryPlace() const {
    // What the window system adds around a window, read from the main window: the
    // gallery has no frame before it is first shown.
    const QRect frame = frameGeometry(), client = geometry();
    // Each margin is the gap between the two rectangles on that side: a client area 30 pixels
    // below the frame's top gives a top margin of 30.
    const QMargins decoration(client.left() - frame.left(), client.top() - frame.top(),
                              frame.right() - client.right(), frame.bottom() - client.bottom());
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
    // The stored rectangle is a whole frame, so the gallery's minimum client size is grown by the
    // decoration before the two are compared. With nothing stored, the result is null and
    // PlaceGallery decides.
    QRect place = RestoreGalleryFrame(Settings().value(kGalleryKey).toRect(), areas,
                                      gallery_->minimumSize().grownBy(decoration));
    if (place.isNull()) {
        const QScreen* screen = this->screen();
        // This is already a client geometry, so it leaves without the margins being removed.
        if (!screen) return gallery_->geometry();
        place = PlaceGallery(gallery_->Grid(), screen->availableGeometry(), frame, decoration);
    }
    // setGeometry takes the client area, whereas the placing rules work with whole frames.
    return place.marginsRemoved(decoration);
}

void TMain::RememberGallery() {
    // Stores the frame, not the client area, which is the form GalleryPlace expects to read back.
    if (gallery_) Settings().setValue(kGalleryKey, gallery_->frameGeometry());
}

void TMain::RunGalleryChoice(int index) {
    // Through the button itself: the same handler, frame and busy indication.
    const EffectEntry& effect = EffectButtons()[size_t(index)];
    // click() does nothing on a disabled button, so an effect that is already running is not
    // started again. An unknown name is ignored.
    if (auto* button = findChild<QPushButton*>(QString::fromLatin1(effect.button))) button->click();
}

void TMain::Image1DblClick() {
    if (fitMode_) {
        image1_->SetAutoSize(true);
        image1_->SetStretch(false);
        scrollBox1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scrollBox1_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Has to be cleared before SyncCanvas, which returns at once in fit view and would leave
        // the canvas at the old size.
        fitMode_ = false;
        SyncCanvas();
    } else {
        image1_->SetAutoSize(false);
        image1_->SetStretch(true);
        fitMode_ = true;
        FitSteps();
    }
}

// --- effect frame and undo -------------------------------------------------------

template <typename Handler>
void TMain::Guarded(Handler&& handler) {
    // std::bad_alloc derives from std::exception, so it must be caught first to get its own
    // message. The last handler takes everything else, because Qt does not support exceptions
    // leaving a slot.
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ShowError(kOutOfMemory);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(kUnknownError);
    }
}

void TMain::ShowError(const QString& message) { dialogs_->ShowError(this, ErrorBoxText(message)); }

void TMain::RunEffect(QAbstractButton* sender, RunStep step) {
    Guarded([&] {
        // Lives inside the guarded handler, so when a step throws, the cursor and button are
        // restored before Guarded opens the error box.
        BusyFrame busy(sender);
        const double t0 = NowMs();
        // Taken before the step runs, so undo can bring the picture back even when the step throws
        // halfway through. Only one level is kept: each effect overwrites the last snapshot.
        undoDIB_ = currentDIB_;
        speedButton00_->setEnabled(true);
        const double t1 = NowMs();
        {
            // Gallery tiles may be using the kernel parameters or the generator.
            std::lock_guard<std::mutex> lock(EffectStateLock());
            // The step changes currentDIB_ in place. The inner block releases the lock right after
            // it, before ShowPicture updates the view and sets an open gallery to work on new
            // tiles.
            step(currentDIB_);
        }
        const double t2 = NowMs();
        ShowPicture();
        const double t3 = NowMs();
        Trace("%s: snapshot %.3f ms, run %.1f ms, hand-over %.3f ms (%dx%d)",
              sender ? qPrintable(sender->objectName()) : "effect", t1 - t0, t2 - t1, t3 - t2,
              currentDIB_.Width(), currentDIB_.Height());
    });
}

void TMain::SpeedButton00Click() {
    currentDIB_ = undoDIB_;
    ShowPicture();
    image1_->update();
    // The snapshot now equals the current picture, so there is nothing further to undo, and the
    // before view is refused as well.
    speedButton00_->setEnabled(false);
}

// --- files -------------------------------------------------------------------------

void TMain::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the later move and drop events only if the enter event was accepted, so this
    // test decides whether a drop can happen at all.
    if (FirstLocalFile(event->mimeData())) event->acceptProposedAction();
}

void TMain::dragMoveEvent(QDragMoveEvent* event) {
    if (FirstLocalFile(event->mimeData())) event->acceptProposedAction();
}

void TMain::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = FirstLocalFile(event->mimeData());
    if (!path) return;
    event->acceptProposedAction();
    WMDropFiles(*path);
}

void TMain::OpenFile(const QString& path) { WMDropFiles(path); }

void TMain::OpenDialog() {
    if (const std::optional<QString> name = dialogs_->AskOpenFile(this)) OpenFile(*name);
}

void TMain::WMDropFiles(const QString& path) {
    // A refused file leaves undo as it was: loading never touches UndoDIB, so the button
    // must not offer a snapshot it did not have before.
    const bool undoBefore = speedButton00_->isEnabled();
    // After a successful load the button stays off, because undoDIB_ still belongs to the picture
    // that was replaced.
    speedButton00_->setEnabled(false);
    Guarded([&] {
        // False means the file's kind was refused, with the current picture and name untouched;
        // setting the title and showing the picture again then changes nothing.
        if (!LoadImageFile(path)) speedButton00_->setEnabled(undoBefore);
        setWindowTitle(kTitlePrefix + currentFileName_);
        ShowPicture();
    });
}

bool TMain::LoadImageFile(const QString& name) {
    const std::string native = NativePath(name);
    if (KindOfFile(native) == ImageFileKind::Other) {
        // A drop can come while another program's window is in front, so this window is raised
        // before its message opens.
        raise();
        activateWindow();
        dialogs_->ShowMessage(this, LoadRefusedMessage(QString::fromStdString(UpperExtension(native))));
        return false;
    }
    const double t0 = NowMs();
    // The namespace selects the free function; the bare name would call this member again. The
    // assignment happens only after loading has finished, so a throw leaves the picture and its
    // name as they were.
    currentDIB_ = lumora::LoadImageFile(native);
    Trace("load %.1f ms (%dx%d)", NowMs() - t0, currentDIB_.Width(), currentDIB_.Height());
    currentFileName_ = name;
    // The point referred to the old picture; without it the gallery centres on the middle of the
    // new one.
    clickedPoint_.reset();
    return true;
}

void TMain::SpeedButton03Click() {
    Guarded([&] {
        QFileDialog& dialog = SaveDialog1();
        const QString offered = WithoutExtension(currentFileName_);
        if (!offered.isEmpty()) {
            dialog.selectFile(offered);
        } else if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            // selectFile ignores an empty name; clear what a cancelled dialog left typed.
            edit->clear();
        }
        if (!dialogs_->RunSaveDialog(dialog)) return;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return;
        const QString name = chosen.first();
        // The name and title follow only a completed save. A refusal or a cancelled quality
        // question returns false here, and an exception goes straight to Guarded.
        if (!SaveImageFile(name)) return;
        currentFileName_ = name;
        setWindowTitle(kTitlePrefix + currentFileName_);
    });
}

QFileDialog& TMain::SaveDialog1() {
    // Made on first use (building it costs start-up time) and kept, so the chosen filter
    // stays selected for the next save.
    if (!saveDialog1_) {
        saveDialog1_ = MakeSaveDialog(this);
        saveDialog1_->setObjectName(QStringLiteral("SaveDialog1"));
    }
    return *saveDialog1_;
}

bool TMain::SaveImageFile(const QString& name) {
    const std::string native = NativePath(name);
    switch (KindOfFile(native)) {
        case ImageFileKind::Bmp:
            // The last argument carries the quality in the JPEG case; a BMP passes 0.
            lumora::SaveImageFile(currentDIB_, native, 0);
            return true;
        case ImageFileKind::Jpeg: {
            const std::optional<QString> answer = dialogs_->AskQuality(this);
            // No answer means the question was cancelled. Nothing has been written yet, and the
            // message says so before the save is reported as not done.
            if (!answer) {
                dialogs_->ShowMessage(this, kSaveCancelled);
                return false;
            }
            lumora::SaveImageFile(currentDIB_, native, QualityFromAnswer(*answer));
            return true;
        }
        case ImageFileKind::Other:
            // Writing nothing silently would look like a save; say so instead.
            dialogs_->ShowMessage(this,
                                  SaveRefusedMessage(QString::fromStdString(UpperExtension(native))));
            return false;
    }
    return false;
}

// --- clipboard -------------------------------------------------------------------

void TMain::SpeedButton01Click() {
    Guarded([&] {
        const double t0 = NowMs();
        // Built completely before the clipboard is touched, so a failure leaves it as it was.
        std::unique_ptr<QMimeData> data = MakeClipboardData(currentDIB_);
        // The clipboard takes ownership of the data, hence release().
        QGuiApplication::clipboard()->setMimeData(data.release());
        Trace("copy %.1f ms", NowMs() - t0);
    });
}

void TMain::SpeedButton02Click() {
    Guarded([&] {
        const double t0 = NowMs();
        // The source is a temporary that lives until the end of this statement, so it outlasts the
        // whole read. The clock passed along is the one the time budget is measured with.
        Pasted pasted = ReadClipboard(*clipboard_(), kPasteBudgetMs, clock_);
        // Every result but Image returns from the handler here, before the picture, name or undo
        // state has been changed.
        switch (pasted.result) {
            case PasteResult::Image:
                break;
            case PasteResult::NoPicture:
                dialogs_->ShowMessage(this, kNoClipboardImage);
                return;
            case PasteResult::Unreadable:
                dialogs_->ShowMessage(this, kUnreadableClipboardImage);
                return;
            case PasteResult::NoAnswer:
                ShowError(kClipboardNoAnswer);
                return;
        }
        // An Image result is relied on to carry a picture; it is used below without a further
        // check.
        std::optional<TNkDIB>& image = pasted.image;
        // Converted while still separate from currentDIB_, so running out of memory here leaves
        // the current picture alone.
        image->ConvertTo24();
        // Has to come before the move below, after which the pasted object's size can no longer be
        // relied on.
        Trace("paste %.1f ms (%dx%d)", NowMs() - t0, image->Width(), image->Height());
        currentDIB_ = std::move(*image);
        currentFileName_ = kPastedName;
        clickedPoint_.reset();
        setWindowTitle(kTitlePrefix + currentFileName_);
        ShowPicture();
        // Unlike loading, pasting also replaces the snapshot, so the picture from before the paste
        // is no longer held here. The button is switched off because both pictures are now the
        // same.
        undoDIB_ = currentDIB_;
        speedButton00_->setEnabled(false);
    });
}

// --- contact -----------------------------------------------------------------------

void TMain::Label3Click() { QDesktopServices::openUrl(QUrl(ContactLink())); }

}  // namespace lumora::app
