// lumora-fx's outputs made durable, watched at the system calls by the suite's spy preloaded into
// it: the syncs come in order, and a sync that fails is a failed write (exit 1, a line naming it).
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "cli/fx_process.h"
#include "codecs/bmp_writer.h"
#include "support/images.h"
#include "support/sync_spy.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

const QStringList kEffects{"--circle", "50%,50%,40%", "--effect", "LitRed"};

// The child's environment with the spy preloaded, logging to log and failing what fail says.
QStringList spied(const QString& log, const QString& fail = {}) {
    // A sanitized lumora-fx would refuse a library loaded before the sanitizer's own.
    const QString asan = QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"));
    return {QStringLiteral("LD_PRELOAD=" LUMORA_SYNC_SPY), "LUMORA_SYNC_SPY_LOG=" + log,
            "LUMORA_SYNC_SPY_FAIL=" + fail,
            "ASAN_OPTIONS=" + asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0"};
}

}  // namespace

class FxDurabilityTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString input_;

    // A fresh output for the row: a path in a new directory, or the directory itself (batch).
    QString freshOutput(bool batch, bool existing) {
        const QString sub = dir_.filePath(QString::number(qHash(QTest::currentDataTag())) + "-" +
                                          QTest::currentTestFunction());
        if (!QDir().mkpath(sub)) return {};
        const QString out = sub + "/white.bmp";
        if (existing) writeFile(out, "old");
        return batch ? sub : out;
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
    QStringList arguments(bool batch, bool overwrite, const QString& output) const {
        QStringList all = kEffects;
        if (overwrite) all << "--overwrite";
        all << input_;
        if (batch) all << "-o";
        return all << output;
    }

  private slots:
    void initTestCase() {
        const QString inputs = dir_.filePath("in");
        QVERIFY(QDir().mkpath(inputs));
        input_ = inputs + "/white.bmp";
        QCOMPARE(saveNewBmp(filled(64, 48, qRgb(255, 255, 255)), input_).status,
                 WriteOutcome::Written);
    }

    // One output on its own: fsync, link (or rename), fsync of the directory; in a batch, a
    // syncfs before the names and one after.
    void theSyncsComeInOrder_data() {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("one input") << false << false;
        QTest::newRow("one input, replacing") << false << true;
        QTest::newRow("a batch") << true << false;
        QTest::newRow("a batch, replacing") << true << true;
    }
    void theSyncsComeInOrder() {
        QFETCH(bool, batch);
        QFETCH(bool, overwrite);
        const QString output = freshOutput(batch, overwrite);
        const QString written = batch ? output + "/white.bmp" : output;
        const QString log = QFileInfo(written).absolutePath() + ".log";
        const FxRun run =
            lumoraFx(arguments(batch, overwrite, output), {.environment = spied(log)});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo(written).size() > 100);
        const QString problem = durabilityProblem(readSpyLog(log), written);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Each sync failing in turn: exit 1 and a line that names the output and the sync.
    void aFailedSyncFailsTheRun_data() {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("named");    // the file is there all the same
        QTest::addColumn<QString>("said");  // on the line, after the output's name
        // clang-format off
        QTest::newRow("the file's")                << false << "fsync-file"      << false << ": cannot write: Input/output error";
        QTest::newRow("the directory's")           << false << "fsync-directory" << true  << ": cannot write: the directory's sync failed: Input/output error";
        QTest::newRow("a batch's, before the names") << true << "syncfs:1"       << false << ": cannot write %1: the file system's sync failed: Input/output error";
        QTest::newRow("a batch's, after the names")  << true << "syncfs:2"       << true  << ": cannot write %1: the file system's sync failed: Input/output error";
        // clang-format on
    }
    void aFailedSyncFailsTheRun() {
        QFETCH(bool, batch);
        QFETCH(QString, failing);
        QFETCH(bool, named);
        QFETCH(QString, said);
        const QString output = freshOutput(batch, false);
        const QString written = batch ? output + "/white.bmp" : output;
        const FxRun run =
            lumoraFx(arguments(batch, false, output),
                     {.environment = spied(QFileInfo(written).absolutePath() + ".log", failing)});
        QCOMPARE(run.exitCode, 1);
        const QString line = (batch ? input_ : written) + said.arg(written);
        QVERIFY2(run.err.contains("lumora-fx: " + line), qPrintable(run.err));
        QCOMPARE(QFileInfo::exists(written), named);
        if (named) QVERIFY2(run.err.contains("a power cut may lose it"), qPrintable(run.err));
        QCOMPARE(entries(QFileInfo(written).absolutePath()).size(), named ? 1 : 0);
    }
};
LUMORA_REGISTER_TEST(FxDurabilityTest)

#include "test_fx_durability.moc"
