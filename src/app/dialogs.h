// SPDX-License-Identifier: MIT
// The window's dialogs behind one small interface, so tests can answer them while the
// save, paste and drop logic stays the real code.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>
#include <optional>

#include "ui_text.h"

class QFileDialog;
class QInputDialog;
class QWidget;

namespace lumora::app {

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // Runs the window's save dialog; true when the user confirmed a file name (the
    // dialog then holds it in selectedFiles()).
    virtual bool RunSaveDialog(QFileDialog& dialog) = 0;
    // The open dialog (picture files first, then all files); the chosen file, or
    // nothing when cancelled.
    virtual std::optional<QString> AskOpenFile(QWidget* parent) = 0;
    // The JPEG quality prompt; the typed text, or nothing when cancelled.
    virtual std::optional<QString> AskQuality(QWidget* parent) = 0;
    // A plain message box: no icon, one "OK".
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // The error box: error icon, one "OK"; `text` is already in its final form.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

// The real, modal dialogs.
class QtDialogProvider final : public DialogProvider {
public:
    bool RunSaveDialog(QFileDialog& dialog) override;
    std::optional<QString> AskQuality(QWidget* parent) override;
    std::optional<QString> AskOpenFile(QWidget* parent) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
};

// The save dialog as the window keeps it: two filters (JPEG first), default suffix
// "jpg", overwrite confirmation, the same look everywhere.
std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent);
// The quality prompt: "JPEG画質", "90" selected, "OK" / "キャンセル".
std::unique_ptr<QInputDialog> MakeQualityDialog(QWidget* parent);
// A message box captioned with the application title and a single "OK" button.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& text);

// The filter descriptions as the list shows them (and selectedNameFilter() returns them);
// the patterns follow each in the dialog's own filter text.
inline const QString kJpegFilter = QString::fromUtf8(ui::kJpegFilter);
// The open dialog's filters: the pictures the window reads, then everything.
inline const QString kOpenFilters =
    QStringLiteral("画像ファイル (*.bmp *.jpg *.jpeg *.BMP *.JPG *.JPEG);;すべてのファイル (*)");
inline const QString kBmpFilter = QString::fromUtf8(ui::kBmpFilter);

}  // namespace lumora::app
