// SPDX-License-Identifier: MIT
// The main window: picture area on the left, tool panel on the right. A thin shell over
// the effect frame, the file commands and the clipboard commands.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "app/dialogs.h"
#include "image/dib.h"

class QAbstractButton;
class QFileDialog;
class QPushButton;
class QScrollArea;

namespace lumora::app {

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

    // The client size the window opens with.
    static constexpr int kClientWidth = 576;
    static constexpr int kClientHeight = 432;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:

    void BuildLayout();
    QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left,
                            int top, int width, int height);
    void LayoutPanels();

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
};

}  // namespace lumora::app
