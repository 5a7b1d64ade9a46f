#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "support/files.h"
#include "support/fuse_card.h"
#include "support/test_main.h"
#include "system/native_path.h"
#include "system/same_file.h"

using namespace lumora;
using namespace lumora::testing;

// Whether two names reach one file, in an ordinary folder (which tells case apart) and on a
// camera card (exFAT through FUSE: it ignores case and gives each name its own inode).
class SameFileTest : public QObject {
    Q_OBJECT
  private slots:
    void namesOneFile_data() {
        QTest::addColumn<bool>("onACard");
        // Made first: "name/" a directory, "=name" a hard link to the file before.
        QTest::addColumn<QByteArrayList>("files");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("one");
        using L = QByteArrayList;
        // clang-format off
        QTest::newRow("folder: one name twice")      << false << L{"a.jpg"}                 << QByteArray("a.jpg")       << QByteArray("a.jpg")       << true;
        QTest::newRow("folder: a hard link")         << false << L{"a.jpg", "=b.jpg"}       << QByteArray("a.jpg")       << QByteArray("b.jpg")       << true;
        QTest::newRow("folder: two cases, two files") << false << L{"IMG.JPG", "img.jpg"}   << QByteArray("IMG.JPG")     << QByteArray("img.jpg")     << false;
        QTest::newRow("folder: folders in two cases") << false << L{"D/", "d/", "D/a", "d/a"} << QByteArray("D/a")       << QByteArray("d/a")         << false;
        QTest::newRow("folder: the second missing")  << false << L{"IMG.JPG"}               << QByteArray("IMG.JPG")     << QByteArray("img.jpg")     << false;
        QTest::newRow("folder: the first missing")   << false << L{"img.jpg"}               << QByteArray("IMG.JPG")     << QByteArray("img.jpg")     << false;
        QTest::newRow("card: two cases")             << true  << L{"IMG.JPG"}               << QByteArray("IMG.JPG")     << QByteArray("img.jpg")     << true;
        QTest::newRow("card: folders in two cases")  << true  << L{"DCIM/", "DCIM/a.jpg"}   << QByteArray("DCIM/a.jpg")  << QByteArray("dcim/A.JPG")  << true;
        QTest::newRow("card: two files")             << true  << L{"a.jpg", "b.jpg"}        << QByteArray("a.jpg")       << QByteArray("b.jpg")       << false;
        QTest::newRow("card: the second missing")    << true  << L{"a.jpg"}                 << QByteArray("a.jpg")       << QByteArray("b.jpg")       << false;
        QTest::newRow("card: a name beyond ASCII")  << true  << L{"CAFÉ.jpg"}               << QByteArray("CAFÉ.jpg") << QByteArray("café.JPG") << true;
        // clang-format on
    }
    void namesOneFile() {
        QFETCH(bool, onACard);
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, one);
        QTemporaryDir work;
        std::optional<FuseCard> card;
        if (onACard) {
            card.emplace(work.path());
            if (!card->skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card->skipReason()));
        }
        const QString base = onACard ? card->path() : work.path();
        const auto at = [&](const QByteArray& name) {
            return joinedPath(base, pathFromNative(name));
        };
        QString previous;
        for (const QByteArray& file : files) {
            if (file.endsWith('/')) {
                QVERIFY(::mkdir(nativePath(at(file.chopped(1))).constData(), 0777) == 0);
            } else if (file.startsWith('=')) {
                QVERIFY(::link(nativePath(previous).constData(),
                               nativePath(at(file.mid(1))).constData()) == 0);
            } else {
                writeBytes(at(file), file);
                previous = at(file);
            }
        }
        QCOMPARE(lumora::namesOneFile(at(first), at(second)), one);
        QCOMPARE(lumora::namesOneFile(at(second), at(first)), one);
    }
};
LUMORA_REGISTER_TEST(SameFileTest)

#include "test_same_file.moc"
