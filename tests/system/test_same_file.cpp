/*
 * Creates a few files, folders and hard links, then checks whether lumora::namesOneFile takes two
 * names for one file. Each table row gives the place, the entries to make, the two names and the
 * expected answer. The test builds the entries in a temporary folder or on a FUSE card, turns the
 * names into full paths and asks in both orders. Card rows are skipped, with the reason, where no
 * card can be had.
 */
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
// camera card (exFAT or FAT through FUSE: it ignores case and gives each name its own inode).
class SameFileTest : public QObject {
    Q_OBJECT
  private slots:
    void namesOneFile_data() {
        QTest::addColumn<QString>("where");
        // Made first: "name/" a directory, "=name" a hard link to the file before.
        QTest::addColumn<QByteArrayList>("files");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("one");
        using L = QByteArrayList;
        // The place is part of the row's name because the loop below adds the same descriptions
        // for both card formats.
        const auto row = [](const char* where, const char* what, const L& files, const char* first,
                            const char* second, bool one) {
            QTest::addRow("%s: %s", where, what)
                << QString(where) << files << QByteArray(first) << QByteArray(second) << one;
        };
        // clang-format off
        row("folder", "one name twice",         L{"a.jpg"},                 "a.jpg",   "a.jpg",   true);
        row("folder", "a hard link",            L{"a.jpg", "=b.jpg"},       "a.jpg",   "b.jpg",   true);
        row("folder", "two cases, two files",   L{"IMG.JPG", "img.jpg"},    "IMG.JPG", "img.jpg", false);
        // The last part is "a" in both names, so only the folders' case tells the two files apart.
        row("folder", "folders in two cases",   L{"D/", "d/", "D/a", "d/a"}, "D/a",    "d/a",     false);
        // Only IMG.JPG exists here: in a folder that tells case apart, a name differing only in
        // case must not pass for it.
        row("folder", "the second missing",     L{"IMG.JPG"},               "IMG.JPG", "img.jpg", false);
        row("folder", "the first missing",      L{"img.jpg"},               "IMG.JPG", "img.jpg", false);
        for (const char* card : {"exFAT", "FAT"}) {
            row(card, "two cases",              L{"IMG.JPG"},               "IMG.JPG", "img.jpg", true);
            row(card, "folders in two cases",   L{"DCIM/", "DCIM/a.jpg"},   "DCIM/a.jpg", "dcim/A.JPG", true);
            row(card, "two files",              L{"a.jpg", "b.jpg"},        "a.jpg",   "b.jpg",   false);
            row(card, "the second missing",     L{"a.jpg"},                 "a.jpg",   "b.jpg",   false);
        }
        row("exFAT", "a name beyond ASCII",     L{"CAFÉ.jpg"},              "CAFÉ.jpg", "café.JPG", true);
        // clang-format on
    }
    void namesOneFile() {
        QFETCH(QString, where);
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, one);
        QTemporaryDir work;
        // Declared after work, so it is destroyed first, while the directory it was given still
        // exists.
        std::optional<FuseCard> card;
        const bool onACard = where != "folder";
        if (onACard) {
            card.emplace(work.path(), 64, where == "FAT" ? CardFormat::Fat : CardFormat::ExFat);
            if (!card->skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card->skipReason()));
        }
        const QString base = onACard ? card->path() : work.path();
        const auto at = [&](const QByteArray& name) {
            return joinedPath(base, pathFromNative(name));
        };
        // The last regular file written, which a "=name" entry links to; such an entry therefore
        // needs a file before it.
        QString previous;
        for (const QByteArray& file : files) {
            if (file.endsWith('/')) {
                // mkdir makes one level only, so a row lists "DCIM/" before "DCIM/a.jpg".
                QVERIFY(::mkdir(nativePath(at(file.chopped(1))).constData(), 0777) == 0);
            } else if (file.startsWith('=')) {
                QVERIFY(::link(nativePath(previous).constData(),
                               nativePath(at(file.mid(1))).constData()) == 0);
            } else {
                writeBytes(at(file), file);
                previous = at(file);
            }
        }
        // Qualified, since the plain name would find this test method instead.
        QCOMPARE(lumora::namesOneFile(at(first), at(second)), one);
        QCOMPARE(lumora::namesOneFile(at(second), at(first)), one);
    }
};
LUMORA_REGISTER_TEST(SameFileTest)

#include "test_same_file.moc"
