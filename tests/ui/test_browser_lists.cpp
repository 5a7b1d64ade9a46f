#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_main.h"
#include "system/native_path.h"
#include "ui/browser_lists.h"

using namespace lumora;

class BrowserListsTest : public QObject {
    Q_OBJECT
  private slots:
    void patternIgnoresLetterCase_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("bmp") << "a.bmp" << true;
        QTest::newRow("camera JPG") << "IMG_0001.JPG" << true;
        QTest::newRow("Gif") << "x.Gif" << true;
        QTest::newRow("jpeg") << "photo.jpeg" << false;
        QTest::newRow("png") << "p.png" << false;
        QTest::newRow("no extension") << "bmp" << false;
        QTest::newRow("double") << "a.jpg.txt" << false;
    }
    void patternIgnoresLetterCase() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        QCOMPARE(matchesPattern(name, compilePattern("*.bmp;*.jpg;*.gif")), listed);
    }

    void listsFollowTheDirectory() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("sub one/deeper"));
        QVERIFY(QDir(dir.path()).mkdir("b"));
        for (const char* name : {"z.JPG", "a.bmp", "c.txt", "d.jpeg"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        DirList dirs(nullptr);
        FileList files("*.bmp;*.jpg;*.gif", nullptr);
        int changes = 0;
        QObject::connect(&dirs, &DirList::pathChanged, [&] {
            ++changes;
            files.setPath(dirs.path());
        });
        dirs.setPath(dir.path());
        QCOMPARE(changes, 1);
        QCOMPARE(files.count(), 2);
        QCOMPARE(files.item(0)->text(), QStringLiteral("a.bmp"));
        QCOMPARE(files.item(1)->text(), QStringLiteral("z.JPG"));
        QCOMPARE(files.fileName(), QString());  // no selection after a refill
        // The list shows the ancestors, then the subdirectories; opening one changes the path.
        const int ancestors = QDir::cleanPath(dir.path()).count('/') + 1;
        QCOMPARE(dirs.count(), ancestors + 2);
        QVERIFY(dirs.item(dirs.count() - 1)->text().trimmed() == QStringLiteral("sub one"));
        dirs.setCurrentRow(dirs.count() - 1);
        QTest::keyClick(&dirs, Qt::Key_Return);
        QCOMPARE(dirs.path(), QDir(dir.path()).filePath("sub one"));
        QCOMPARE(changes, 2);
        QCOMPARE(files.count(), 0);
        dirs.setPath(dirs.path());  // the same path: no change
        QCOMPARE(changes, 2);
    }

    // A selection made by the user is a click; the focus, a refill or a current row without a
    // selection is not.
    void typingJumpsToAName_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<int>("row");
        // names: apple, Banana, berry, cherry, blue
        QTest::newRow("a new search from nothing") << -1 << "b" << false << 1;
        QTest::newRow("a new search starts after the current") << 1 << "b" << false << 2;
        QTest::newRow("the same letter again steps on") << 2 << "bb" << true << 4;
        QTest::newRow("... and wraps round") << 4 << "bbb" << true << 1;
        QTest::newRow("more letters refine in place") << 1 << "be" << true << 2;
        QTest::newRow("letter case is ignored") << 0 << "BL" << true << 4;
        QTest::newRow("the only match is the current") << 3 << "c" << false << 3;
        QTest::newRow("no name starts so") << 0 << "x" << false << -1;
    }
    void typingJumpsToAName() {
        QFETCH(int, current);
        QFETCH(QString, typed);
        QFETCH(bool, continued);
        QFETCH(int, row);
        const QStringList names{"apple", "Banana", "berry", "cherry", "blue"};
        QCOMPARE(typeAheadRow(names, current, typed, continued), row);
    }

    // Typed letters in the real lists: the file list selects (and so loads) the entry, the
    // directory list finds a directory by its name, not by its indentation.
    void typingInTheLists() {
        QTemporaryDir dir;
        for (const char* name : {"apple.bmp", "banana.bmp", "berry.bmp", "cherry.bmp"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir("alpha"));
        QVERIFY(QDir(dir.path()).mkdir("beta"));
        QApplication::setKeyboardInputInterval(60000);  // every key continues the search
        FileList files("*.bmp;*.jpg;*.gif", nullptr);
        files.setPath(dir.path());
        QSignalSpy clicked(&files, &FileList::fileClicked);
        QTest::keyClicks(&files, "b");
        QCOMPARE(files.fileName(), QStringLiteral("banana.bmp"));
        QTest::keyClicks(&files, "b");
        QCOMPARE(files.fileName(), QStringLiteral("berry.bmp"));
        QTest::keyClicks(&files, "e");  // "bbe": not one letter repeated, and no name has it
        QCOMPARE(files.fileName(), QStringLiteral("berry.bmp"));
        QCOMPARE(clicked.count(), 2);
        QApplication::setKeyboardInputInterval(0);  // every key starts a new search
        QTest::keyClicks(&files, "c");
        QCOMPARE(files.fileName(), QStringLiteral("cherry.bmp"));
        DirList dirs(nullptr);
        dirs.setPath(dir.path());
        QTest::keyClicks(&dirs, "b");
        QCOMPARE(dirs.currentItem()->text().trimmed(), QStringLiteral("beta"));
        QTest::keyClick(&dirs, Qt::Key_Return);
        QCOMPARE(dirs.path(), QDir(dir.path()).filePath("beta"));
        QApplication::setKeyboardInputInterval(400);
    }

    // The list with the keyboard focus shows it: a frame in the highlight colour inside its
    // edge, gone when the focus moves on.
    void theFocusedListShowsIt() {
        QWidget window;
        auto* dirs = new DirList(&window);
        auto* files = new FileList("*.bmp", &window);
        dirs->setGeometry(0, 0, 150, 170);
        files->setGeometry(160, 0, 150, 170);
        window.resize(320, 180);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QColor highlight = window.palette().color(QPalette::Active, QPalette::Highlight);
        const auto edge = [&](BrowserList* list) {
            const QPoint at = list->viewport()->geometry().topLeft() + QPoint(40, 0);
            return list->grab().toImage().pixelColor(at);
        };
        files->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return files->hasFocus(); }));
        QCOMPARE(edge(files), highlight);
        QVERIFY(edge(dirs) != highlight);
        dirs->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return dirs->hasFocus(); }));
        QCOMPARE(edge(dirs), highlight);
        QVERIFY(edge(files) != highlight);
    }

    // Names from an old camera card or a Latin-1 system: listed, shown with U+FFFD, and given
    // back byte for byte.
    void namesThatAreNotUtf8AreListed() {
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        const QByteArray file = base + "/caf\xe9.jpg", sub = base + "/d\xfcr";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(::mkdir(sub.constData(), 0755), 0);
        QVERIFY(::close(::open((sub + "/\xff.bmp").constData(), O_WRONLY | O_CREAT, 0644)) == 0);

        FileList files("*.bmp;*.jpg;*.gif", nullptr);
        files.setPath(dir.path());
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.item(0)->text(), QStringLiteral("caf\uFFFD.jpg"));
        files.setCurrentRow(0);
        QCOMPARE(nativePath(files.path() + '/' + files.fileName()), file);

        DirList dirs(nullptr);
        dirs.setPath(dir.path());
        QListWidgetItem* last = dirs.item(dirs.count() - 1);
        QCOMPARE(last->text().trimmed(), QStringLiteral("d\uFFFDr"));
        dirs.setCurrentItem(last);
        QTest::keyClick(&dirs, Qt::Key_Return);
        QCOMPARE(nativePath(dirs.path()), sub);
        // Its own entry among the ancestors shows the same way.
        QCOMPARE(dirs.item(dirs.currentRow())->text().trimmed(), QStringLiteral("d\uFFFDr"));
        files.setPath(dirs.path());
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.item(0)->text(), QStringLiteral("\uFFFD.bmp"));
    }

    void selectingAFileIsAClick() {
        QTemporaryDir dir;
        for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QWidget window;
        FileList files("*.gif", &window);
        QStringList clicks;
        QObject::connect(&files, &FileList::fileClicked, [&] { clicks << files.fileName(); });
        files.setPath(dir.path());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        files.setFocus(Qt::TabFocusReason);
        QVERIFY(clicks.isEmpty());
        QCOMPARE(files.fileName(), QString());
        QVERIFY(!files.currentIndex().isValid());  // the next arrow starts at the first entry
        QTest::keyClick(&files, Qt::Key_Down);
        QTest::keyClick(&files, Qt::Key_End);
        QTest::keyClick(&files, Qt::Key_End);  // no change, no click
        QTest::keyClick(&files, Qt::Key_Home);
        files.setCurrentRow(1);
        QCOMPARE(clicks, (QStringList{"a.gif", "c.gif", "a.gif", "b.gif"}));
        files.setPath(dir.path());  // a refill leaves no selection and makes no click
        QCOMPARE(clicks.size(), 4);
        QCOMPARE(files.fileName(), QString());
    }
};
LUMORA_REGISTER_TEST(BrowserListsTest)

#include "test_browser_lists.moc"
