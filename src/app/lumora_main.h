// SPDX-License-Identifier: MIT
// The main window: picture area on the left, tool panel on the right. A thin shell over
// the effect frame, the file commands and the clipboard commands.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "image/dib.h"

class QAbstractButton;
class QAction;
class QFileDialog;
class QMenu;
class QTimer;
class QPushButton;
class QScrollArea;

namespace lumora::app {

class ClipboardSource;
class TGallery;
class TPanel;
class TPicture;

class TMain : public QWidget {
    Q_OBJECT
public:
    // Without a provider the real, modal dialogs are used.
    explicit TMain(std::unique_ptr<DialogProvider> dialogs = nullptr, QWidget* parent = nullptr);
    ~TMain() override;

    const TNkDIB& CurrentDIB() const { return currentDIB_; }
    const TNkDIB& UndoDIB() const { return undoDIB_; }
    const QString& CurrentFileName() const { return currentFileName_; }
    bool FitMode() const { return fitMode_; }

    using RunStep = void (*)(TNkDIB&);
    // The frame of every effect button and the shrink: busy cursor, sender disabled,
    // undo snapshot, the step, display; cursor and sender come back also on failure.
    void RunEffect(QAbstractButton* sender, RunStep step);

    // Loads a file through the drop's path: the same messages, title and undo rule.
    void OpenFile(const QString& path);
    TGallery* Gallery() const { return gallery_; }
    // The picture's right-click menu (open, gallery, keep the aspect ratio).
    QMenu* PictureMenu() const { return pictureMenu_; }
    // True while the image from before the last effect is shown.
    bool ShowingBefore() const { return showingBefore_; }
    // Where the gallery's tiles are taken from: the point last clicked on the picture,
    // or its centre.
    QPoint GalleryCentre() const;

    // How long the right button must be held before it shows the image from before;
    // a shorter click opens the menu.
    static constexpr int kHoldMs = 300;
    // Where paste reads from and the clock that bounds it; the system clipboard and
    // real time unless a test stands in.
    void SetClipboardSource(std::function<std::unique_ptr<ClipboardSource>()> source,
                            double (*now)());

    // How long paste waits on a clipboard owner in all.
    static constexpr double kPasteBudgetMs = 3000;

    // The client size the window opens with.
    static constexpr int kClientWidth = 576;
    static constexpr int kClientHeight = 432;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:

    void BuildLayout();
    QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left,
                            int top, int width, int height);
    void LayoutPanels();
    void BuildShortcutsAndMenu();
    // Ctrl+O: the open dialog, then OpenFile.
    void OpenDialog();
    // Ctrl+G: the gallery of every effect for the current picture.
    void ShowGallery();
    // Where the gallery opens (its client area): the remembered place while it is still
    // on a screen, else beside this window.
    QRect GalleryPlace() const;
    void RememberGallery();
    void SetKeepAspect(bool on);
    // Shows UndoDIB in place of the current image (a view change only) while undo is
    // enabled, or the current image again.
    void ShowBefore(bool on);
    void PicturePressed(Qt::MouseButton button, QPoint at);
    void PictureReleased(Qt::MouseButton button, QPoint at);
    void RunGalleryChoice(int index);

    // Commands.
    void SpeedButton00Click();  // undo
    void SpeedButton01Click();  // copy
    void SpeedButton02Click();  // paste
    void SpeedButton03Click();  // save
    void Image1DblClick();
    void Label3Click();
    void WMDropFiles(const QString& path);

    // false when the extension was refused (the user has been told).
    bool LoadImageFile(const QString& name);
    QFileDialog& SaveDialog1();
    // false when nothing was written (prompt cancelled or extension refused).
    bool SaveImageFile(const QString& name);

    // Hands CurrentDIB to Image1 and sizes the scroll area's contents to it.
    void ShowPicture();
    void FitSteps();
    void SyncCanvas();

    // Runs a handler; any error ends it in the error box.
    template <typename Handler>
    void Guarded(Handler&& handler);
    void ShowError(const QString& message);

    std::unique_ptr<DialogProvider> dialogs_;
    TNkDIB currentDIB_;
    TNkDIB undoDIB_;
    QString currentFileName_;
    bool fitMode_ = true;
    bool painted_ = false;

    QScrollArea* scrollBox1_ = nullptr;
    QWidget* canvas_ = nullptr;
    TPicture* image1_ = nullptr;
    TPanel* panel1_ = nullptr;
    TPanel* panel2_ = nullptr;
    TPanel* panel3_ = nullptr;
    QPushButton* speedButton00_ = nullptr;
    std::unique_ptr<QFileDialog> saveDialog1_;

    TGallery* gallery_ = nullptr;  // made on first use, a window of its own
    std::function<std::unique_ptr<ClipboardSource>()> clipboard_;
    double (*clock_)() = nullptr;
    QMenu* pictureMenu_ = nullptr;
    QAction* keepAspect_ = nullptr;
    QTimer* holdTimer_ = nullptr;
    bool rightDown_ = false;
    bool showingBefore_ = false;
    std::optional<QPoint> clickedPoint_;  // in picture pixels
};

}  // namespace lumora::app
