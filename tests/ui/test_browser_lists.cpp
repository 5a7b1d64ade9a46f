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
