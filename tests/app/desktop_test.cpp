// SPDX-License-Identifier: MIT
// What the window offers beside its buttons: opening by argument and dialog, the
// keyboard, the before view, the picture's menu and the gallery.
#include "app/window_fixture.h"

#include <QImageReader>
#include <QMenu>
#include <QSettings>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/gallery.h"
#include "effects/random.h"
#include "effects/tile.h"
#include "image/error.h"

namespace lumora::app {
namespace {

// What a load left behind, to compare two ways of loading.
struct Outcome {
    QString title;
    QStringList messages, errors;
    bool undo;
    TNkDIB image;
};

class DesktopTest : public WindowTest {
protected:
    Outcome Observe(TMain& w, ScriptedDialogs& d) {
        return {w.windowTitle(), d.messages, d.errors,
                w.findChild<QPushButton*>(QStringLiteral("SpeedButton00"))->isEnabled(), w.CurrentDIB()};
    }
    // Window shortcuts answer only in the active window.
    void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), key, modifiers);
    }
    void OpenGallery() {
        window->PictureMenu()->findChild<QAction*>(QStringLiteral("GalleryAction"))->trigger();
    }
    // An effect on a pasted picture, so undo has something to show.
    void PasteAndNegate(const TNkDIB& picture) {
        PasteForeign(picture);
        Click("SpeedButton202");
        ASSERT_TRUE(UndoEnabled());
    }
};

TEST_F(DesktopTest, OpeningAFileGoesTheDropsWay) {
    WriteBmp((dir + "/good.bmp").toStdString(), 2, 1, {Rgb(1, 2, 3), Rgb(4, 5, 6)});
    std::ofstream(dir.toStdString() + "/broken.bmp") << "BMnot a bitmap";
    std::ofstream(dir.toStdString() + "/photo.png") << "png";
    const char* files[] = {"good.bmp", "broken.bmp", "photo.png", "missing.jpg"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const QString path = dir + "/" + file;
        // One window takes the drop, a fresh one the argument; both end alike.
        auto droppedDialogs = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs& dropped = *droppedDialogs;
        TMain byDrop(std::move(droppedDialogs));
        Drop({QUrl::fromLocalFile(path)}, &byDrop);

        auto openedDialogs = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs& opened = *openedDialogs;
        TMain byArgument(std::move(openedDialogs));
        byArgument.OpenFile(path);

        const Outcome a = Observe(byDrop, dropped), b = Observe(byArgument, opened);
        EXPECT_EQ(a.title, b.title);
        EXPECT_EQ(a.messages, b.messages);
        EXPECT_EQ(a.errors, b.errors);
        EXPECT_FALSE(b.undo);
        EXPECT_TRUE(SamePixels(a.image, b.image));
        EXPECT_EQ(a.messages.size() + a.errors.size(), std::string_view(file) == "good.bmp" ? 0 : 1);
    }
}

TEST_F(DesktopTest, OpenDialogLoadsOrCancels) {
    WriteBmp((dir + "/a.bmp").toStdString(), 1, 1, {Rgb(9, 8, 7)});
    PressKey(Qt::Key_O, Qt::ControlModifier);  // cancelled
    EXPECT_EQ(script->openPrompts, 1);
    EXPECT_EQ(window->windowTitle(), "Lumora");

    script->openAnswer = dir + "/a.bmp";
    window->PictureMenu()->findChild<QAction*>(QStringLiteral("OpenAction"))->trigger();
    EXPECT_EQ(script->openPrompts, 2);
    EXPECT_EQ(window->windowTitle(), "Lumora - " + dir + "/a.bmp");
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {Rgb(9, 8, 7)}), window->CurrentDIB()));
}

TEST_F(DesktopTest, FifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir.toStdString() + "/pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A loader that waits on the FIFO would hang the test; this writer releases it (and
    // records that it had to) instead.
    std::atomic<bool> done{false}, readerWaited{false};
    std::thread writer([&] {
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                readerWaited = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    DropFile(QString::fromStdString(fifo));
    done = true;
    writer.join();
    EXPECT_FALSE(readerWaited);
    EXPECT_EQ(script->errors.size(), 1) << script->errors.join('\n').toStdString();
    EXPECT_TRUE(SamePixels(MakeImage(1, 1, {0}), window->CurrentDIB()));
}

TEST_F(DesktopTest, ShortcutsRunTheButtonsHandlers) {
    const TNkDIB picture = test::RandomImage(4, 3, 5);

    // Ctrl+Z does nothing while undo is disabled.
    PasteForeign(picture);
    PressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(SamePixels(picture, window->CurrentDIB()));

    Click("SpeedButton202");
    PressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(SamePixels(picture, window->CurrentDIB()));
    EXPECT_FALSE(UndoEnabled());

    QGuiApplication::clipboard()->clear();
    PressKey(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(kBmpMime));

    Click("SpeedButton202");
    PressKey(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(SamePixels(picture, window->CurrentDIB()));
    EXPECT_FALSE(UndoEnabled());

    script->save = Choose(dir + "/k.bmp");
    PressKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QFile::exists(dir + "/k.bmp"));
    EXPECT_EQ(window->windowTitle(), "Lumora - " + dir + "/k.bmp");

    PressKey(Qt::Key_G, Qt::ControlModifier);
    ASSERT_NE(window->Gallery(), nullptr);
    EXPECT_TRUE(window->Gallery()->isVisible());
    window->Gallery()->close();

    // The buttons still take no focus.
    for (const EffectEntry& e : EffectTable()) EXPECT_EQ(Button(e.button)->focusPolicy(), Qt::NoFocus);
    for (const char* name : {"SpeedButton00", "SpeedButton01", "SpeedButton02", "SpeedButton03"})
        EXPECT_EQ(Button(name)->focusPolicy(), Qt::NoFocus);
}

TEST_F(DesktopTest, BackslashShowsTheImageFromBeforeWhileHeld) {
    const TNkDIB picture = test::RandomImage(5, 4, 9);
    // Nothing to show before an effect.
    PasteForeign(picture);
    QTest::keyPress(window.get(), Qt::Key_Backslash);
    EXPECT_FALSE(window->ShowingBefore());
    QTest::keyRelease(window.get(), Qt::Key_Backslash);

    Click("SpeedButton202");
    const TNkDIB after = window->CurrentDIB();
    QTest::keyPress(window.get(), Qt::Key_Backslash);
    EXPECT_TRUE(window->ShowingBefore());
    EXPECT_TRUE(Image1()->Picture().SharesStorageWith(window->UndoDIB()));
    // A view change only.
    EXPECT_TRUE(window->CurrentDIB().SharesStorageWith(after));
    EXPECT_TRUE(UndoEnabled());
    EXPECT_EQ(window->windowTitle(), "Lumora - NoName");
    QTest::keyRelease(window.get(), Qt::Key_Backslash);
    EXPECT_FALSE(window->ShowingBefore());
    EXPECT_TRUE(Image1()->Picture().SharesStorageWith(window->CurrentDIB()));

    // The double-click toggle still works around it.
    QTest::mouseDClick(Image1(), Qt::LeftButton);
    EXPECT_FALSE(window->FitMode());
    QTest::mouseDClick(Image1(), Qt::LeftButton);
    EXPECT_TRUE(window->FitMode());
}

TEST_F(DesktopTest, RightButtonHeldShowsBeforeAndAShortClickOpensTheMenu) {
    PasteAndNegate(test::RandomImage(6, 4, 2));
    QMenu* menu = window->PictureMenu();

    QTest::mousePress(Image1(), Qt::RightButton, {}, QPoint(20, 20));
    QTest::qWait(TMain::kHoldMs + 200);
    EXPECT_TRUE(window->ShowingBefore());
    QTest::mouseRelease(Image1(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_FALSE(window->ShowingBefore());
    EXPECT_FALSE(menu->isVisible());

    QTest::mouseClick(Image1(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_FALSE(window->ShowingBefore());
    EXPECT_TRUE(menu->isVisible());
    menu->close();
}

TEST_F(DesktopTest, KeepAspectDrawsProportionallyAndIsRemembered) {
    QAction* keep = window->PictureMenu()->findChild<QAction*>(QStringLiteral("KeepAspectAction"));
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->isChecked());  // off by default: the stretched view

    PasteForeign(test::Flat(40, 10, Rgb(255, 0, 0)));
    keep->setChecked(true);
    EXPECT_TRUE(Image1()->KeepAspect());
    const QImage shown = Image1()->grab().toImage();
    const QColor face = Image1()->palette().window().color();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, 2), face);  // band above the picture
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(255, 0, 0));
    // A click lands on the picture pixel under it.
    EXPECT_EQ(Image1()->ImagePoint(QPoint(Image1()->width() - 1, Image1()->height() / 2)), QPoint(39, 5));

    TMain second(std::make_unique<ScriptedDialogs>());
    EXPECT_TRUE(second.PictureMenu()->findChild<QAction*>(QStringLiteral("KeepAspectAction"))->isChecked());
    keep->setChecked(false);
    EXPECT_FALSE(QSettings(QStringLiteral("lumora"), QStringLiteral("lumora"))
                     .value(QStringLiteral("view/keepAspectRatio"))
                     .toBool());
}

// --- gallery -----------------------------------------------------------------------

// The region of an image as a QImage.
QImage Region(const TNkDIB& image, const TileRect& r) {
    return ImageView(image).copy(r.x, r.y, r.width, r.height).convertToFormat(QImage::Format_RGB32);
}

bool AllTilesDone(TGallery& gallery) {
    return QTest::qWaitFor([&] { return gallery.TilesDone() == gallery.TileCount(); }, 20000);
}

TEST_F(DesktopTest, GalleryShowsEveryEffectAroundTheClickedPointAndRunsTheChosenOne) {
    SetFixedRandomizeSeed(4242);
    const TNkDIB picture = test::RandomImage(400, 300, 31);
    PasteForeign(picture);
    // In fit view a click takes the picture pixel drawn there (whole columns dropped).
    const QPoint corner(Image1()->width() - 1, Image1()->height() - 1);
    QTest::mouseClick(Image1(), Qt::LeftButton, {}, corner);
    const QPoint centre(corner.x() * 400 / Image1()->width(), corner.y() * 300 / Image1()->height());
    EXPECT_EQ(window->GalleryCentre(), centre);
    OpenGallery();
    TGallery& gallery = *window->Gallery();
    ASSERT_EQ(gallery.TileCount(), int(EffectButtons().size()));
    ASSERT_TRUE(AllTilesDone(gallery));

    const TileRect region = TileRegion(picture, centre.x(), centre.y(), TGallery::kTileWidth, TGallery::kTileHeight);
    const auto effects = EffectButtons();
    for (size_t i = 0; i < effects.size(); ++i) {
        if (RecipeOf(effects[i]).random && std::string_view(effects[i].id) != "matrix") continue;
        SCOPED_TRACE(effects[i].id);
        TNkDIB full = picture;
        effects[i].run(full);
        EXPECT_EQ(gallery.TileImage(int(i)).convertToFormat(QImage::Format_RGB32), Region(full, region));
    }

    // Choosing a tile presses its button: the frame, undo, and fresh tiles.
    const int negative = int(std::find_if(effects.begin(), effects.end(),
                                          [](const EffectEntry& e) { return std::string_view(e.id) == "negative"; }) -
                             effects.begin());
    emit gallery.effectChosen(negative);
    EXPECT_TRUE(SamePixels(Negated(picture), window->CurrentDIB()));
    EXPECT_TRUE(UndoEnabled());
    ASSERT_TRUE(AllTilesDone(gallery));
    EXPECT_EQ(gallery.TileImage(negative).convertToFormat(QImage::Format_RGB32), Region(picture, region));

    // Closing stops the work; opening again starts afresh.
    Click("SpeedButton00");
    gallery.close();
    OpenGallery();
    ASSERT_TRUE(AllTilesDone(gallery));
    EXPECT_EQ(gallery.TileImage(negative).convertToFormat(QImage::Format_RGB32),
              Region(Negated(picture), region));
    gallery.close();
    SetFixedRandomizeSeed(std::nullopt);
}

TEST_F(DesktopTest, ClosingTheGalleryDropsWorkInProgress) {
    PasteForeign(test::RandomImage(1200, 900, 8));
    OpenGallery();
    TGallery& gallery = *window->Gallery();
    // Results reach the window only through its event loop, which has not run yet.
    gallery.close();
    QTest::qWait(300);
    EXPECT_EQ(gallery.TilesDone(), 0);
    // Opened again and left running: the window's end waits for the workers.
    OpenGallery();
}

TEST_F(DesktopTest, KeysActOnThePictureWhileTheGalleryIsActive) {
    const TNkDIB picture = test::RandomImage(6, 5, 12);
    PasteAndNegate(picture);
    OpenGallery();
    TGallery& gallery = *window->Gallery();
    QApplication::setActiveWindow(&gallery);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gallery));

    QTest::keyPress(&gallery, Qt::Key_Backslash);
    EXPECT_TRUE(window->ShowingBefore());
    QTest::keyRelease(&gallery, Qt::Key_Backslash);
    EXPECT_FALSE(window->ShowingBefore());

    QTest::keyClick(&gallery, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(SamePixels(picture, window->CurrentDIB()));
    EXPECT_FALSE(UndoEnabled());
    gallery.close();
}

// --- clipboard -----------------------------------------------------------------------

double g_fakeNow = 0;
double FakeNow() { return g_fakeNow; }

// A clipboard owner with a fixed answer that takes the given time per request.
struct FakeOwner final : ClipboardSource {
    QStringList formats;
    QByteArray bytes;
    double formatsDelay = 0, dataDelay = 0;
    int formatRequests = 0, dataRequests = 0;
    QStringList Formats() override {
        ++formatRequests;
        g_fakeNow += formatsDelay;
        return formats;
    }
    QByteArray Data(const QString&) override {
        ++dataRequests;
        g_fakeNow += dataDelay;
        return bytes;
    }
    QImage Picture() override { return QImage(); }
};

TEST(PasteFromOwner, SilentSlowOrUnreadableOwnersAreToldApart) {
    const double stuck = TMain::kPasteBudgetMs + 2000;
    struct Case {
        const char* name;
        QStringList formats;
        QByteArray bytes;
        double formatsDelay, dataDelay;
        PasteResult expected;
        int dataRequests;
    } cases[] = {
        {"owner never answers", {}, {}, stuck, 0, PasteResult::NoAnswer, 0},
        {"data never comes", {"image/png", "image/jpeg"}, {}, 0, stuck, PasteResult::NoAnswer, 1},
        {"pictures that cannot be read", {"image/png", "image/jpeg"}, "junk", 0, 10, PasteResult::Unreadable, 2},
        {"text only", {"text/plain"}, "猫", 0, 0, PasteResult::NoPicture, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.formats = c.formats;
        owner.bytes = c.bytes;
        owner.formatsDelay = c.formatsDelay;
        owner.dataDelay = c.dataDelay;
        EXPECT_EQ(ReadClipboard(owner, TMain::kPasteBudgetMs, FakeNow).result, c.expected);
        EXPECT_EQ(owner.formatRequests, 1);
        EXPECT_EQ(owner.dataRequests, c.dataRequests);
    }
}

TEST_F(DesktopTest, SilentClipboardOwnerIsReportedAndThePictureStays) {
    PasteForeign(test::Flat(3, 2, Rgb(1, 2, 3)));
    const TNkDIB before = window->CurrentDIB();
    window->SetClipboardSource(
        [] {
            auto owner = std::make_unique<FakeOwner>();
            owner->formatsDelay = TMain::kPasteBudgetMs + 2000;
            return std::unique_ptr<ClipboardSource>(std::move(owner));
        },
        FakeNow);
    Click("SpeedButton02");
    EXPECT_EQ(script->errors, QStringList{QStringLiteral("クリップボードが応答しません.")});
    EXPECT_TRUE(window->CurrentDIB().SharesStorageWith(before));
}

TEST(PasteFromOwner, TransparentPicturesAreLaidOnWhite) {
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));        // clear
    picture.setPixel(1, 0, qRgba(255, 0, 0, 255));    // opaque red
    picture.setPixel(2, 0, qRgba(0, 0, 255, 128));    // half-clear blue
    picture.setPixel(3, 0, qRgba(10, 20, 30, 255));
    QMimeData data;
    data.setImageData(picture);
    const std::optional<TNkDIB> image = ImageFromClipboardData(data);
    ASSERT_TRUE(image);
    EXPECT_TRUE(SamePixels(MakeImage(4, 1, {Rgb(255, 255, 255), Rgb(255, 0, 0), Rgb(127, 127, 255),
                                            Rgb(10, 20, 30)}),
                           *image));
}

TEST_F(DesktopTest, QtsReaderMayAllocateWhatThePixelCapAllows) {
    EXPECT_GE(int64_t(QImageReader::allocationLimit()) * 1024 * 1024, kMaxPixels * 4);
}

}  // namespace
}  // namespace lumora::app
