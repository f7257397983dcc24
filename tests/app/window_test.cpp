// SPDX-License-Identifier: MIT
// The real window driven through its buttons, mouse and drop events; only the dialogs
// are answered by a script.
#include "app/window_fixture.h"

namespace lumora::app {
namespace {

TEST_F(WindowTest, StartsWithOneBlackPixelStretchedOverTheArea) {
    EXPECT_EQ(window->windowTitle(), "Lumora");
    EXPECT_FALSE(UndoEnabled());
    EXPECT_TRUE(window->FitMode());
    EXPECT_EQ(window->CurrentFileName(), "");
    EXPECT_EQ(window->CurrentDIB().BitCount(), 24);
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {0}), window->CurrentDIB()));
    // The undo image starts out as the same black pixel, although there is nothing to undo yet.
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {0}), window->UndoDIB()));
    EXPECT_EQ(Image1()->geometry(), QRect(QPoint(8, 8), FitSize()));
    EXPECT_EQ(Image1()->toolTip(), QStringLiteral("ダブルクリックで等倍／フィット表示の切替"));
    // Renders the widget as painted. Two opposite corners and the centre show that the single
    // pixel covers the whole area; the mask drops the alpha byte.
    const QImage shown = Image1()->grab().toImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1),
                           QPoint(shown.width() / 2, shown.height() / 2)}) {
        EXPECT_EQ(shown.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    }
}

TEST_F(WindowTest, LayoutAsDrawn) {
    EXPECT_EQ(window->size(), QSize(576, 432));
    struct Place {
        const char* name;
        QRect geometry;
        const char* caption;
    };
    // Positions are relative to each widget's parent. Panels have no caption, and theirs is not
    // read because they are neither buttons nor labels.
    const Place places[] = {
        {"ScrollBox1", {0, 0, 342, 432}, nullptr},
        {"Panel1", {342, 0, 234, 432}, nullptr},
        {"Panel2", {1, 1, 232, 64}, nullptr},
        {"Panel3", {1, 372, 232, 59}, nullptr},
        {"SpeedButton01", {8, 8, 73, 22}, "コピー"},
        {"SpeedButton02", {80, 8, 73, 22}, "貼付"},
        {"SpeedButton03", {8, 32, 73, 22}, "保存"},
        {"SpeedButton04", {80, 32, 73, 22}, "縮小"},
        {"SpeedButton00", {152, 8, 73, 46}, "戻す"},
        {"Label1", {8, 8, 152, 12}, "簡単画像処理\u3000Lumora ver1.0"},
        {"Label4", {8, 40, 124, 12}, "お問い合わせはこちらへ"},
    };
    for (const Place& p : places) {
        QWidget* w = Get(p.name);
        if (!w) continue;
        EXPECT_EQ(w->pos(), p.geometry.topLeft()) << p.name;
        EXPECT_EQ(w->height(), p.geometry.height()) << p.name;
        // The width is just a lower bound here, which lets a label be wider than listed; buttons
        // get an exact size check below.
        EXPECT_GE(w->width(), p.geometry.width()) << p.name;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->size(), p.geometry.size()) << p.name;
            EXPECT_EQ(b->text(), QString::fromUtf8(p.caption)) << p.name;
            // Without a focus policy, pressing a button does not take the keyboard focus.
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << p.name;
            EXPECT_EQ(b->parentWidget()->objectName(), "Panel2") << p.name;
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), QString::fromUtf8(p.caption));
        }
    }

    // The effect buttons are the table's, where the table puts them.
    const auto effects = EffectButtons();
    // The loop below checks the entries it is given, so a shortened table would pass unnoticed
    // without this count.
    EXPECT_EQ(effects.size(), 36u);
    for (const EffectEntry& e : effects) {
        QPushButton* b = Button(e.button);
        if (!b) continue;
        EXPECT_EQ(b->geometry(), QRect(e.left, e.top, 73, 22)) << e.button;
        EXPECT_EQ(b->text(), QString::fromUtf8(e.caption)) << e.button;
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << e.button;
        EXPECT_EQ(b->parentWidget()->objectName(), "Panel1") << e.button;
    }
    // The 36 effect buttons plus SpeedButton00 to SpeedButton04; an additional button anywhere in
    // the window fails here.
    EXPECT_EQ(window->findChildren<QPushButton*>().size(), 41);

    auto* panel3 = Get<TPanel>("Panel3");
    EXPECT_EQ(panel3->palette().color(QPalette::Window), QColor(255, 255, 128));
    EXPECT_EQ(panel3->Outer(), TPanel::Bevel::Raised);
    EXPECT_EQ(panel3->Inner(), TPanel::Bevel::Lowered);
    EXPECT_EQ(Get<TPanel>("Panel1")->Inner(), TPanel::Bevel::Raised);

    auto* label3 = Get<QLabel>("Label3");
    EXPECT_EQ(label3->pos(), QPoint(136, 40));
    EXPECT_EQ(label3->text(), kContactAddress);
    EXPECT_TRUE(label3->font().bold());
    EXPECT_EQ(label3->font().pixelSize(), 12);
    EXPECT_EQ(label3->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(label3->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label3->toolTip(), QStringLiteral("クリックでTovrinにメール"));

    EXPECT_EQ(window->font().pixelSize(), 12);
    // This is the family the window asks for, whether or not it is installed. value(0) gives an
    // empty string if the list is empty.
    EXPECT_EQ(window->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
}

TEST_F(WindowTest, EveryCaptionHasItsGlyphsInTheWindowFont) {
    // Without this font Qt substitutes another one, and the result would depend on the machine.
    if (!QFontDatabase::families().contains(QStringLiteral("IPAPGothic")))
        GTEST_SKIP() << "IPAPGothic is not installed (scripts/setup.sh installs it); skipped";
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        const QFontMetrics metrics(b->font());
        // Walks whole code points rather than UTF-16 units, so a character outside the basic plane
        // is looked up as one glyph.
        for (const char32_t c : b->text().toUcs4()) {
            EXPECT_TRUE(metrics.inFontUcs4(c)) << b->objectName().toStdString() << " U+" << std::hex << unsigned(c);
        }
    }
}

TEST_F(WindowTest, EffectTakesASnapshotAndUndoGoesBackOneStep) {
    // The channels include 0 and 255 as well as middle values, so the negative is checked at both
    // ends of the range.
    const TNkDIB original = MakeImage(2, 2, {Rgb(0, 10, 20), Rgb(255, 128, 1), Rgb(7, 7, 7), Rgb(90, 0, 200)});
    PasteForeign(original);
    ASSERT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();

    Click("SpeedButton202");  // ネガ／ポジ
    EXPECT_TRUE(SamePixels(Negated(original), window->CurrentDIB()));
    // The undo image holds what was there before the effect, not its result.
    EXPECT_TRUE(SamePixels(original, window->UndoDIB()));
    EXPECT_TRUE(UndoEnabled());
    EXPECT_TRUE(Button("SpeedButton202")->isEnabled());
    // No override cursor may be left behind once the command has finished.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The display holds the new image without a copy of its own.
    EXPECT_TRUE(Image1()->Picture().SharesStorageWith(window->CurrentDIB()));
    // The snapshot kept the old pixels and the effect wrote a fresh buffer: the frame
    // itself copied nothing else.
    EXPECT_FALSE(window->UndoDIB().SharesStorageWith(window->CurrentDIB()));

    Click("SpeedButton00");
    EXPECT_TRUE(SamePixels(original, window->CurrentDIB()));
    // There is a single undo step, so using it disables the button.
    EXPECT_FALSE(UndoEnabled());
    EXPECT_TRUE(Image1()->Picture().SharesStorageWith(window->CurrentDIB()));

    // Two effects, then undo: the image after the first comes back.
    Click("SpeedButton202");
    // The second negative cancels the first, so the current image equals the original while the
    // snapshot holds the negative. Undo must therefore bring back the negative, not the original.
    Click("SpeedButton202");
    EXPECT_TRUE(SamePixels(original, window->CurrentDIB()));
    Click("SpeedButton00");
    EXPECT_TRUE(SamePixels(Negated(original), window->CurrentDIB()));
    EXPECT_FALSE(UndoEnabled());
    EXPECT_EQ(window->windowTitle(), "Lumora - NoName");
}

TEST_F(WindowTest, EveryEffectButtonRunsInTheFrame) {
    // Odd sides and unequal width and height expose effects that mix up rows and columns or assume
    // even sizes.
    const TNkDIB original = test::RandomImage(9, 7, 3);
    for (const EffectEntry& e : EffectButtons()) {
        // Pasting again gives each effect the same input, so the result of one does not feed the
        // next and the snapshot can be compared with the original.
        PasteForeign(original);
        Click(e.button);
        EXPECT_TRUE(script->errors.isEmpty()) << e.button << ": " << script->errors.join('\n').toStdString();
        // Cleared so that one failing effect is not reported again for the buttons after it.
        script->errors.clear();
        EXPECT_TRUE(UndoEnabled()) << e.button;
        EXPECT_TRUE(SamePixels(original, window->UndoDIB())) << e.button;
        EXPECT_EQ(window->CurrentDIB().BitCount(), 24) << e.button;
        EXPECT_TRUE(Button(e.button)->isEnabled()) << e.button;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << e.button;
    }
}

// What the failing steps saw while they ran.
bool g_busyCursor = false;
// Starts as true, the opposite of what the test expects to see during a step.
bool g_senderEnabled = true;
// Must be set before a step runs, because RecordFrame uses it without a check.
QPushButton* g_sender = nullptr;

void RecordFrame() {
    // Qt returns null when no override cursor is set, which counts as not busy.
    const QCursor* cursor = QApplication::overrideCursor();
    g_busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
    g_senderEnabled = g_sender->isEnabled();
}

// Each case throws a different kind of exception from inside the step. The command has to turn it
// into one error text, restore the cursor and the button, and leave undo usable.
TEST_F(WindowTest, FailingStepEndsInTheErrorBoxWithCursorAndButtonBack) {
    const TNkDIB original = MakeImage(2, 1, {Rgb(1, 2, 3), Rgb(4, 5, 6)});
    PasteForeign(original);
    g_sender = Button("SpeedButton211");
    struct Case {
        TMain::RunStep step;
        QString shown;
    };
    const Case cases[] = {
        {[](TNkDIB& image) {
             RecordFrame();
             image.SetPixels(0, 0, Rgb(9, 9, 9));  // partly changed, then fails
             // The text is thrown without a closing full stop, while the expected message has one:
             // the error display adds it.
             throw LumoraError("JPEG エラー #7");
         },
         QStringLiteral("JPEG エラー #7.")},
        {[](TNkDIB&) {
             RecordFrame();
             // Memory failure has a text of its own instead of the exception's what().
             throw std::bad_alloc();
         },
         QStringLiteral("メモリが足りません.")},
        {[](TNkDIB&) {
             RecordFrame();
             // An int is not derived from std::exception, so this takes the path for unknown
             // errors.
             throw 42;
         },
         QStringLiteral("不明なエラーが発生しました.")},
    };
    for (const Case& c : cases) {
        script->errors.clear();
        // Both flags are reset to the opposite of the expected values. If the step did not run,
        // the checks after RunEffect would fail instead of passing on values left from the
        // previous case.
        g_busyCursor = false;
        g_senderEnabled = true;
        // Called directly with the failing step, as no real effect button fails on demand. The
        // button is passed along because the command disables it while the step runs.
        window->RunEffect(g_sender, c.step);
        EXPECT_TRUE(g_busyCursor);
        EXPECT_FALSE(g_senderEnabled);
        EXPECT_EQ(script->errors, QStringList{c.shown});
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(g_sender->isEnabled());
        // The snapshot is taken before the step, so undo is available even though the step threw.
        EXPECT_TRUE(UndoEnabled());
        // The display keeps what it had; undo brings the image from before the command.
        EXPECT_TRUE(SamePixels(original, Image1()->Picture()));
        // This also puts the original back as the starting point for the next case.
        Click("SpeedButton00");
        EXPECT_TRUE(SamePixels(original, window->CurrentDIB()));
    }
}

TEST_F(WindowTest, DoubleClickTogglesFitAndActualSize) {
    // Larger than the scroll area in both directions, so actual size needs both scroll bars.
    PasteForeign(test::RandomImage(600, 500, 1));
    QTest::mouseDClick(Image1(), Qt::LeftButton);
    EXPECT_FALSE(window->FitMode());
    EXPECT_EQ(Image1()->geometry(), QRect(8, 8, 600, 500));
    QScrollBar* h = ScrollBox1()->horizontalScrollBar();
    QScrollBar* v = ScrollBox1()->verticalScrollBar();
    // Lets pending layout events arrive before the scroll bars are read.
    QApplication::processEvents();
    EXPECT_TRUE(h->isVisible());
    // The scrolled content is the picture plus 8 pixels on either side, 616 wide; the maximum is
    // the part the viewport cannot show.
    EXPECT_EQ(h->maximum(), 600 + 16 - ScrollBox1()->viewport()->width());
    // Scrolled to the far end so that the zeros expected after returning to fit view prove a
    // reset.
    h->setValue(h->maximum());
    v->setValue(v->maximum());

    // Resizing the window leaves an actual-size picture alone; a shrink resizes it.
    window->resize(700, 500);
    EXPECT_EQ(Image1()->size(), QSize(600, 500));
    Click("SpeedButton04");
    // The shrink goes to 70 percent: 600 becomes 420 and 500 becomes 350.
    EXPECT_EQ(Image1()->size(), QSize(420, 350));

    QTest::mouseDClick(Image1(), Qt::LeftButton);
    EXPECT_TRUE(window->FitMode());
    QApplication::processEvents();
    EXPECT_FALSE(h->isVisible());
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(h->value(), 0);
    EXPECT_EQ(v->value(), 0);
    // The right panel keeps its 234 pixels, which leaves 466 for the scroll area.
    EXPECT_EQ(ScrollBox1()->size(), QSize(700 - 234, 500));
    EXPECT_EQ(Image1()->geometry(), QRect(QPoint(8, 8), FitSize()));

    // In fit view the picture follows the window.
    window->resize(800, 600);
    EXPECT_EQ(Image1()->geometry(), QRect(QPoint(8, 8), FitSize()));
    EXPECT_EQ(Get("Panel1")->geometry(), QRect(800 - 234, 0, 234, 600));
    // The panel stays at the bottom, one pixel above the edge: 540 here, just as a height of 432
    // gives the 372 of the layout test.
    EXPECT_EQ(Get("Panel3")->y(), 600 - 1 - 59);
}

TEST_F(WindowTest, PicturesAreDrawnWithoutSmoothing) {
    // Red and blue side by side: stretched, the boundary falls between two whole columns.
    PasteForeign(MakeImage(2, 1, {Rgb(255, 0, 0), Rgb(0, 0, 255)}));
    window->resize(576 + 40, 432);  // an even picture width whatever the frame
    QImage shown = Image1()->grab().toImage();
    const int w = shown.width(), mid = w / 2, y = shown.height() / 2;
    // With an odd width the colour boundary would fall inside a column and the checks around the
    // middle would mean nothing.
    ASSERT_EQ(w % 2, 0);
    EXPECT_EQ(shown.pixel(0, y) & 0xFFFFFF, 0xFF0000u);
    // Smoothing would blend red and blue in the two columns next to the boundary, so these are the
    // pixels that reveal it.
    EXPECT_EQ(shown.pixel(mid - 1, y) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(mid, y) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown.pixel(w - 1, shown.height() - 1) & 0xFFFFFF, 0x0000FFu);

    // Leaves fit view, so the widget becomes 2 x 1 and each picture pixel is one screen pixel.
    QTest::mouseDClick(Image1(), Qt::LeftButton);
    shown = Image1()->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(2, 1));
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(1, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(WindowTest, DropLoadsTheFirstFileOnly) {
    // The mixed-case extension must be recognised as a bitmap too.
    const QString first = dir + "/a.BmP", second = dir + "/b.bmp";
    WriteBmp(first.toStdString(), 2, 1, {Rgb(1, 2, 3), Rgb(200, 100, 50)});
    WriteBmp(second.toStdString(), 1, 1, {Rgb(9, 9, 9)});
    Click("SpeedButton202");  // something to undo
    // The copy shares its buffer with the undo image, so the later storage check can tell whether
    // loading replaced it.
    const TNkDIB snapshot = window->UndoDIB();
    // The web address is no local file and is passed over. The first local file is loaded, and the
    // rest are ignored, so even the unsupported .png brings no message.
    Drop({QUrl(QStringLiteral("https://example.org/x.bmp")), QUrl::fromLocalFile(first),
          QUrl::fromLocalFile(second), QUrl::fromLocalFile(dir + "/c.png")});
    EXPECT_TRUE(script->messages.isEmpty());
    EXPECT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();
    EXPECT_TRUE(SamePixels(MakeImage(2, 1, {Rgb(1, 2, 3), Rgb(200, 100, 50)}), window->CurrentDIB()));
    EXPECT_EQ(window->CurrentFileName(), first);
    EXPECT_EQ(window->windowTitle(), "Lumora - " + first);
    // Undo was available before the drop, so a successful load has turned it off.
    EXPECT_FALSE(UndoEnabled());
    EXPECT_TRUE(window->UndoDIB().SharesStorageWith(snapshot));  // loading leaves it
    EXPECT_TRUE(Image1()->Picture().SharesStorageWith(window->CurrentDIB()));
}

TEST_F(WindowTest, DroppedPathsOfAnyLengthInUtf8) {
    QString deep = dir;
    // Each folder adds 52 bytes in UTF-8 with its slash, 312 for all six, while each single name
    // stays well below the usual limit of 255.
    for (int i = 0; i < 6; ++i) deep += QStringLiteral("/写真フォルダー_ÄÖÜ_%1_").arg(i) + QString(20, QLatin1Char('x'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString path = deep + QStringLiteral("/猫の写真.bmp");
    // Makes sure the path really is long; otherwise the test could pass without trying what it is
    // for.
    ASSERT_GT(QFile::encodeName(path).size(), 300);
    // The standard stream takes bytes, so the name is passed as Qt encodes it for the file system.
    WriteBmp(QFile::encodeName(path).toStdString(), 1, 1, {Rgb(10, 20, 30)});
    DropFile(path);
    EXPECT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {Rgb(10, 20, 30)}), window->CurrentDIB()));
    EXPECT_EQ(window->windowTitle(), "Lumora - " + path);
}

TEST_F(WindowTest, RefusedDropKeepsImageNameAndUndoState) {
    struct Case {
        QString file;
        QString extension;
        bool undoBefore;
    };
    // Of the four names below only the folder exists, so the files must be refused by their
    // extension before anything is opened.
    QDir(dir).mkdir("folder");
    const Case cases[] = {
        {"e.png", ".PNG", false},
        {"c.jpe", ".JPE", true},
        {"d.Dib", ".DIB", true},
        {"folder", "", false},
    };
    for (const Case& c : cases) {
        script->messages.clear();
        // An effect makes undo available, so the refusal is tried both with and without a step to
        // undo.
        if (c.undoBefore) Click("SpeedButton202");
        const TNkDIB before = window->CurrentDIB();
        const bool undoBefore = UndoEnabled();
        ASSERT_EQ(undoBefore, c.undoBefore);
        DropFile(dir + "/" + c.file);
        EXPECT_EQ(script->messages, QStringList{LoadRefusedMessage(c.extension)}) << c.file.toStdString();
        // The text is also spelled out, so a change in LoadRefusedMessage cannot move both sides
        // of the comparison together. The extension appears in capitals, and a folder has none.
        EXPECT_EQ(script->messages.value(0),
                  QStringLiteral("この形式のファイルは読み込めません[ ") + c.extension + QStringLiteral(" ]"));
        EXPECT_EQ(UndoEnabled(), undoBefore) << c.file.toStdString();
        // Shared storage shows that the image was left alone, not replaced by an equal one.
        EXPECT_TRUE(window->CurrentDIB().SharesStorageWith(before));
        EXPECT_EQ(window->CurrentFileName(), "");
        // The title is set again even on refusal, so the empty name follows the separator. A
        // failed read, tested below, leaves the title as it was.
        EXPECT_EQ(window->windowTitle(), "Lumora - ");
        // Returns to a state without undo, which the next case's check of its starting state
        // relies on.
        if (undoBefore) Click("SpeedButton00");
    }
}

TEST_F(WindowTest, FailedReadShowsTheErrorAndKeepsTheImage) {
    const QString missing = dir + "/missing.bmp";
    Click("SpeedButton202");
    DropFile(missing);
    EXPECT_EQ(script->errors, QStringList{"ファイル " + missing + " は開けません."});
    // The negative of the black start pixel is white, so this is the image from before the failed
    // read.
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {0xFFFFFF}), window->CurrentDIB()));
    EXPECT_EQ(window->windowTitle(), "Lumora");
    // Unlike a refused extension, a read that fails after the type was accepted does turn undo
    // off.
    EXPECT_FALSE(UndoEnabled());
}

TEST_F(WindowTest, SavingAtStartUpOffersNoNameAndWritesTheBlackPixel) {
    // A name typed into a dialog that was then cancelled is not offered again.
    script->save = [](QFileDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("typed");
        // False tells the window that the dialog was cancelled.
        return false;
    };
    Click("SpeedButton03");
    script->save = Choose(dir + "/out", 1);  // bitmap filter, no extension typed
    Click("SpeedButton03");
    // Recorded when the second dialog opened, before Choose typed its own name.
    EXPECT_EQ(script->offeredName, "");
    EXPECT_EQ(script->filterAtOpen, kJpegFilter);
    EXPECT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();
    const std::string bmp = ReadFile((dir + "/out.bmp").toStdString());
    ASSERT_EQ(bmp.size(), 58u);  // 54 + one row of 4 bytes
    // Three zero colour bytes for black and one byte of padding.
    EXPECT_EQ(bmp.substr(54), std::string(4, '\0'));
    EXPECT_EQ(window->CurrentFileName(), dir + "/out.bmp");
    EXPECT_EQ(window->windowTitle(), "Lumora - " + dir + "/out.bmp");

    // The chosen filter stays for the next save, which offers the name without extension.
    script->save = nullptr;
    Click("SpeedButton03");
    // With no save callback the dialog counts as cancelled, but what it offered has already been
    // recorded.
    EXPECT_EQ(script->filterAtOpen, kBmpFilter);
    EXPECT_EQ(script->offeredName, "out");
}

TEST_F(WindowTest, JpegQualityAnswersReachTheEncoder) {
    PasteForeign(test::RandomImage(16, 16, 5));
    struct Case {
        const char* answer;
        int firstQuant;  // 16 x (200 - 2q) / 100, rounded, within 1..255
    };
    // For 75 the formula gives 16 x 50 / 100 = 8. Text that is no number falls back to a default
    // whose value 3 fits a quality of 90, 16 x 20 / 100 = 3.2. "$32" is hexadecimal for 50, so it
    // gives 16 like " 50". Answers out of range end at the limits: 0 at 255 and 300 at 1.
    const Case cases[] = {{"75", 8}, {"abc", 3}, {" 50", 16}, {"0", 255}, {"300", 1}, {"$32", 16}};
    for (const Case& c : cases) {
        const QString name = dir + "/dog";
        // Removing the previous result means a save that wrote nothing cannot pass on an old file.
        QFile::remove(name + ".jpg");
        script->save = Choose(name);
        script->qualityAnswers = {QString::fromUtf8(c.answer)};
        // Worked out before the click, because a successful save changes the current name: NoName
        // is offered the first time and dog from then on.
        const QString offered = QFileInfo(window->CurrentFileName()).completeBaseName();
        Click("SpeedButton03");
        EXPECT_EQ(script->offeredName, offered);
        EXPECT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();
        const std::string jpeg = ReadFile((name + ".jpg").toStdString());
        ASSERT_GT(jpeg.size(), 2u) << c.answer;
        // The start-of-image marker that opens a JPEG file.
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(FirstQuantValue(jpeg), c.firstQuant) << c.answer;
        EXPECT_EQ(window->windowTitle(), "Lumora - " + name + ".jpg");
    }
    // One prompt for each of the six saves; an unreadable answer does not ask again.
    EXPECT_EQ(script->qualityPrompts, 6);
}

TEST_F(WindowTest, SaveThatWritesNothingChangesNothing) {
    PasteForeign(MakeImage(1, 1, {Rgb(1, 2, 3)}));
    const std::string existing = (dir + "/keep.jpg").toStdString();
    // Known content that a cancelled save must not overwrite or truncate.
    std::ofstream(existing) << "old";

    struct Case {
        QString chosen;
        bool dialogConfirmed;
        QString message;
    };
    const Case cases[] = {
        {dir + "/keep.jpg", true, QStringLiteral("保存を中止しました")},  // prompt cancelled
        {dir + "/x.png", true, QStringLiteral("この形式では保存できません[ .PNG ]")},
        {dir + "/y.jpg", false, QString()},  // dialog cancelled
    };
    for (const Case& c : cases) {
        script->messages.clear();
        // Set anew for each case, since the refused and the cancelled save do not use up their
        // answer.
        script->qualityAnswers = {std::nullopt};
        script->save = [&](QFileDialog& d) {
            d.selectFile(c.chosen);
            return c.dialogConfirmed;
        };
        Click("SpeedButton03");
        // Cancelling the file dialog is silent, while cancelling the quality prompt is confirmed
        // with a message.
        EXPECT_EQ(script->messages, c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        EXPECT_EQ(window->CurrentFileName(), "NoName");
        EXPECT_EQ(window->windowTitle(), "Lumora - NoName");
    }
    EXPECT_EQ(ReadFile(existing), "old");
    EXPECT_FALSE(QFile::exists(dir + "/x.png"));
    EXPECT_FALSE(QFile::exists(dir + "/y.jpg"));
}

TEST_F(WindowTest, FailedWriteShowsTheErrorAndKeepsTheName) {
    // A folder under the chosen name cannot be replaced by a file.
    const QString target = dir + "/a.bmp";
    // Checked here because without the folder the save would succeed and the test would fail for
    // another reason.
    ASSERT_TRUE(QDir(dir).mkdir("a.bmp"));
    // No filter is picked, so the typed .bmp has to settle the format.
    script->save = Choose(target);
    Click("SpeedButton03");
    EXPECT_EQ(script->errors, QStringList{QStringLiteral("ファイル ") + target + QStringLiteral(" を作成できません.")});
    EXPECT_EQ(window->windowTitle(), "Lumora");
    EXPECT_EQ(window->CurrentFileName(), "");
}

TEST_F(WindowTest, CopyThenPasteGivesTheSamePixels) {
    const TNkDIB original = test::RandomImage(7, 5, 11);
    PasteForeign(original);
    Click("SpeedButton202");
    // Kept for comparison, because copying must leave the title as it is.
    const QString titleBefore = window->windowTitle();
    Click("SpeedButton01");
    EXPECT_TRUE(UndoEnabled());  // copy changes nothing of the window
    EXPECT_EQ(window->windowTitle(), titleBefore);

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("image/bmp"));
    EXPECT_TRUE(data->hasImage());  // from which other programs get PNG and the rest
    // The block starts with the file signature, so it is a whole bitmap file and not just the info
    // header and pixels.
    EXPECT_EQ(data->data("image/bmp").left(2), "BM");

    // The window now shows something other than the clipboard, so the negative can come back only
    // through the paste.
    Click("SpeedButton00");  // back to the original, then paste the negative
    Click("SpeedButton02");
    EXPECT_TRUE(script->errors.isEmpty()) << script->errors.join('\n').toStdString();
    EXPECT_TRUE(SamePixels(Negated(original), window->CurrentDIB()));
    // A paste sets the undo image to the pasted picture as well, so the earlier image is gone from
    // both.
    EXPECT_TRUE(SamePixels(Negated(original), window->UndoDIB()));
    EXPECT_FALSE(UndoEnabled());
    EXPECT_EQ(window->CurrentFileName(), "NoName");
    EXPECT_EQ(window->windowTitle(), "Lumora - NoName");

    // A save right after a paste offers NoName.
    Click("SpeedButton03");
    EXPECT_EQ(script->offeredName, "NoName");
}

TEST_F(WindowTest, PasteWithoutAPictureSaysSo) {
    // The clipboard has content, just no picture, which is a different case from an empty one.
    QGuiApplication::clipboard()->setText(QStringLiteral("ただの文字"));
    Click("SpeedButton02");
    EXPECT_EQ(script->messages, QStringList{QStringLiteral("クリップボードに画像データがありません.")});
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {0}), window->CurrentDIB()));
    EXPECT_EQ(window->windowTitle(), "Lumora");
    EXPECT_EQ(window->CurrentFileName(), "");
}

TEST_F(WindowTest, BadClipboardBlockEndsInTheErrorBox) {
    // Both headers and no pixels. Offset 14 holds the info header size, 26 the planes and 28 the
    // bits per pixel; the size fields at 18 and 22 stay zero, and that is what must be rejected.
    QByteArray bmp(14 + 40, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40;
    bmp[26] = 1;
    bmp[28] = 24;  // width and height 0
    auto* data = new QMimeData;
    data->setData("image/bmp", bmp);
    // The clipboard takes ownership of the mime data, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    Click("SpeedButton02");
    // The decoder's own message reaches the user unchanged.
    EXPECT_EQ(script->errors, QStringList{"TNkInternalDIB.LoadFromStream: Invalid Width or Height."});
    EXPECT_EQ(window->windowTitle(), "Lumora");
}

// Qt calls a URL handler by the name of its slot, so this has to be a QObject with Q_OBJECT. Being
// declared in a .cpp file, it needs the moc output included at the end.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(WindowTest, ContactLabelOpensAMailToTheAddress) {
    MailCatcher catcher;
    // While this is set, mailto links go to the catcher and no mail program starts.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QTest::mouseClick(Get("Label3"), Qt::LeftButton);
    // Removed before the first ASSERT, which could leave the test early and let Qt keep a handler
    // whose object is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    // Must stop the test on failure, because first() needs a list that is not empty.
    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.first();
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), kContactAddress);
    // The subject travels percent-encoded in the link, so it is fully decoded before being
    // compared with the Japanese text.
    EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Lumoraの件"));
}

}  // namespace
}  // namespace lumora::app

#include "window_test.moc"
