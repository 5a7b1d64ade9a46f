// lumora-fx's engine in the process: the batch pipeline's bounds.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "cli/fx_run.h"
#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/images.h"
#include "support/test_main.h"
#include "system/worker_pool.h"

using namespace lumora;
using namespace lumora::testing;

class FxPipelineTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    FxOptions litOptions() const {
        FxOptions options;
        options.circle = parseCircle(QStringLiteral("50%,50%,30%"));
        options.effects = {findEffectByTransformName("LitNormal"),
                           findEffectByTransformName("TintRed")};
        return options;
    }

  private slots:
    void cleanup() { setThreadCount(0); }

    // A budget smaller than any picture admits one at a time; one of a few pictures' room
    // never holds more than it; every picture is written the same either way.
    void theBudgetBoundsWhatIsHeld_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("threads");
        QTest::newRow("below one picture, 8 lanes") << qint64(1) << 8;
        QTest::newRow("room for two, 8 lanes") << qint64(-2) << 8;
        QTest::newRow("room for all, 3 lanes") << (qint64(1) << 40) << 3;
    }
    void theBudgetBoundsWhatIsHeld() {
        QFETCH(qint64, limit);
        QFETCH(int, threads);
        const QString in = dir_.filePath("in");
        QDir().mkpath(in);
        std::vector<FxJob> jobs;
        std::int64_t largest = 0;
        for (int i = 0; i < 12; ++i) {
            const QSize size(300 + 37 * i, 200 + 11 * i);
            const QString name = QDir(in).filePath(QStringLiteral("p%1.bmp").arg(i));
            if (!QFileInfo::exists(name))
                QCOMPARE(saveNewBmp(noise(size.width(), size.height(), quint32(i)), name).status,
                         WriteOutcome::Written);
            largest = std::max(largest, pictureWorkingMemory(size, QFileInfo(name).size(), false));
            jobs.push_back({name, {}, OutputFormat::Bmp, {}});
        }
        if (limit < 0) limit = -limit * largest;
        const QString out = dir_.filePath(QStringLiteral("out-%1").arg(QTest::currentDataTag()));
        QDir().mkpath(out);
        for (FxJob& job : jobs)
            job.output = QDir(out).filePath(QFileInfo(job.input).fileName());
        setThreadCount(threads);
        MemoryBudget budget(limit);
        const FxOptions options = litOptions();
        std::vector<FxOutcome::Kind> kinds;
        runBatch(
            jobs, options, [&](int, const FxOutcome& outcome) { kinds.push_back(outcome.kind); },
            &budget);
        QCOMPARE(kinds, std::vector<FxOutcome::Kind>(jobs.size(), FxOutcome::Written));
        QCOMPARE(budget.held(), std::int64_t(0));
        QVERIFY2(budget.mostHeld() <= std::max<std::int64_t>(limit, largest),
                 qPrintable(QString::number(budget.mostHeld())));
        QVERIFY(budget.mostHeld() > 0);
        for (const FxJob& job : jobs) {
            const QImage expected = applyEffects(loadImage(job.input).image, options);
            QCOMPARE(loadImage(job.output).image, expected);
        }
    }
};

LUMORA_REGISTER_TEST(FxPipelineTest)
#include "test_fx_pipeline.moc"
