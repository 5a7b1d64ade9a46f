#include <QFontInfo>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>

#include "form1_fixture.h"
#include "support/address_space.h"
#include "support/test_main.h"
#include "ui/animation_widget.h"
#include "ui/browser_lists.h"
#include "ui/form_surface.h"
#include "ui/window_feedback.h"

#include <sys/wait.h>
#include <QTimer>
#include <atomic>
#include <thread>

using namespace lumora;
using namespace lumora::testing;

namespace {

// A key as the keyboard sends it: to the focused control, or the window when none has focus.
void keyPress(const Window& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.form.get();
    QTest::keyClick(target, key, modifiers);
}

// Compares the whole window with one row of expected flags. A failed QCOMPARE returns from this
// helper only: the failure is recorded, but the calling test goes on with its next line.
void checkMode(const Window& w, const WindowMode& m) {
    QCOMPARE(w.item(MenuItem::mnuOpen)->isVisible(), m.open);
    QCOMPARE(w.item(MenuItem::mnuOpen2)->isVisible(), m.open2);
    QCOMPARE(w.item(MenuItem::mnuBack)->isEnabled(), m.back);
    QCOMPARE(w.item(MenuItem::mnuSaveImage)->isEnabled(), m.save);
    QCOMPARE(w.item(MenuItem::mnuReal)->isVisible(), m.real);
    QCOMPARE(w.item(MenuItem::mnuLum)->isVisible(), m.lum);
    QCOMPARE(w.item(MenuItem::mnuRetouch)->isVisible(), m.retouch);
    QCOMPARE(w.form->surface()->image2().visible, m.splash);
    // isHidden reads the frame's own flag; isVisible would also depend on its parents being shown.
    QCOMPARE(!w.form->frame2()->isHidden(), m.browser);
    QCOMPARE(!w.form->frame3()->isHidden(), m.edit);
    QCOMPARE(w.form->unitIsTwips(), m.twips);
    // mnu7 is hidden in each mode checked here, yet its action still works when triggered, which
    // stampIsDrawnAtTheCentre relies on.
    QVERIFY(!w.item(MenuItem::mnu7)->isVisible());
    for (const MenuItem always : {MenuItem::mnuFile, MenuItem::mnuEnd, MenuItem::mnuHelp,
                                  MenuItem::mnuReadme, MenuItem::mnuHelpMenu}) {
        QVERIFY(w.item(always)->isVisible());
        QVERIFY(w.item(always)->isEnabled());
    }
}

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT
  private slots:
    // The menu bar and its menus are drawn in the packaged Japanese font the program chooses,
    // whatever other fonts the machine has: the window's layout depends on the bar's height.
    void theMenusUseTheProgramsFont() {
        Window w;
        const QFontInfo bar(w.form->menuBar()->font());
        QCOMPARE(bar.family(), QStringLiteral("IPAPGothic"));
        QCOMPARE(bar.pointSizeF(), 9.0);
        QMenu* file = w.form->menuBar()->actions().first()->menu();
        QVERIFY(file);
        QCOMPARE(QFontInfo(file->font()).family(), QStringLiteral("IPAPGothic"));
    }

    void menuTreeAsDesigned() {
        Window w;
        const QList<QAction*> bar = w.form->menuBar()->actions();
        QStringList top;
        for (QAction* a : bar)
            top << a->objectName();
        QCOMPARE(top, (QStringList{"mnuFile", "mnuReal", "mnuLum", "mnuRetouch", "mnuHelp"}));
        QCOMPARE(w.item(MenuItem::mnuReal)->menu(), nullptr);  // a command on the bar itself
        QCOMPARE(w.item(MenuItem::mnuLumora)->text(), QStringLiteral("Lumora\u3000ノーマル"));
        QCOMPARE(w.item(MenuItem::mnuLumorared)->text(), QStringLiteral("Lumora\u3000\u3000赤"));
        QCOMPARE(w.item(MenuItem::mnu6)->text(), QStringLiteral("黒目を青くする"));
        // Two separate actions carry one label; the modes choose between them through the open and
        // open2 flags.
        QCOMPARE(w.item(MenuItem::mnuOpen)->text(), w.item(MenuItem::mnuOpen2)->text());
        QVERIFY(w.item(MenuItem::mnuSept3)->isSeparator());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Lumora"));
    }

    void splashModeAfterTheLoadStep() {
        Window w;
        checkMode(w, kSplashMode);
        QCOMPARE(w.form->surface()->background(), QColor(0, 0, 255));
        QCOMPARE(w.form->penWidth(), 10);
        QVERIFY(!w.form->surface()->thumbnailFrame());
        QCOMPARE(w.outerPixels(), QSize(447, 245));  // 6700 x 3675 twips
        QCOMPARE(w.form->surface()->image2().picture.size(), QSize(447, 209));
        // Placed where the design-size window would be centred, not the splash-size one.
        // (15360 - 7665 - the frame's width) / 2 twips, with the frame the window really has.
        const int frameWidth = w.form->frameGeometry().width() - w.form->geometry().width();
        // With no frame this is (15360 - 7665) / 2 = 3847.5 twips, about 256 pixels. Centring the
        // 447-pixel splash itself would give 288, which is why the next check asks for less than
        // that.
        QCOMPARE(w.form->x(), qRound(centredPosition(15360, float(7665 + frameWidth * 15)) / 15.0));
        QVERIFY(w.form->x() < (1024 - 447) / 2);
        QVERIFY(w.form->y() < (768 - 245) / 2);
        QCOMPARE(w.form->dir1()->path(), QDir::cleanPath(w.pictures.path()));
        QCOMPARE(w.form->file1()->count(), 3);
    }

    void browseModeAndAgain() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        checkMode(w, kBrowseMode);
        QCOMPARE(w.form->surface()->background(), QColor(185, 185, 185));
        QCOMPARE(w.form->penWidth(), 1);
        QCOMPARE(*w.form->surface()->thumbnailFrame(), QRect(6, 6, 180, 186));
        QCOMPARE(w.outerPixels(), QSize(520, 247));  // 7800 x 3700 twips
        // Integer halves: (1024 - 520) / 2 = 252 and (768 - 247) / 2 = 260.
        QCOMPARE(w.form->pos(), QPoint((1024 - 520) / 2, (768 - 247) / 2));
        // Moved away first, so that the second mnuOpen has to centre the window again and not
        // merely leave it in place.
        w.form->move(5, 5);
        w.trigger(MenuItem::mnuOpen);
        QCOMPARE(w.form->pos(), QPoint((1024 - 520) / 2, (768 - 247) / 2));
    }

    void fileClickShowsTheThumbnailAndLoadsTheMaster() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        w.click("photo.bmp");
        QCOMPARE(w.form->picture1().picture(), noise(640, 480));
        QCOMPARE(w.form->picture2().picture(), noise(640, 480));
        // The master copy measures 644 x 484 with its border: 160 x 120 at (16, 40).
        QCOMPARE(w.form->surface()->image1().geometry, QRect(16, 40, 160, 120));
        QVERIFY(w.form->surface()->image1().stretch);
        w.click("broken.gif");  // not a picture: the previous preview and master copy stay
        QCOMPARE(w.form->picture1().picture(), noise(640, 480));
        QCOMPARE(w.form->surface()->image1().picture, toImage(noise(640, 480)));
        QCOMPARE(w.form->surface()->image1().geometry, QRect(16, 40, 160, 120));
    }

    void directoryChangeEmptiesThePictures() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        w.click("photo.bmp");
        QDir(w.pictures.path()).mkdir("empty");
        // Setting the path on the directory list alone must carry through to the file list, both
        // pictures and the thumbnail; the test touches none of them itself.
        w.form->dir1()->setPath(w.pictures.filePath("empty"));
        QVERIFY(!w.form->picture1().hasPicture());
        QVERIFY(!w.form->picture2().hasPicture());
        QVERIFY(w.form->surface()->image1().picture.isNull());
        QCOMPARE(w.form->picture2().outerSize(), QSize(50, 50));
        QCOMPARE(w.form->file1()->count(), 0);
        w.trigger(MenuItem::mnuReal);  // an empty canvas, laid out from the master copy's size
        QVERIFY(!w.form->frame3()->isHidden());
        QVERIFY(!w.form->picture2().hasPicture());
    }

    void editModeFitsThePicture() {
        Window w;
        w.openEdit("photo.bmp");
        checkMode(w, kEditMode);
        QVERIFY(!w.form->surface()->thumbnailFrame());
        QCOMPARE(w.form->canvas()->pos(), QPoint(0, 0));
        // 640 x 480 plus a border of 2 pixels on each side.
        QCOMPARE(w.form->canvas()->size(), QSize(644, 484));
        // The client area below the menu bar is exactly the master copy's size.
        QCOMPARE(w.form->centralWidget()->size(), QSize(644, 484));
        QVERIFY(w.form->hScroll1()->isHidden());
        QVERIFY(w.form->vScroll1()->isHidden());
        QVERIFY(w.form->command1()->isHidden());
        QCOMPARE(w.form->frame3()->size(), QSize(644 + 250, 484 + 250));
        w.trigger(MenuItem::mnuOpen2);
        checkMode(w, kBrowseMode);
        // Leaving edit mode keeps the canvas picture, so going back to the browser does not cost
        // the user the loaded image.
        QCOMPARE(w.form->picture2().picture(), noise(640, 480));
    }

    void theWholeRoad() {
        Window w;
        w.openEdit("photo.bmp");
        QWidget* c = w.canvas();
        press(c, 120, 80);
        drag(c, 140, 100);
        drag(c, 150, 120);
        release(c, 150, 120);
        QCOMPARE(*w.form->selection.X1, 120.f);
        QCOMPARE(*w.form->selection.Y1, 80.f);
        QCOMPARE(w.form->selection.rl, 50.f);
        const Picture picture = noise(640, 480);
        QCOMPARE(w.form->picture2().drawnImage().pixel(170, 80),
                 picture.pixel(170, 80) ^ 0x00FFFFFFu);
        QCOMPARE(w.form->canvasDrawMode(), DrawMode::CopyPen);
        w.trigger(MenuItem::mnuLumora);
        const Picture result = w.form->picture2().drawnImage();
        QCOMPARE(result.pixel(170, 80),
                 picture.pixel(170, 80));  // on the radius: inside, no outline
        const Channels far = channelsOfRgb(picture.pixel(10, 10));
        QCOMPARE(channelsAt(result, 10, 10), (Channels{far.red / 3, far.green / 3, far.blue / 3}));
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
        QCOMPARE(w.form->picture2().picture(), result);
        QVERIFY(w.form->animation1()->isHidden());
        QCOMPARE(w.form->cursor().shape(), Qt::ArrowCursor);
        // Revert shows the image as loaded; the circle stays in force.
        w.trigger(MenuItem::mnuBack);
        QCOMPARE(w.form->picture2().drawnImage(), picture);
        QCOMPARE(w.form->selection.rl, 50.f);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
        // Back in browse mode the runner's caption stays.
        w.trigger(MenuItem::mnuOpen2);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
    }

    void everyEffectRunsFromItsMenuItem() {
        Window w;
        w.openEdit("photo.bmp");
        markCircle(w.canvas(), 300, 200, 330, 240);
        using enum MenuItem;
        for (const MenuItem item :
             {mnuLumora, mnuLumorared, mnuLumorablue, mnuLumoragreen, mnu2, mnu4, mnu5, mnu6}) {
            const Picture before = w.form->picture2().picture();
            w.trigger(item);
            QVERIFY2(w.form->picture2().picture() != before,
                     qPrintable(w.item(item)->objectName()));
        }
    }

    // Without memory for the off-screen copy the canvas stays as it was and the feedback ends as
    // after any run (the caption too), and the window says the effect was not done; with
    // memory again the next one runs and says nothing.
    void anEffectWithoutMemoryIsSaidNotDone() {
        Window w;
        w.form->effectRunner().setBitmapAllocator([](int, int) { return Picture(); });
        w.openEdit("photo.bmp");
        markCircle(w.canvas(), 300, 200, 330, 240);
        const Picture before = w.form->picture2().picture();
        w.trigger(MenuItem::mnuLumora);
        QVERIFY(w.form->picture2().picture() == before);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
        QVERIFY(w.form->animation1()->isHidden());
        QCOMPARE(
            w.platform->messages,
            QStringList{QStringLiteral("Lumora01|メモリが足りないため、変換できませんでした")});
        w.form->effectRunner().setBitmapAllocator(allocateBitmap);
        w.trigger(MenuItem::mnuLumora);
        QVERIFY(w.form->picture2().picture() != before);
        QCOMPARE(w.platform->messages.size(), 1);
    }

    void aMissingClipDoesNotStopAnEffect() {
        // The false gives a fixture without a playable clip, as the frame count of 0 below
        // confirms; the caption and the changed picture show that the run still reached its end.
        Window w(false);
        w.openEdit("photo.bmp");
        w.trigger(MenuItem::mnuLumora);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
        QVERIFY(w.form->picture2().picture() != noise(640, 480));
        QCOMPARE(w.form->animation1()->frameCount(), 0);
    }

    void theClipPlaysDuringARun() {
        Window w;
        w.openEdit("big.bmp");
        w.trigger(MenuItem::mnu4);
        // Read after the run, so this proves that the clip was opened, not that it moved. The next
        // test checks the movement.
        QCOMPARE(w.form->animation1()->frameCount(), 16);
    }

    // The scan here is a loop that ends only when a timer on the window's thread lets it. If
    // runScan kept that thread busy, the timer could not fire and the test would hang instead of
    // failing.
    void theClipKeepsMovingWhileTheScanRuns() {
        Window w;
        w.openEdit("photo.bmp");
        WindowFeedback feedback(*w.form, *w.form->animation1(), *w.form->canvas());
        feedback.showClip();
        feedback.openClip(w.program.filePath("Search.AVI"));
        feedback.playClip();
        // Atomic because the window's thread sets it while the scan's thread polls it. The frame
        // number needs no such care: it is written and read on the window's thread.
        std::atomic<bool> release{false};
        int frameDuringTheScan = 0;
        // 400 ms give the clip time to leave frame 0. The frame is read before release is set, so
        // it belongs to the time of the scan.
        QTimer::singleShot(400, [&] {
            frameDuringTheScan = w.form->animation1()->currentFrame();
            release = true;
        });
        feedback.runScan([&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        QVERIFY(release);
        QVERIFY2(frameDuringTheScan > 0, "the clip stood still while the scan ran");
        feedback.stopClip();
        feedback.hideClip();
        QVERIFY(w.form->animation1()->isHidden());
    }

    // Without a thread for the scan, it runs on the window's thread: done, not lost. In a child
    // process, so that the lowered limit stays there.
    void aScanWithoutAThreadRunsInPlace() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer needs an address space no limit leaves it");
#endif
        Window w;
        w.openEdit("photo.bmp");
        WindowFeedback feedback(*w.form, *w.form->animation1(), *w.form->canvas());
        // The child gets a copy of the window but only the calling thread. It must leave through
        // _exit, or it would carry on with the remaining tests as a second test program.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // 1 << 20 is 1 MiB.
            limitAddressSpace(1 << 20);  // no room for a new thread's stack
            // The C library keeps the stacks of ended threads for new ones: take them all.
            std::vector<std::thread> holders;
            std::atomic<bool> stop{false};
            try {
                // Each thread sleeps and so keeps its stack. The loop is meant to end with
                // std::system_error, when no further thread can be started; from then on runScan
                // is in the situation under test.
                while (holders.size() < 1000)
                    holders.emplace_back([&] {
                        while (!stop)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    });
            } catch (const std::system_error&) {
            }
            // Exit codes tell the outcomes apart: 3 when 1000 threads started and the limit never
            // took hold, 1 when runScan returned without running the scan, 0 when it ran. _exit
            // also skips the destructors, which matters because destroying threads that are still
            // joinable would terminate the process.
            if (holders.size() >= 1000) ::_exit(3);
            bool ran = false;
            feedback.runScan([&] { ran = true; });
            ::_exit(ran ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Checked before the exit code, which has a meaning only for a child that exited by
        // itself. An exception escaping from runScan would end in an abort, and so in a signal.
        QVERIFY2(WIFEXITED(status), "the child was killed (an abort?)");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void aCloseRequestDuringARunWaitsForItsEnd() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        // A large square to tint, so that the run outlasts the first turn of its event loop.
        w.form->picture1().setPicture(filled(6000, 4000, qRgb(255, 255, 255)));
        w.trigger(MenuItem::mnuReal);
        // The circle is set directly, without mouse events. Radius 2000 around (3000, 2000) just
        // spans the picture's height of 4000.
        w.form->selection.X1 = 3000;
        w.form->selection.Y1 = 2000;
        w.form->selection.rl = 2000;
        bool runningAtTheRequest = false;
        bool openAfterTheRequest = false;
        // Queued before the trigger, so it fires inside the run, on the first turn of the run's
        // event loop. effectRunning is recorded to prove that; without it, a close after a
        // finished run could pass for a postponed one.
        QTimer::singleShot(0, [&] {
            runningAtTheRequest = w.form->effectRunning();
            w.form->close();
            openAfterTheRequest = w.form->isVisible();
        });
        w.trigger(MenuItem::mnu4);
        QVERIFY(runningAtTheRequest);
        QVERIFY(openAfterTheRequest);
        QVERIFY(!w.form->isVisible());  // closed once the run had ended
        QCOMPARE(w.form->windowTitle(), QStringLiteral("------終了-------"));
        // The centre was tinted, so the close request did not cut the run short.
        QVERIFY(w.form->picture2().picture().pixel(3000, 2000) != qRgb(255, 255, 255));
    }

    void selectionQuirks() {
        Window w;
        w.openEdit("photo.bmp");
        QWidget* c = w.canvas();
        const Picture picture = noise(640, 480);
        // First action: a click without a move. The drag point is still (0, 0).
        press(c, 30, 40);
        release(c, 30, 40);
        QCOMPARE(w.form->selection.rl, 50.f);
        // A drag, then a click without moving at (100, 100) reuses the drag point (200, 100).
        markCircle(c, 150, 100, 200, 100);
        press(c, 100, 100);
        QCOMPARE(w.form->selection.rl, 50.f);  // a press leaves the radius until the release
        release(c, 100, 100);
        QCOMPARE(w.form->selection.rl, 100.f);
        // The release's own position is ignored.
        press(c, 50, 50);
        drag(c, 50, 60);
        release(c, 50, 90);
        QCOMPARE(w.form->selection.rl, 10.f);
        // Moves with the left and right buttons together leave the drag point.
        press(c, 50, 50);
        drag(c, 80, 50, Qt::LeftButton | Qt::RightButton);
        release(c, 80, 50);
        QCOMPARE(w.form->selection.rl, 10.f);
        // Centre (10, 10), drag point (15, 16): radius 7, not 8.
        markCircle(c, 10, 10, 15, 16);
        QCOMPARE(w.form->selection.rl, 7.f);
    }

    void rightClickTogglesTheOutline() {
        Window w;
        w.openEdit("photo.bmp");
        QWidget* c = w.canvas();
        const Picture picture = noise(640, 480);
        markCircle(c, 100, 100, 120, 100);
        const Picture outlined = w.form->picture2().drawnImage();
        QVERIFY(outlined != picture);
        press(c, 300, 300, Qt::RightButton);  // sets no centre, clears nothing
        QCOMPARE(*w.form->selection.X1, 100.f);
        release(c, 300, 300, Qt::RightButton);
        QCOMPARE(w.form->picture2().drawnImage(), picture);  // drawn again: gone
        QCOMPARE(w.form->selection.rl, 20.f);
        press(c, 300, 300, Qt::MiddleButton);
        release(c, 300, 300, Qt::MiddleButton);
        QCOMPARE(w.form->picture2().drawnImage(), outlined);  // and back
    }

    void doubleClickEndsWithoutAnOutline() {
        Window w;
        w.openEdit("photo.bmp");
        QWidget* c = w.canvas();
        markCircle(c, 100, 100, 110, 100);
        press(c, 100, 100);
        release(c, 100, 100);  // the first click of a double click draws the outline
        // The second press must not act like the first: if it removed the outline, the release
        // after it would draw a new one and the picture would not end clean.
        doubleClick(c, 100, 100);
        release(c, 100, 100);
        QCOMPARE(w.form->picture2().drawnImage(), noise(640, 480));
        QCOMPARE(w.form->selection.rl, 10.f);
    }

    void aLeftPressRemovesTheOutlineAtOnce() {
        Window w;
        w.openEdit("photo.bmp");
        markCircle(w.canvas(), 100, 100, 110, 100);
        press(w.canvas(), 10, 10);
        // Checked before any release, so it is the press that clears the outline.
        QCOMPARE(w.form->picture2().drawnImage(), noise(640, 480));
    }

    void barsAndArrowsMoveTheCanvas() {
        Window w;
        w.openEdit("big.bmp");
        QScrollBar* h = w.form->hScroll1();
        QScrollBar* v = w.form->vScroll1();
        QVERIFY(!h->isHidden());
        QVERIFY(!v->isHidden());
        QVERIFY(!w.form->command1()->isHidden());
        QCOMPARE(h->value(), 0);
        QCOMPARE(h->singleStep(), h->maximum() / 25);
        QCOMPARE(h->pageStep(), h->maximum());
        v->setValue(300);
        // Bar values are twips, 15 to a pixel: 300 moves the canvas up by 20 pixels.
        QCOMPARE(w.canvas()->pos(), QPoint(0, -20));
        // Up and Left raise the value by 150 twips, 10 pixels; Down and Right lower it. The canvas
        // thus moves the way the arrow points. Shift makes no difference.
        keyPress(w, Qt::Key_Up);
        QCOMPARE(v->value(), 450);
        QCOMPARE(w.canvas()->pos(), QPoint(0, -30));
        keyPress(w, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(h->value(), 150);
        QCOMPARE(w.canvas()->pos(), QPoint(-10, -30));
        keyPress(w, Qt::Key_Right);
        QCOMPARE(h->value(), 0);
        keyPress(w, Qt::Key_Right);
        QCOMPARE(h->value(), 0);
        keyPress(w, Qt::Key_Down);
        QCOMPARE(v->value(), 300);
        // Only 10 below the end, so a full step of 150 has to stop at the maximum.
        v->setValue(v->maximum() - 10);
        keyPress(w, Qt::Key_Up);
        QCOMPARE(v->value(), v->maximum());
        QVERIFY(w.canvas()->hasFocus());
        // Entering edit mode again resets both bars.
        w.trigger(MenuItem::mnuOpen2);
        w.trigger(MenuItem::mnuReal);
        QCOMPARE(v->value(), 0);
        QCOMPARE(w.canvas()->pos(), QPoint(0, 0));
    }

    void arrowsInEditModeDoNotReachTheHiddenList() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        w.form->file1()->setFocus();
        w.click("big.bmp");
        keyPress(w, Qt::Key_Down);  // in browse mode the list moves its selection as well
        QCOMPARE(w.form->file1()->fileName(), QStringLiteral("broken.gif"));
        keyPress(w, Qt::Key_Down);
        QCOMPARE(w.form->file1()->fileName(), QStringLiteral("photo.bmp"));
        w.trigger(MenuItem::mnuReal);
        // photo.bmp is the last row, so an Up that still reached the list would select broken.gif.
        keyPress(w, Qt::Key_Up);
        QCOMPARE(w.form->file1()->fileName(), QStringLiteral("photo.bmp"));
        QCOMPARE(w.form->picture1().picture(), noise(640, 480));
    }

    void aPictureBeyondTheScrollLimitStaysReachable() {
        Window w;
        writeBmp(w.pictures.filePath("wide.bmp"), noise(3300, 10));
        w.form->file1()->setPath(w.form->dir1()->path());  // list the new file
        w.trigger(MenuItem::mnuOpen);
        w.click("wide.bmp");
        w.trigger(MenuItem::mnuReal);
        QScrollBar* h = w.form->hScroll1();
        QVERIFY(!h->isHidden());
        // The canvas is 3304 pixels wide, 49560 twips. Less a client area of at most 1024 pixels,
        // 15360 twips, at least 34200 remain, above the 16-bit maximum of 32767; halved, they fit.
        QCOMPARE(w.form->hScrollUnit(), 2);  // twips per step: the range would not fit 16 bits
        h->setValue(h->maximum());
        // At the bar's end the canvas's right edge meets the client area's.
        const int canvasRight = w.form->canvas()->geometry().right();
        const int clientRight = w.form->centralWidget()->width() - 1;
        // One pixel of slack for the rounding from twips.
        QVERIFY2(std::abs(canvasRight - clientRight) <= 1,
                 qPrintable(QString("%1 vs %2").arg(canvasRight).arg(clientRight)));
        keyPress(w, Qt::Key_Right);
        QCOMPARE(h->value(), h->maximum() - 75);  // 150 twips in steps of 2
    }

    void inBrowseModeArrowsMoveTheListAndTheHiddenCanvas() {
        Window w;
        w.trigger(MenuItem::mnuOpen);
        w.form->file1()->setFocus();
        w.click("big.bmp");  // the first row: the canvas holds a picture taller than the screen
        // On the first row Up cannot move the selection, so the list stays put and the bar's
        // change is seen by itself.
        keyPress(w, Qt::Key_Up);
        QCOMPARE(w.form->vScroll1()->value(), 150);  // the hidden bar moves the hidden canvas
        QCOMPARE(w.form->canvas()->pos(), QPoint(0, -10));
        QVERIFY(w.form->file1()->hasFocus());  // the focus step fails on the hidden canvas
        keyPress(w, Qt::Key_Down);
        QCOMPARE(w.form->file1()->fileName(), QStringLiteral("broken.gif"));  // the list moved too
        QCOMPARE(w.form->vScroll1()->value(), 0);
    }

    void upDoesNothingOnAPictureThatFits() {
        Window w;
        w.openEdit("photo.bmp");
        keyPress(w, Qt::Key_Up);
        // Were the step applied regardless of the range, the value would be 150.
        QCOMPARE(w.form->vScroll1()->value(), 0);
        QCOMPARE(w.canvas()->pos(), QPoint(0, 0));
    }

    void escapeClosesTheWindowInEveryMode() {
        // 0 is splash, 1 browse and 2 edit mode. Each pass needs a new Window, since Escape closes
        // the last one.
        for (int mode = 0; mode < 3; ++mode) {
            Window w;
            if (mode >= 1) w.trigger(MenuItem::mnuOpen);
            if (mode == 2) {
                w.click("photo.bmp");
                w.trigger(MenuItem::mnuReal);
            }
            QVERIFY(w.form->isVisible());
            keyPress(w, Qt::Key_Escape);
            QVERIFY(!w.form->isVisible());
        }
    }

    void endEndsTheProgram() {
        Window w;
        w.openEdit("photo.bmp");
        w.trigger(MenuItem::mnuLumora);
        w.trigger(MenuItem::mnuEnd);
        // The fixture's platform counts requests to end, so the test program itself lives on;
        // exactly one is expected.
        QCOMPARE(w.platform->ended, 1);
    }

    void stampIsDrawnAtTheCentre() {
        Window w;
        w.openEdit("photo.bmp");
        QCOMPARE(w.form->image3().size(), QSize(20, 20));
        w.trigger(MenuItem::mnu7);  // before any press: at (0, 0)
        const Picture picture = noise(640, 480);
        const Picture stamped = w.form->picture2().drawnImage();
        QVERIFY(stamped.pixel(10, 10) != picture.pixel(10, 10));  // the ball
        QCOMPARE(stamped.pixel(0, 0), picture.pixel(0, 0));       // a transparent corner
        QCOMPARE(stamped.pixel(30, 30), picture.pixel(30, 30));
        QCOMPARE(w.form->picture2().picture(), picture);
    }
};
LUMORA_REGISTER_TEST(Form1Test)

#include "test_form1.moc"
