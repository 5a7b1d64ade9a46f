// The window as a desktop user meets it: the menu bar's own keys, the file list's focus, the
// wheel, and what the canvas shows while an effect runs.
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <new>

#include "form1_fixture.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QWidget* focused(const Window& w) {
    return QApplication::focusWidget() ? QApplication::focusWidget() : w.form.get();
}

// A keyboard as a platform delivers it: each key event built anew in the same place (the
// platform's handler keeps it on its stack) and stamped 0, as many virtual keyboards stamp
// them; the shortcut check first, then the press and the release.
class ZeroStampKeyboard {
  public:
    void click(QWidget* to, Qt::Key key) {
        for (const QEvent::Type type :
             {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
            auto* event = new (slot_) QKeyEvent(type, key, Qt::NoModifier);
            QVERIFY(event->timestamp() == 0);
            QApplication::sendEvent(to, event);
            event->~QKeyEvent();
        }
    }

  private:
    alignas(QKeyEvent) unsigned char slot_[sizeof(QKeyEvent)];
};

void key(const Window& w, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup ? popup : focused(w), k, modifiers);
}

// Alt pressed and released alone, as the keyboard sends it.
void altAlone(const Window& w) {
    QTest::keyPress(focused(w), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(focused(w), Qt::Key_Alt, Qt::NoModifier);
}

QImage titleImage(const Window& w, MenuItem menu) {
    QMenuBar* bar = w.form->menuBar();
    bar->repaint();
    return bar->grab(bar->actionGeometry(w.item(menu))).toImage();
}

void clickTitle(const Window& w, MenuItem menu) {
    QMenuBar* bar = w.form->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->actionGeometry(w.item(menu)).center());
}

void wheel(QWidget* canvas, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF at(20, 20);
    QWheelEvent event(at, canvas->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &event);
}

}  // namespace

class DesktopKeysTest : public QObject {
    Q_OBJECT
  private slots:
    // A click on File opens its popup; each Escape leaves one level, and only the Escape that
    // finds no menu active ends the program.
    void escapeLeavesAMenuOneLevelAPress() {
        Window w;
        w.openEdit("photo.bmp");
        const QImage idle = titleImage(w, MenuItem::mnuFile);
        clickTitle(w, MenuItem::mnuFile);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        key(w, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(w.form->isVisible());
        QVERIFY(w.form->menuBar()->hasFocus());  // the bar holds the keyboard, File active
        QCOMPARE(w.form->menuBar()->activeAction(), w.item(MenuItem::mnuFile));
        QVERIFY(titleImage(w, MenuItem::mnuFile) != idle);  // and shows it
        key(w, Qt::Key_Escape);
        QVERIFY(w.form->isVisible());
        QVERIFY(!w.form->menuBar()->hasFocus());
        QCOMPARE(titleImage(w, MenuItem::mnuFile), idle);
        key(w, Qt::Key_Escape);
        QVERIFY(!w.form->isVisible());
    }

    void altOrF10PutsTheMenuBarInCharge_data() {
        QTest::addColumn<bool>("f10");
        QTest::newRow("Alt") << false;
        QTest::newRow("F10") << true;
    }
    void altOrF10PutsTheMenuBarInCharge() {
        QFETCH(bool, f10);
        Window w;
        w.openEdit("big.bmp");
        const QImage idle = titleImage(w, MenuItem::mnuFile);
        const int v = w.form->vScroll1()->value();
        if (f10)
            key(w, Qt::Key_F10);
        else
            altAlone(w);
        QVERIFY(w.form->menuBar()->hasFocus());
        QCOMPARE(w.form->menuBar()->activeAction(), w.item(MenuItem::mnuFile));
        QVERIFY(titleImage(w, MenuItem::mnuFile) != idle);
        // The menu bar's keys are its own: Up does not reach the key preview.
        key(w, Qt::Key_Up);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(w.form->vScroll1()->value(), v);
        key(w, Qt::Key_Escape);  // the popup
        QTRY_VERIFY(!QApplication::activePopupWidget());
        key(w, Qt::Key_Escape);  // the menu bar
        QVERIFY(!w.form->menuBar()->hasFocus());
        QVERIFY(w.form->isVisible());
        QCOMPARE(titleImage(w, MenuItem::mnuFile), idle);
        // F10 twice: in and out again.
        key(w, Qt::Key_F10);
        QVERIFY(w.form->menuBar()->hasFocus());
        key(w, Qt::Key_F10);
        QVERIFY(!w.form->menuBar()->hasFocus());
        key(w, Qt::Key_Up);  // the window has its keys again
        QCOMPARE(w.form->vScroll1()->value(), v + 150);
        key(w, Qt::Key_Escape);
        QVERIFY(!w.form->isVisible());
    }

    // A key the focused list takes (it moves the row) ends there; the next key is another
    // one, though it comes at the same address with the same time stamp: Escape still ends
    // the program.
    void escapeAfterAKeyTheListTook_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<QString>("file");
        QTest::newRow("Down") << int(Qt::Key_Down) << "big.bmp";
        QTest::newRow("End") << int(Qt::Key_End) << "photo.bmp";
    }
    void escapeAfterAKeyTheListTook() {
        QFETCH(int, first);
        QFETCH(QString, file);
        Window w;
        w.trigger(MenuItem::mnuOpen);
        FileList* list = w.form->file1();
        list->setFocus(Qt::TabFocusReason);
        ZeroStampKeyboard keyboard;
        keyboard.click(list, Qt::Key(first));
        QCOMPARE(list->fileName(), file);
        QVERIFY(list->hasFocus());
        QVERIFY(w.form->isVisible());
        keyboard.click(list, Qt::Key_Escape);
        QVERIFY(!w.form->isVisible());
    }

    // The focus alone selects nothing; a click, an arrow, Home or End is a selection.
    void focusIntoTheFileListLoadsNothing() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        w.form->dir1()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.form->dir1(), Qt::Key_Tab);
        QVERIFY(w.form->file1()->hasFocus());
        w.waitForPreview();  // a load the focus started, if any, lands first
        QVERIFY(!w.form->picture1().hasPicture());
        QCOMPARE(w.form->file1()->fileName(), QString());
        w.trigger(MenuItem::mnuReal);
        QVERIFY(!w.form->picture2().hasPicture());
        w.trigger(MenuItem::mnuOpen2);
        w.form->file1()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.form->file1(), Qt::Key_Down);  // the first entry, not the second
        QCOMPARE(w.form->file1()->fileName(), QStringLiteral("big.bmp"));
        w.waitForPreview();
        QCOMPARE(w.form->picture1().picture(), noise(2000, 1500, 3));
    }

    void selectionsAreClicks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("file");
        // clang-format off
        QTest::newRow("mouse") << "mouse" << "photo.bmp";
        QTest::newRow("down")  << "down"  << "big.bmp";
        QTest::newRow("end")   << "end"   << "photo.bmp";
        QTest::newRow("home")  << "home"  << "big.bmp";
        // clang-format on
    }
    void selectionsAreClicks() {
        QFETCH(QString, how);
        QFETCH(QString, file);
        Window w;
        w.trigger(MenuItem::mnuOpen);
        FileList* list = w.form->file1();
        list->setFocus(Qt::TabFocusReason);
        if (how == "mouse") {
            const QRect row = list->visualItemRect(list->item(2));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        } else {
            QTest::keyClick(list, how == "down"  ? Qt::Key_Down
                                  : how == "end" ? Qt::Key_End
                                                 : Qt::Key_Home);
        }
        QCOMPARE(list->fileName(), file);
        w.waitForPreview();
        QVERIFY(w.form->picture1().hasPicture());
    }

    void theWheelStepsTheBars() {
        Window w;
        w.openEdit("big.bmp");
        QScrollBar* h = w.form->hScroll1();
        QScrollBar* v = w.form->vScroll1();
        QWidget* canvas = w.canvas();
        wheel(canvas, QPoint(0, -120));  // a notch towards the user: further down the picture
        QCOMPARE(v->value(), v->singleStep());
        QCOMPARE(canvas->pos().y(), -qRound(v->singleStep() / 15.0));
        wheel(canvas, QPoint(0, -60));  // half a notch moves nothing yet
        QCOMPARE(v->value(), v->singleStep());
        wheel(canvas, QPoint(0, -60));
        QCOMPARE(v->value(), 2 * v->singleStep());
        wheel(canvas, QPoint(0, 3 * 120));  // back up, stopping at 0
        QCOMPARE(v->value(), 0);
        wheel(canvas, QPoint(0, -120), Qt::ShiftModifier);  // Shift: the horizontal bar
        QCOMPARE(h->value(), h->singleStep());
        QCOMPARE(v->value(), 0);
        wheel(canvas, QPoint(-120, 0));  // a horizontal wheel
        QCOMPARE(h->value(), 2 * h->singleStep());
        wheel(canvas, QPoint(0, -1000 * 120));
        QCOMPARE(v->value(), v->maximum());
        QVERIFY(canvas->hasFocus());
    }

    void theWheelLeavesHiddenBarsAlone() {
        Window w;
        w.openEdit("photo.bmp");
        wheel(w.canvas(), QPoint(0, -120));
        wheel(w.canvas(), QPoint(0, -120), Qt::ShiftModifier);
        QCOMPARE(w.form->vScroll1()->value(), 0);
        QCOMPARE(w.form->hScroll1()->value(), 0);
        QCOMPARE(w.canvas()->pos(), QPoint(0, 0));
    }

    void theWheelWaitsForARun() {
        Window w;
        w.openEdit("big.bmp");
        w.form->selection.X1 = 1000;
        w.form->selection.Y1 = 700;
        w.form->selection.rl = 600;
        QTimer::singleShot(0, [&] { w.form->Picture2_Wheel(Qt::Vertical, -1); });
        w.trigger(MenuItem::mnu4);
        QCOMPARE(w.form->vScroll1()->value(), 0);
    }

    // Until the run refreshes the canvas the screen keeps what it showed, outline included.
    void aRunShowsNothingBeforeItsRefresh() {
        Window w;
        w.openEdit("big.bmp");
        markCircle(w.canvas(), 300, 300, 300, 500);
        const QImage before = w.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage during;
        QTimer::singleShot(0, [&] {
            w.canvas()->repaint();
            during = w.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        });
        w.trigger(MenuItem::mnu4);
        QVERIFY(!during.isNull());
        QCOMPARE(during, before);
        const QImage after = w.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect inside(PictureBox::kBorder, PictureBox::kBorder, 600, 600);
        QCOMPARE(after.copy(inside), toImage(w.form->picture2().drawnImage().copy(0, 0, 600, 600)));
        QVERIFY(after.copy(inside) != before.copy(inside));
    }
};
LUMORA_REGISTER_TEST(DesktopKeysTest)

#include "test_desktop_keys.moc"
