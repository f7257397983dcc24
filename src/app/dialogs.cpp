// SPDX-License-Identifier: MIT
#include "app/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

#include "app/app_text.h"

namespace lumora::app {

// Builds the window's dialogs and turns their outcome into plain answers. The Make functions
// return dialogs that are set up but not shown, and QtDialogProvider runs them modally, reporting
// a cancel as false or an empty optional. The save dialog is passed in by the caller, while the
// others live for one question. A dialog made with a parent must be destroyed before that parent,
// or it would be deleted twice.
std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog, so filters, suffix and overwrite question behave alike on every
    // desktop; the description alone is shown in the filter list.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({kJpegFilter + QStringLiteral(" (*.jpg *.jpeg)"),
                            kBmpFilter + QStringLiteral(" (*.bmp)")});
    // Selected by its description alone, as the patterns are hidden from the names.
    dialog->selectNameFilter(kJpegFilter);
    dialog->setDefaultSuffix(QStringLiteral("jpg"));
    // A name typed without extension under the bitmap filter becomes a .bmp file, as the
    // chosen filter says, rather than a JPEG.
    QFileDialog* raw = dialog.get();
    // The lambda captures the plain pointer because the unique_ptr is moved out on return; with
    // the dialog as context, the connection ends with it.
    QObject::connect(raw, &QFileDialog::filterSelected, raw, [raw](const QString& filter) {
        raw->setDefaultSuffix(filter.startsWith(kBmpFilter) ? QStringLiteral("bmp")
                                                            : QStringLiteral("jpg"));
    });
    dialog->setSizeGripEnabled(true);
    return dialog;
}

std::unique_ptr<QInputDialog> MakeQualityDialog(QWidget* parent) {
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(QString::fromUtf8(ui::kQualityTitle));
    dialog->setLabelText(QString::fromUtf8(ui::kQualityPrompt));
    dialog->setOkButtonText(QString::fromUtf8(ui::kOkCaption));
    dialog->setCancelButtonText(QString::fromUtf8(ui::kCancelCaption));
    dialog->setTextValue(QString::fromUtf8(ui::kQualityOffered));
    // Qt makes the text field itself, so it is looked up by type. Selecting comes after the
    // offered value is set, so that typing replaces it.
    if (QLineEdit* edit = dialog->findChild<QLineEdit*>()) {
        edit->setMaxLength(255);
        edit->selectAll();
    }
    return dialog;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& text) {
    auto box = std::make_unique<QMessageBox>(icon, ApplicationTitle(), text, QMessageBox::Ok,
                                             parent);
    // Set by hand, so Qt's translations do not change the caption.
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    return box;
}

bool QtDialogProvider::RunSaveDialog(QFileDialog& dialog) {
    // After true, selectedFiles() has at least one entry, so its first can be taken.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
}

std::optional<QString> QtDialogProvider::AskQuality(QWidget* parent) {
    auto dialog = MakeQualityDialog(parent);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    // Returned as typed and unchecked; an empty text is still an answer, unlike a cancel.
    return dialog->textValue();
}

std::optional<QString> QtDialogProvider::AskOpenFile(QWidget* parent) {
    // Qt's own dialog, as for saving, so it looks the same on every desktop.
    const QString name = QFileDialog::getOpenFileName(parent, QStringLiteral("開く"), QString(),
                                                      kOpenFilters, nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    // Qt reports a cancel as an empty name.
    if (name.isEmpty()) return std::nullopt;
    return name;
}

void QtDialogProvider::ShowMessage(QWidget* parent, const QString& text) {
    // The temporary pointer keeps the box alive until exec returns, then deletes it.
    MakeMessageBox(parent, QMessageBox::NoIcon, text)->exec();
}

void QtDialogProvider::ShowError(QWidget* parent, const QString& text) {
    MakeMessageBox(parent, QMessageBox::Critical, text)->exec();
}

}  // namespace lumora::app
