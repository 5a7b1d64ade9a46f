#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#include "support/files.h"
#include "support/sync_spy.h"
#include "support/test_main.h"
#include "system/new_file.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

bool writeTwoBytes(FileWriter& out) {
    return out.write("BM", 2);
}

// Writes path (and, in a group, a second file beside it) the way named; the outcome for path.
WriteOutcome writeThe(const QString& way, const QString& path) {
    const IfExists ifExists = way.endsWith("replacing") ? IfExists::Replace : IfExists::Refuse;
    if (way.startsWith("in a group")) {
        std::vector<UnnamedFile> group;
        for (const QString& name : {path, path + ".second"}) {
            const PreparedFile prepared = writeUnnamedFile(name, writeTwoBytes, ifExists);
            if (prepared.file.fd < 0) return prepared.outcome;
            group.push_back(prepared.file);
        }
        const std::vector<WriteOutcome> outcomes = nameUnnamedFiles(group);
        if (outcomes[1].status != outcomes[0].status) return {WriteOutcome::Failed, "unalike"};
        return outcomes[0];
    }
    const NewFileMode mode =
        way.startsWith("named temporary") ? NewFileMode::NamedTemporary : NewFileMode::Unnamed;
    return writeNewFile(path, writeTwoBytes, mode, ifExists);
}

void addWays() {
    QTest::addColumn<QString>("way");
    for (const char* way : {"unnamed", "named temporary", "unnamed, replacing",
                            "named temporary, replacing", "in a group", "in a group, replacing"})
        QTest::newRow(way) << QString(way);
}

}  // namespace

// Durable writes, watched at the system calls: a file's bytes reach the disk before it has a
// name, its name after; and a sync that fails fails the write.
class DurableWriteTest : public QObject {
    Q_OBJECT
  private slots:
    // fsync(file), then the link or rename, then fsync(directory); for a group, syncfs before
    // the names and after them.
    void theSyncsComeInOrder_data() { addWays(); }
    void theSyncsComeInOrder() {
        QFETCH(QString, way);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.BMP");
        if (way.endsWith("replacing")) writeBytes(path, "old");
        const SyncSpy spy;
        QCOMPARE(writeThe(way, path).status, WriteOutcome::Written);
        QCOMPARE(readAll(path), QByteArray("BM"));
        const QString problem = durabilityProblem(spy.calls(), path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Each sync failing in turn: the write is Failed with the system's error, the reason names
    // the sync where the file was already named, and a file whose bytes were not synced never
    // gets a name.
    void aFailedSyncIsAFailedWrite_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<bool>("named");    // the file is there all the same
        QTest::addColumn<QString>("said");  // in the reason
        // clang-format off
        QTest::newRow("file, unnamed")           << "unnamed"            << QByteArray("fsync-file")      << false << "";
        QTest::newRow("file, named temporary")   << "named temporary"    << QByteArray("fsync-file")      << false << "";
        QTest::newRow("directory, unnamed")      << "unnamed"            << QByteArray("fsync-directory") << true  << "the directory's sync failed";
        QTest::newRow("directory, temporary")    << "named temporary"    << QByteArray("fsync-directory") << true  << "the directory's sync failed";
        QTest::newRow("directory, replacing")    << "unnamed, replacing" << QByteArray("fsync-directory") << true  << "the directory's sync failed";
        QTest::newRow("group, before the names") << "in a group"         << QByteArray("syncfs:1")        << false << "the file system's sync failed";
        QTest::newRow("group, after the names")  << "in a group"         << QByteArray("syncfs:2")        << true  << "the file system's sync failed";
        // clang-format on
    }
    void aFailedSyncIsAFailedWrite() {
        QFETCH(QString, way);
        QFETCH(QByteArray, failing);
        QFETCH(bool, named);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.BMP");
        if (way.endsWith("replacing")) writeBytes(path, "old");
        WriteOutcome outcome;
        {
            const SyncSpy spy(failing.constData());
            outcome = writeThe(way, path);
        }
        QCOMPARE(outcome.status, WriteOutcome::Failed);
        QCOMPARE(outcome.systemError, EIO);
        QVERIFY2(outcome.error.contains(said), qPrintable(outcome.error));
        if (named) {
            QCOMPARE(readAll(path), QByteArray("BM"));
            QVERIFY2(outcome.error.contains("a power cut may lose it"), qPrintable(outcome.error));
        } else {
            QVERIFY(!QFile::exists(path));
        }
        const QStringList left =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.size() <= (way.startsWith("in a group") ? 2 : 1) &&
                     left.filter(QStringLiteral(".out.BMP.")).isEmpty(),
                 qPrintable(left.join(' ')));  // no hidden temporary left
    }
};
LUMORA_REGISTER_TEST(DurableWriteTest)

#include "test_durable_write.moc"
