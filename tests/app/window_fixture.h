// SPDX-License-Identifier: MIT
// The real window with its dialogs answered by a script, shared by the window tests.
#pragma once
#include <gtest/gtest.h>

#include "app/qt_print.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrlQuery>

#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>

#include "app/app_text.h"
#include "app/clipboard.h"
#include "app/dialogs.h"
#include "app/lumora_main.h"
#include "app/picture.h"
#include "app/widgets.h"
#include "effects/effect_table.h"
#include "support/test_support.h"

namespace lumora::app {


using test::MakeImage;
using test::Rgb;
using test::SamePixels;

// Answers the window's dialogs from the test and records what they were asked.
struct ScriptedDialogs final : DialogProvider {
    std::function<bool(QFileDialog&)> save;  // unset: the user cancels
    // Taken from the front, one entry for each prompt. An entry without a value stands for a
    // cancelled prompt, and so does an empty queue.
    std::deque<std::optional<QString>> qualityAnswers;
    QStringList messages;
    QStringList errors;
    int qualityPrompts = 0;
    std::optional<QString> openAnswer;  // unset: the open dialog is cancelled
    int openPrompts = 0;
    QString offeredName;   // the file name box when the dialog opened
    QString filterAtOpen;

    // The name and filter are recorded before the scripted save runs, because that callback may
    // type another name or pick another filter.
    bool RunSaveDialog(QFileDialog& dialog) override {
        // Looked up by the object name that Qt's own widget-based file dialog gives its name box.
        // If there is no such box, the offered name reads as empty.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        offeredName = edit ? edit->text() : QString();
        filterAtOpen = dialog.selectedNameFilter();
        return save ? save(dialog) : false;
    }
    std::optional<QString> AskQuality(QWidget*) override {
        ++qualityPrompts;
        if (qualityAnswers.empty()) return std::nullopt;
        // Taken apart rather than copied whole: GCC 12 misreads a copied optional<QString>
        // as uninitialised.
        const bool answered = qualityAnswers.front().has_value();
        // Both parts are read before pop_front destroys the entry they come from.
        const QString text = qualityAnswers.front().value_or(QString());
        qualityAnswers.pop_front();
        if (!answered) return std::nullopt;
        return text;
    }
    std::optional<QString> AskOpenFile(QWidget*) override {
        ++openPrompts;
        return openAnswer;
    }
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
};

// The user picks a filter in the list, types a name and confirms.
inline std::function<bool(QFileDialog&)> Choose(const QString& path, int filterIndex = -1) {
    // Path and index are captured by value, since the window calls this long after Choose has
    // returned.
    return [path, filterIndex](QFileDialog& dialog) {
        if (filterIndex >= 0) {
            // Real key presses move the list one row at a time, so the dialog reacts as it does to
            // a user. The index must be an existing row, because the loops end only on reaching
            // it.
            auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            while (types->currentIndex() < filterIndex) QTest::keyClick(types, Qt::Key_Down);
            while (types->currentIndex() > filterIndex) QTest::keyClick(types, Qt::Key_Up);
        }
        dialog.selectFile(path);
        return true;
    };
}

// A 24-bit bottom-up BMP written byte by byte.
inline void WriteBmp(const std::string& path, int w, int h, std::initializer_list<TColor> topFirst) {
    // BMP rows are padded to a multiple of four bytes: a width of 1 gives 3 bytes padded to 4, a
    // width of 2 gives 6 padded to 8.
    const int row = (3 * w + 3) / 4 * 4;
    // 14 bytes of file header and 40 of info header come before the pixels. The zero fill also
    // covers the padding and the header fields not set below.
    std::vector<uint8_t> b(54 + size_t(row) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        // BMP numbers are little-endian, so the lowest byte goes first.
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    // Must hold at least w * h colours, as the loops index it without a check.
    std::vector<TColor> px(topFirst);
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first: with h = 2, row 0 of the picture goes to file row
        // 1.
        uint8_t* dst = &b[54 + size_t(row) * (h - 1 - y)];
        for (int x = 0; x < w; ++x) {
            const TColor c = px[size_t(y * w + x)];
            // A BMP pixel is stored blue, green, red, while a TColor has red in its lowest byte
            // and blue in its third.
            dst[3 * x] = uint8_t(c >> 16);
            dst[3 * x + 1] = uint8_t(c >> 8);
            dst[3 * x + 2] = uint8_t(c);
        }
    }
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first value of the first quantisation table of a JPEG file: 16 scaled by quality.
inline int FirstQuantValue(const std::string& jpeg) {
    // The marker takes two bytes, the segment length two and the table's precision and number one,
    // so the first value is at offset 5. The uint8_t cast keeps 255 from being read as -1, which
    // means no table was found.
    const size_t dqt = jpeg.find("\xFF\xDB");
    return dqt == std::string::npos ? -1 : uint8_t(jpeg[dqt + 5]);
}

inline TNkDIB Negated(const TNkDIB& image) {
    TNkDIB out = TNkDIB::Make24(image.Width(), image.Height());
    // The XOR flips all three channels, so 10 becomes 245, and doing it twice restores the image.
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) out.SetPixels(x, y, image.GetPixels(x, y) ^ 0xFFFFFF);
    return out;
}

// Google Test builds a new fixture for each test, so each one starts with a fresh window and an
// unused script.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dialogs = std::make_unique<ScriptedDialogs>();
        // Kept as a plain pointer before ownership moves into the window; it is good only while
        // the window holds the provider.
        script = dialogs.get();
        window = std::make_unique<TMain>(std::move(dialogs));
        window->show();
        dir = QString::fromStdString(test::ScratchDir());
    }

    template <typename T = QWidget>
    T* Get(const char* name) {
        // ASSERT cannot be used in a function that returns a value, so a missing widget is
        // reported here and the caller gets null.
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* Button(const char* name) { return Get<QPushButton>(name); }
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
    TPicture* Image1() { return Get<TPicture>("Image1"); }
    QScrollArea* ScrollBox1() { return Get<QScrollArea>("ScrollBox1"); }
    bool UndoEnabled() { return Button("SpeedButton00")->isEnabled(); }

    // Another program puts a picture on the clipboard; the user presses "貼付".
    void PasteForeign(const TNkDIB& image) {
        // The deep copy gives the clipboard pixels of its own, independent of how long the image
        // lives.
        QGuiApplication::clipboard()->setImage(ImageView(image).copy());
        Click("SpeedButton02");
    }

    void Drop(const QList<QUrl>& urls, QWidget* target = nullptr) {
        if (!target) target = window.get();
        QMimeData data;
        data.setUrls(urls);
        // Enter, move and drop come in the order Qt delivers them. sendEvent returns after
        // handling, so the local mime data outlives each event. A failed ASSERT leaves this helper
        // but not the test that called it.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(QPoint(110, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        ASSERT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    void DropFile(const QString& path) { Drop({QUrl::fromLocalFile(path)}); }

    // A fitted picture keeps 8 pixels free on each side of the frame's inside, 16 in each
    // direction.
    QSize FitSize() { return ScrollBox1()->contentsRect().size() - QSize(16, 16); }

    std::unique_ptr<TMain> window;
    ScriptedDialogs* script = nullptr;
    QString dir;
};

}  // namespace lumora::app
