// SPDX-License-Identifier: MIT
// The real gallery window on the screen the test runs with. ctest runs these once more
// for each of several screen sizes (offscreen platform, a screen of that size).
#include "app/window_fixture.h"

#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include <set>

#include "app/gallery.h"

namespace lumora::app {
namespace {

const QString kGalleryKey = QStringLiteral("gallery/geometry");

QSettings Settings() { return QSettings(QStringLiteral("lumora"), QStringLiteral("lumora")); }

class GalleryOnScreen : public WindowTest {
protected:
    void SetUp() override {
        Settings().remove(kGalleryKey);
        WindowTest::SetUp();
        CentreOnScreen(*window);
    }
    void TearDown() override { Settings().remove(kGalleryKey); }

    // As the program opens its window.
    static void CentreOnScreen(TMain& w) {
        w.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w.size(),
                                          QGuiApplication::primaryScreen()->availableGeometry()));
    }
    TGallery& OpenGallery(TMain& w) {
        w.PictureMenu()->findChild<QAction*>(QStringLiteral("GalleryAction"))->trigger();
        return *w.Gallery();
    }
    static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

// Where the window tells its place for the screens ctest gives it; other screens get
// the checks that hold everywhere.
struct Expected {
    QSize screen;
    bool beside;  // else it covers part of the main window, at the screen's left edge
    int columns;
};
const Expected kExpected[] = {
    {{1920, 1080}, true, 3}, {{1600, 1000}, true, 2}, {{1366, 768}, true, 2}, {{800, 600}, false, 1},
};

TEST_F(GalleryOnScreen, OpensInsideTheScreenLeavingTheButtonsVisibleAndScrollsToEveryTile) {
    TGallery& gallery = OpenGallery(*window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    const QRect screen = Available(), place = gallery.frameGeometry(), main = window->frameGeometry();
    SCOPED_TRACE(::testing::Message() << "screen " << screen.width() << "x" << screen.height() << ", gallery at "
                                      << place.x() << "," << place.y() << " " << place.width() << "x"
                                      << place.height());
    EXPECT_TRUE(screen.contains(place));

    // The columns the tiles are laid out in.
    auto* scroll = gallery.findChild<QScrollArea*>(QStringLiteral("GalleryScroll"));
    ASSERT_NE(scroll, nullptr);
    std::set<int> lefts;
    for (QWidget* tile : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) lefts.insert(tile->x());
    const int columns = int(lefts.size());
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());

    const Expected* expected = nullptr;
    for (const Expected& e : kExpected) {
        if (e.screen == QGuiApplication::primaryScreen()->geometry().size()) expected = &e;
    }
    if (expected) {
        EXPECT_EQ(columns, expected->columns);
        if (expected->beside) {
            EXPECT_FALSE(place.intersects(main));
        } else {
            EXPECT_EQ(place.left(), screen.left());
            // Over the picture's edge only: the tool panel on the right stays clear.
            const QWidget* panel = window->findChild<QWidget*>(QStringLiteral("Panel1"));
            ASSERT_NE(panel, nullptr);
            EXPECT_FALSE(place.intersects(QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size())));
        }
    }

    // Every tile can be reached: the last one scrolls into view when not all rows fit.
    QWidget* last = scroll->widget()->findChild<QWidget*>(QString::fromLatin1(EffectButtons().back().id));
    ASSERT_NE(last, nullptr);
    const bool allRowsShown = scroll->widget()->height() <= scroll->viewport()->height();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible() == !allRowsShown; }, 2000));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    const QRect lastInView(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(lastInView));
    gallery.close();
}

TEST_F(GalleryOnScreen, ReflowsItsColumnsWhenResized) {
    TGallery& gallery = OpenGallery(*window);
    auto* scroll = gallery.findChild<QScrollArea*>(QStringLiteral("GalleryScroll"));
    const GalleryGrid grid = gallery.Grid();
    for (int columns : {1, 2, 4}) {
        SCOPED_TRACE(columns);
        gallery.resize(grid.ClientSize(columns, 400));
        std::set<int> lefts;
        for (QWidget* tile : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) lefts.insert(tile->x());
        EXPECT_EQ(int(lefts.size()), columns);
        // The scroll area shows or hides its bar once the events queued by the resize
        // have run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible(); }, 2000));
    }
    gallery.resize(grid.ClientSize(6, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !scroll->verticalScrollBar()->isVisible(); }, 2000));
    gallery.close();
}

TEST_F(GalleryOnScreen, RemembersItsPlaceBetweenRunsWhileItIsOnAScreen) {
    const QRect screen = Available();
    TGallery& first = OpenGallery(*window);
    const QRect placed = first.geometry();
    // The user moves and sizes it, then closes it.
    const QRect moved(screen.topLeft() + QPoint(10, 20), first.minimumSize() + QSize(30, 40));
    first.setGeometry(moved);
    first.close();
    window.reset();

    auto again = std::make_unique<TMain>(std::make_unique<ScriptedDialogs>());
    again->show();
    CentreOnScreen(*again);
    EXPECT_EQ(OpenGallery(*again).geometry(), moved);
    // Quitting with the gallery open keeps its place as well.
    again->Gallery()->setGeometry(QRect(screen.topLeft() + QPoint(30, 5), moved.size()));
    const QRect last = again->Gallery()->frameGeometry();
    again.reset();
    EXPECT_EQ(Settings().value(kGalleryKey).toRect(), last);

    // A place on no screen (a monitor since unplugged) is not used; the gallery opens
    // where it would with nothing remembered.
    Settings().setValue(kGalleryKey, QRect(screen.right() + 500, screen.top(), 400, 300));
    auto third = std::make_unique<TMain>(std::make_unique<ScriptedDialogs>());
    third->show();
    CentreOnScreen(*third);
    EXPECT_EQ(OpenGallery(*third).geometry(), placed);
    third->Gallery()->close();

    // One partly past the screen's edge is moved back onto it.
    Settings().setValue(kGalleryKey, QRect(screen.right() - 100, screen.bottom() - 50, 400, 300));
    auto fourth = std::make_unique<TMain>(std::make_unique<ScriptedDialogs>());
    fourth->show();
    CentreOnScreen(*fourth);
    const QRect back = OpenGallery(*fourth).frameGeometry();
    EXPECT_TRUE(screen.contains(back));
    EXPECT_EQ(back.bottomRight(), screen.bottomRight());
    fourth->Gallery()->close();
}

}  // namespace
}  // namespace lumora::app
