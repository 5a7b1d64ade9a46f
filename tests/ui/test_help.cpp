/*
 * Checks how the readme viewer is launched and how the version box looks and answers keys. The
 * command tests call readmeCommand directly with a directory, while the menu tests build a Window,
 * trigger a menu item and read what its platform object recorded. The version box is examined
 * twice: as a bare Form2 for layout and early keys, and through the menu, where a zero timer
 * queued beforehand has to act on the box while the trigger call is still running.
 */
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include "form1_fixture.h"
#include "support/test_main.h"
#include "ui/form2.h"

using namespace lumora;
using namespace lumora::testing;

class HelpTest : public QObject {
    Q_OBJECT
  private slots:
    void readmeCommandLine_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QStringList>("command");
        // The path with spaces has to stay a single list element, with no quoting or splitting.
        QTest::newRow("with spaces")
            << "/opt/My Apps/lumora" << QStringList{"xdg-open", "/opt/My Apps/lumora/readme.txt"};
        // Joining "/" and the file name must not give "//readme.txt".
        QTest::newRow("the root") << "/" << QStringList{"xdg-open", "/readme.txt"};
    }
    void readmeCommandLine() {
        QFETCH(QString, directory);
        QFETCH(QStringList, command);
        const ReadmeCommand built = readmeCommand(directory);
        // Program and arguments are joined into one list, so a single comparison covers both and
        // their order.
        QCOMPARE(QStringList{built.program} + built.arguments, command);
    }

    void installedDataIsFoundBesideBin() {
        QTemporaryDir prefix;
        QDir(prefix.path()).mkpath("bin");
        QDir(prefix.path()).mkpath("share/lumora");
        QFile f(prefix.filePath("share/lumora/readme.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The comparison is on text, so a result that still contained "bin/.." would fail even
        // though it names the same file.
        QCOMPARE(readmeCommand(prefix.filePath("bin")).arguments,
                 QStringList{QDir::cleanPath(prefix.filePath("share/lumora/readme.txt"))});
    }

    void readmeStartsTheViewerEachTime() {
        Window w;
        w.trigger(MenuItem::mnuReadme);
        w.platform->viewerStarts = false;  // a missing viewer changes nothing
        w.trigger(MenuItem::mnuReadme);
        // The failed start counts too: both triggers must reach the platform, and the second must
        // leave no message behind.
        QCOMPARE(w.platform->started.size(), 2);
        QCOMPARE(w.platform->started[0],
                 (QStringList{"xdg-open", w.program.filePath("readme.txt")}));
        QCOMPARE(w.platform->messages, QStringList{});
    }

    void versionBoxLayout() {
        Form2 box(nullptr);
        QCOMPARE(box.windowTitle(), QStringLiteral("バージョン"));
        // At 15 twips to the pixel, 5745 / 15 = 383 and 1770 / 15 = 118.
        QCOMPARE(box.size(), QSize(383, 118));  // 5745 x 1770 twips
        QCOMPARE(box.pos(), QPoint(286, 69));   // 4290, 1035
        QCOMPARE(box.palette().color(QPalette::Window), QColor(128, 64, 0));
        QCOMPARE(box.image1()->geometry(), QRect(48, 24, 32, 32));
        QCOMPARE(box.image1()->pixmap().size(), QSize(32, 32));
        QCOMPARE(box.label1()->pos(), QPoint(120, 24));
        QCOMPARE(box.label1()->text(), QStringLiteral("Lumora"));
        QVERIFY(box.label1()->font().bold());
        QCOMPARE(box.label1()->font().pointSizeF(), 24.0);
        QCOMPARE(box.line1(), QLine(56, 72, 256, 72));
        QCOMPARE(box.label2()->pos(), QPoint(56, 88));
        QVERIFY(box.label2()->text().endsWith("  version1.0.0"));
        // QRect::right() is x + width - 1, so with the label at 56 and the button at 304 the text
        // may be at most 248 pixels wide.
        QVERIFY(box.label2()->geometry().right() < box.command1()->x());  // clear of the button
        QCOMPARE(box.command1()->geometry(), QRect(304, 72, 57, 25));
        QCOMPARE(box.command1()->text(), QStringLiteral("ＯＫ"));
        QCOMPARE(box.command1()->font().pointSizeF(), 11.25);
        // QFontInfo gives the family actually matched on this machine, whereas QFont::family()
        // would only repeat the one requested.
        const QString family = QFontInfo(box.label1()->font()).family();
        QVERIFY2(family.contains("Gothic") || family.contains("ゴシック"), qPrintable(family));
        QVERIFY(!(box.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(box.windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // A key that reaches the box through its window before the box is the active window (a
    // Wayland compositor may send the keyboard before Qt has processed the activation): Return
    // and Enter still press OK.
    void versionBoxKeysBeforeItIsActive_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Return") << Qt::Key_Return << true;
        QTest::newRow("Enter") << Qt::Key_Enter << true;
        QTest::newRow("Space") << Qt::Key_Space << true;
        QTest::newRow("Escape") << Qt::Key_Escape << false;
    }
    void versionBoxKeysBeforeItIsActive() {
        QFETCH(Qt::Key, key);
        QFETCH(bool, closes);
        Form2 box(nullptr);
        box.show();  // its activation is not processed yet
        QVERIFY(!box.isActiveWindow());
        QVERIFY(!box.command1()->hasFocus());
        // The key goes to the QWindow rather than to a widget, so the box's own window has to find
        // the receiver while nothing has focus.
        QTest::keyClick(box.windowHandle(), key);
        QCOMPARE(box.isVisible(), !closes);
        if (closes) QCOMPARE(box.result(), int(QDialog::Accepted));
    }

    // Two rounds show that the box can be opened again after closing, once by Space and once by
    // Return.
    void versionBoxOpensClosesWithOkAndOpensAgain() {
        Window w;
        for (int round = 0; round < 2; ++round) {
            bool checked = false;
            // Queued before the trigger because the modal box holds up that call until it closes;
            // the timer then fires inside the box's event loop. Capturing by reference is sound
            // only because the locals outlive that call.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<Form2*>(QApplication::activeModalWidget());
                if (!box) return;
                // Whatever the checks find, the box is closed in the end so the test goes on.
                const auto closeAnyway = qScopeGuard([box] {
                    if (box->isVisible()) box->done(QDialog::Rejected);
                });
                QApplication::setActiveWindow(
                    box);  // the offscreen platform does not activate dialogs
                QVERIFY(QTest::qWaitForWindowActive(box));
                QVERIFY(box->isModal());
                QCOMPARE(box->command1()->geometry(), QRect(304, 72, 57, 25));
                QTest::keyClick(box, Qt::Key_Escape);  // no cancel button: stays open
                QVERIFY(box->isVisible());
                QVERIFY(box->command1()->hasFocus());
                QTest::keyClick(box->command1(), round == 0 ? Qt::Key_Space : Qt::Key_Return);
                QVERIFY(!box->isVisible());
                // Reached only when each check above has passed. A failing QVERIFY or QCOMPARE
                // returns from the lambda alone, as does a box that was not found, so the flag
                // lets the test function stop as well.
                checked = true;
            });
            w.trigger(MenuItem::mnuHelpMenu);
            QVERIFY(checked);
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
        }
    }
};
LUMORA_REGISTER_TEST(HelpTest)

#include "test_help.moc"
