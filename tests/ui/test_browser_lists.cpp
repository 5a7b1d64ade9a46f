#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_main.h"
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
        dirs.onChange = [&] {
            ++changes;
            files.setPath(dirs.path());
        };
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

    void selectingAFileIsAClick() {
        QTemporaryDir dir;
        for (const char* name : {"a.gif", "b.gif"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        FileList files("*.gif", nullptr);
        int clicks = 0;
        files.onClick = [&] { ++clicks; };
        files.setPath(dir.path());
        QCOMPARE(clicks, 0);
        files.setCurrentRow(1);
        QCOMPARE(clicks, 1);
        QCOMPARE(files.fileName(), QStringLiteral("b.gif"));
    }
};
LUMORA_REGISTER_TEST(BrowserListsTest)

#include "test_browser_lists.moc"
