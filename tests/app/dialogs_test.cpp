// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "app/qt_print.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/app_text.h"
#include "app/dialogs.h"

namespace lumora::app {
namespace {

TEST(SaveDialog, TwoFiltersJpegFirstDefaultSuffixAndOverwriteQuestion) {
    auto dialog = MakeSaveDialog(nullptr);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("JPEGファイル（*.jpg，*.jpeg) (*.jpg *.jpeg)"),
                                                  QStringLiteral("ビットマップファイル(*.bmp) (*.bmp)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("JPEGファイル（*.jpg，*.jpeg)"));
    EXPECT_EQ(dialog->defaultSuffix(), "jpg");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog->isSizeGripEnabled());
}

TEST(SaveDialog, ChoosingTheBitmapFilterMakesBareNamesBitmaps) {
    auto dialog = MakeSaveDialog(nullptr);
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    // The list shows the descriptions alone.
    EXPECT_EQ(types->itemText(0), QStringLiteral("JPEGファイル（*.jpg，*.jpeg)"));
    EXPECT_EQ(types->itemText(1), QStringLiteral("ビットマップファイル(*.bmp)"));
    for (const auto& [index, suffix] : {std::pair{1, "bmp"}, std::pair{0, "jpg"}}) {
        // As the user picks it: arrow keys on the list.
        QTest::keyClick(types, index > types->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(types->currentIndex(), index);
        EXPECT_EQ(dialog->defaultSuffix(), suffix);
    }
}

TEST(QualityDialog, PromptsWithNinetySelected) {
    auto dialog = MakeQualityDialog(nullptr);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("JPEG画質"));
    EXPECT_EQ(dialog->labelText(), QStringLiteral("0(低画質)～100(高画質)を入力してください"));
    EXPECT_EQ(dialog->okButtonText(), "OK");
    EXPECT_EQ(dialog->cancelButtonText(), QStringLiteral("キャンセル"));
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "90");
    EXPECT_EQ(edit->selectedText(), "90");
    EXPECT_EQ(edit->maxLength(), 255);
    dialog->hide();
}

TEST(MessageBoxes, CaptionedWithTheApplicationTitleAndOneOkButton) {
    for (const QMessageBox::Icon icon : {QMessageBox::NoIcon, QMessageBox::Critical}) {
        auto box = MakeMessageBox(nullptr, icon, QStringLiteral("保存を中止しました"));
        EXPECT_EQ(box->icon(), icon);
        EXPECT_EQ(box->windowTitle(), ApplicationTitle());
        EXPECT_EQ(box->text(), QStringLiteral("保存を中止しました"));
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), "OK");
    }
    // The test program is app_tests.
    EXPECT_EQ(ApplicationTitle(), "App_tests");
}

}  // namespace
}  // namespace lumora::app
