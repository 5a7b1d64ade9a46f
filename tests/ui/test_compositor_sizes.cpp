// The window where a compositor places and sizes it (Wayland), on the offscreen platform: each
// mode keeps its size through the stale sizes a compositor sends, takes a size it never asked
// for, and is shown anew at each mode change so that the compositor centres it.
#include <QFrame>
#include <QPushButton>
#include <QScrollBar>
#include <QWindow>

#include "form1_fixture.h"
#include "support/test_main.h"
#include "ui/form_surface.h"
#include "ui/geometry_rules.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Counts the window's hide and show events.
struct ShowingCounter : QObject {
    int hidden = 0, shown = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hidden;
        if (event->type() == QEvent::Show) ++shown;
        return false;
    }
};

// Counts the resizes that a shown, maximised window gets.
struct MaximisedResizes : QObject {
    QWidget* window = nullptr;
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && window->isVisible() &&
            (window->windowHandle()->windowStates() & Qt::WindowMaximized))
            ++count;
        return false;
    }
};

// The steps from the splash to each mode; the last is the mode change itself.
enum class Mode { Browse, Edit, BrowseAgain };
void enterAllButTheLastStep(Window& w, Mode mode) {
    if (mode == Mode::Browse) return;
    w.trigger(MenuItem::mnuOpen);
    w.click("photo.bmp");
    QTest::qWait(0);
    if (mode == Mode::Edit) return;
    w.trigger(MenuItem::mnuReal);
    QTest::qWait(0);
}
void lastStep(Window& w, Mode mode) {
    w.trigger(mode == Mode::Browse ? MenuItem::mnuOpen
              : mode == Mode::Edit ? MenuItem::mnuReal
                                   : MenuItem::mnuOpen2);
}

}  // namespace

Q_DECLARE_METATYPE(Mode)

class CompositorSizesTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // Under a real window manager (test_ui_xcb) its own frame and sizes come in between
        // the sizes these tests send as the compositor.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("the compositor is simulated on the offscreen platform only");
    }

    void theRule_data() {
        QTest::addColumn<QSize>("given");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QList<QSize>>("asked");
        QTest::addColumn<bool>("mayAskAgain");
        QTest::addColumn<GivenSize>("answer");
        const QSize mode(512, 220), splash(439, 218), tile(1016, 741);
        QTest::newRow("the mode's size")
            << mode << mode << QList{splash, mode} << true << GivenSize::Kept;
        QTest::newRow("no mode size yet")
            << splash << QSize() << QList{splash} << true << GivenSize::Kept;
        QTest::newRow("asked for earlier")
            << splash << mode << QList{splash, mode} << true << GivenSize::AskAgain;
        QTest::newRow("asked for earlier, not to be asked again")
            << splash << mode << QList{splash, mode} << false << GivenSize::Kept;
        QTest::newRow("never asked for")
            << tile << mode << QList{splash, mode} << true << GivenSize::Taken;
        QTest::newRow("never asked for, not to be asked again")
            << tile << mode << QList{splash, mode} << false << GivenSize::Taken;
    }
    void theRule() {
        QFETCH(QSize, given);
        QFETCH(QSize, wanted);
        QFETCH(QList<QSize>, asked);
        QFETCH(bool, mayAskAgain);
        QFETCH(GivenSize, answer);
        QCOMPARE(judgeGivenSize(given, wanted, asked, mayAskAgain), answer);
    }

    // Right after a mode change the compositor answers with the size of the mode before (the
    // size it last chose): the window asks for its mode's size again. Where the program places
    // its window (X11), the window manager's size stands.
    void aStaleSizeIsAskedAgain_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("placesWindows");
        QTest::newRow("browse, compositor") << Mode::Browse << false;
        QTest::newRow("edit, compositor") << Mode::Edit << false;
        QTest::newRow("browse again, compositor") << Mode::BrowseAgain << false;
        QTest::newRow("browse, X11") << Mode::Browse << true;
        QTest::newRow("edit, X11") << Mode::Edit << true;
    }
    void aStaleSizeIsAskedAgain() {
        QFETCH(Mode, mode);
        QFETCH(bool, placesWindows);
        Window w(true, placesWindows);
        enterAllButTheLastStep(w, mode);
        const QSize stale = w.form->size();
        lastStep(w, mode);
        const QSize modeSize = w.form->size();
        QVERIFY(stale != modeSize);
        w.form->resize(stale);  // before the events of the change are over
        QTest::qWait(0);
        QTRY_COMPARE(w.form->size(), placesWindows ? stale : modeSize);
        if (!placesWindows && mode != Mode::Edit)
            QCOMPARE(w.outerPixels(), QSize(520, 247));  // 7800 x 3700 twips
    }

    // A size the window never asked for (a tile, the user's drag) is taken, and edit mode's bars
    // and corner button lie along the edges of the area given, inside the edit frame even where
    // the area is larger than the frame (a wide tile for a narrow picture).
    void aSizeNeverAskedForIsTakenWithTheBarsAtItsEdges_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSizeF>("screen");  // twips
        QTest::addColumn<QSize>("given");
        QTest::newRow("smaller than the edit frame")
            << "big.bmp" << QSizeF(15360, 11520) << QSize(700, 500);
        QTest::newRow("wider than the edit frame")
            << "photo.bmp" << QSizeF(15360, 3000) << QSize(1200, 400);
    }
    void aSizeNeverAskedForIsTakenWithTheBarsAtItsEdges() {
        QFETCH(QString, file);
        QFETCH(QSizeF, screen);
        QFETCH(QSize, given);
        Window w(true, false);
        w.platform->screen = screen;
        w.openEdit(file);
        QTest::qWait(0);
        QVERIFY(!w.form->vScroll1()->isHidden());
        const QSize asked = w.form->size();
        w.form->setWindowState(Qt::WindowNoState);
        w.form->resize(given);
        QTest::qWait(0);
        const QSize tile = w.form->size();
        QVERIFY(tile != asked);
        QTest::qWait(0);
        QCOMPARE(w.form->size(), tile);
        const QRect area = w.form->surface()->rect();
        const QRect h = w.form->hScroll1()->geometry(), v = w.form->vScroll1()->geometry();
        const QRect corner = w.form->command1()->geometry();
        QCOMPARE(h.left(), 0);
        QCOMPARE(h.bottom(), area.bottom());
        QCOMPARE(v.right(), area.right());
        QCOMPARE(v.top(), 0);
        QCOMPARE(corner.bottomRight(), area.bottomRight());
        QCOMPARE(corner.topLeft(), QPoint(v.left(), h.top()));
        const QRect frame = w.form->frame3()->geometry();  // the bars' parent: they show within
        QVERIFY(frame.contains(v.translated(frame.topLeft())));
        QVERIFY(frame.contains(corner.translated(frame.topLeft())));
    }

    // The compositor maximised the edit window: the next mode's window is not maximised, and
    // has its mode's size.
    void aModeAfterAMaximisedWindowHasItsOwnSize() {
        Window w(true, false);
        w.openEdit("big.bmp");
        QTest::qWait(0);
        w.form->setWindowState(Qt::WindowMaximized);
        QTest::qWait(0);
        w.trigger(MenuItem::mnuOpen2);
        // The compositor keeps the window maximised, whatever size the mode asks for: the
        // widget's resize cleared its own state, not the platform window's.
        w.form->windowHandle()->setWindowStates(Qt::WindowMaximized);
        QTest::qWait(0);
        QTRY_VERIFY(!(w.form->windowHandle()->windowStates() & Qt::WindowMaximized));
        QTRY_COMPARE(w.outerPixels(), QSize(520, 247));  // 7800 x 3700 twips
    }

    // An edit window as tall as the screen allows (its picture needs the vertical bar) is asked
    // for maximised where the compositor places it, so that it fits the area the compositor's
    // panels leave; any other is not. On X11 the program places and sizes it itself.
    void anEditWindowAsTallAsTheScreenIsMaximised_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSizeF>("screen");  // twips
        QTest::addColumn<bool>("placesWindows");
        QTest::addColumn<bool>("maximised");
        const QSizeF xga(15360, 11520), wide(60000, 11520), tall(15360, 60000);
        QTest::newRow("larger both ways") << "big.bmp" << xga << false << true;
        QTest::newRow("taller only") << "big.bmp" << wide << false << true;
        QTest::newRow("wider only") << "big.bmp" << tall << false << false;
        QTest::newRow("smaller") << "photo.bmp" << xga << false << false;
        QTest::newRow("larger, X11") << "big.bmp" << xga << true << false;
    }
    void anEditWindowAsTallAsTheScreenIsMaximised() {
        QFETCH(QString, file);
        QFETCH(QSizeF, screen);
        QFETCH(bool, placesWindows);
        QFETCH(bool, maximised);
        Window w(true, placesWindows);
        w.platform->screen = screen;
        w.openEdit(file);
        QTest::qWait(0);
        QTest::qWait(0);
        QCOMPARE(bool(w.form->windowState() & Qt::WindowMaximized), maximised);
        if (maximised) {
            const QRect area = w.form->surface()->rect();
            QCOMPARE(w.form->command1()->geometry().bottomRight(), area.bottomRight());
        }
    }

    // A shown, maximised window keeps the compositor's size: a mode that sets its own size
    // unmaps it first (weston ends the connection over a buffer of another size).
    void aMaximisedWindowIsNotResizedWhileShown() {
        Window w(true, false);
        w.openEdit("big.bmp");
        QTest::qWait(0);
        QTest::qWait(0);
        QVERIFY(w.form->windowHandle()->windowStates() & Qt::WindowMaximized);
        MaximisedResizes resizes;
        resizes.window = w.form.get();
        w.form->installEventFilter(&resizes);
        w.trigger(MenuItem::mnuOpen2);
        QTest::qWait(0);
        QCOMPARE(resizes.count, 0);
        QTRY_COMPARE(w.outerPixels(), QSize(520, 247));  // 7800 x 3700 twips
        QVERIFY(w.form->isVisible());
    }

    // Each mode's window is shown anew, once, where the compositor places it, and the control
    // that had the keyboard has it again; on X11 the window stays mapped and is centred.
    void eachModeIsShownAnewWhereTheCompositorPlacesIt_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("placesWindows");
        QTest::addColumn<int>("showings");
        QTest::newRow("browse, compositor") << Mode::Browse << false << 1;
        QTest::newRow("edit, compositor") << Mode::Edit << false << 1;
        QTest::newRow("browse, X11") << Mode::Browse << true << 0;
        QTest::newRow("edit, X11") << Mode::Edit << true << 0;
    }
    void eachModeIsShownAnewWhereTheCompositorPlacesIt() {
        QFETCH(Mode, mode);
        QFETCH(bool, placesWindows);
        QFETCH(int, showings);
        Window w(true, placesWindows);
        enterAllButTheLastStep(w, mode);
        ShowingCounter counter;
        w.form->installEventFilter(&counter);
        lastStep(w, mode);
        QWidget* focus = w.form->focusWidget();
        QTest::qWait(0);
        QTest::qWait(0);
        QCOMPARE(counter.hidden, showings);
        QCOMPARE(counter.shown, showings);
        QVERIFY(w.form->isVisible());
        QCOMPARE(w.form->focusWidget(), focus);
    }
};
LUMORA_REGISTER_TEST(CompositorSizesTest)

#include "test_compositor_sizes.moc"
