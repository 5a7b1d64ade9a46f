#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <csignal>

#include "cli/fx_process.h"
#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/hostile_files.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

using Run = FxRun;

class LumoraFxTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString white_;

  private slots:
    void initTestCase() {
        white_ = dir_.filePath("white.bmp");
        QCOMPARE(saveNewBmp(filled(64, 48, qRgb(255, 255, 255)), white_).status,
                 WriteOutcome::Written);
    }

    void appliesEffectsInOrderAndWritesABmp() {
        const QString out = dir_.filePath("lit.bmp");
        const Run run = lumoraFx({"--circle", "20,20,10", "--effect", "LitNormal", "--effect",
                                  "LitNormal", white_, out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QString());
        const LoadedImage result = loadImage(out);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.image.size(), QSize(64, 48));
        QCOMPARE(channelsAt(result.image, 20, 20), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(result.image, 30, 20), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(result.image, 31, 20), (Channels{28, 28, 28}));
    }

    void withoutACircleTheStartStateApplies() {
        const QString out = dir_.filePath("start.bmp");
        QCOMPARE(lumoraFx({"--effect", "LitNormal", white_, out}).exitCode, 0);
        const QImage result = loadImage(out).image;
        QCOMPARE(channelsAt(result, 0, 0), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(result, 1, 0), (Channels{85, 85, 85}));
    }

    void tintsAreTheSameInEveryRun() {
        const QString a = dir_.filePath("tint-a.bmp"), b = dir_.filePath("tint-b.bmp");
        const QStringList effects{"--circle", "30,20,15", "--effect",
                                  "TintRed",  "--effect", "TintRed"};
        QCOMPARE(lumoraFx(effects + QStringList{white_, a}).exitCode, 0);
        QCOMPARE(lumoraFx(effects + QStringList{white_, b}).exitCode, 0);
        QCOMPARE(loadImage(a).image, loadImage(b).image);
        QVERIFY(loadImage(a).image != filled(64, 48, qRgb(255, 255, 255)));
    }

    void badFilesExitOneNamingFileAndReason_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("missing")          << "nope.bmp"  << "o1.bmp"              << "nope.bmp: missing";
        QTest::newRow("not a picture")    << "text.bmp"  << "o2.bmp"              << "text.bmp: not a BMP, JPEG, GIF or PNG picture";
        QTest::newRow("truncated")        << "cut.bmp"   << "o3.bmp"              << "cut.bmp: truncated";
        QTest::newRow("too large")        << "huge.bmp"  << "o4.bmp"              << "huge.bmp: too large";
        QTest::newRow("output exists")    << "white.bmp" << "white.bmp"           << "white.bmp: output exists";
        QTest::newRow("cannot write")     << "white.bmp" << "no/such/dir/o5.bmp"  << "o5.bmp: cannot write";
        QTest::newRow("unwritable place") << "white.bmp" << "/proc/lumora-o6.bmp" << "lumora-o6.bmp: cannot write";
        // Refused from the header, before its (here missing) pixels are read.
        QTest::newRow("too wide for jpeg") << "wide.bmp" << "o7.jpg"              << "too large for JPEG: 66000 x 200";
        // clang-format on
    }
    void badFilesExitOneNamingFileAndReason() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        {
            QFile text(dir_.filePath("text.bmp"));
            text.open(QIODevice::WriteOnly | QIODevice::Truncate);
            text.write("just words\n");
            QFile source(white_);
            source.open(QIODevice::ReadOnly);
            QByteArray bytes = source.readAll();
            QFile cut(dir_.filePath("cut.bmp"));
            cut.open(QIODevice::WriteOnly | QIODevice::Truncate);
            cut.write(bytes.left(bytes.size() / 2));
            bytes.truncate(200);
            qToLittleEndian(qint32(30000), bytes.data() + 18);
            qToLittleEndian(qint32(30000), bytes.data() + 22);
            QFile wide(dir_.filePath("wide.bmp"));
            wide.open(QIODevice::WriteOnly | QIODevice::Truncate);
            wide.write(bmpHeaders(40, 66000, 200, 24, 0, 0, 54));
            QFile huge(dir_.filePath("huge.bmp"));
            huge.open(QIODevice::WriteOnly | QIODevice::Truncate);
            huge.write(bytes);
        }
        const QStringList before = entries(dir_.path());
        QFile original(white_);
        original.open(QIODevice::ReadOnly);
        const QByteArray whiteBytes = original.readAll();
        const QString target = output.startsWith('/') ? output : dir_.filePath(output);
        const Run run = lumoraFx({"--effect", "LitRed", dir_.filePath(input), target});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(entries(dir_.path()), before);  // no partial or temporary file
        QFile again(white_);
        again.open(QIODevice::ReadOnly);
        QCOMPARE(again.readAll(), whiteBytes);
    }

    void aFullDiskLeavesNoFile() {
        const QString out = dir_.filePath("full.bmp");
        const QStringList before = entries(dir_.path());
        const Run run = lumoraFx({"--effect", "CutCircle", white_, out}, {.fileSize = 4096});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("full.bmp: cannot write"), qPrintable(run.err));
        QCOMPARE(entries(dir_.path()), before);
    }

    // Under ever tighter memory the helper threads, then the buffers, cannot be had (below
    // about 100 MB the system cannot even load the program's libraries): the run
    // still completes with the right pixels, or says "out of memory" and exits 1; it never
    // aborts.
    void tightMemoryNeverAborts() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer needs an address space no limit leaves it");
#endif
        const QString in = dir_.filePath("tight-in.bmp");
        QCOMPARE(saveNewBmp(noise(2000, 1500), in).status, WriteOutcome::Written);
        const QStringList effect = {"--circle", "1000,750,600", "--effect", "TintRed", in};
        const QString reference = dir_.filePath("tight-reference.bmp");
        QCOMPARE(lumoraFx(effect + QStringList{reference}).exitCode, 0);
        const QImage expected = loadImage(reference).image;
        int completed = 0, refused = 0;
        for (const qint64 megabytes : {1024, 512, 384, 320, 256, 192, 160, 128, 112}) {
            const QString out = dir_.filePath(QStringLiteral("tight-%1.bmp").arg(megabytes));
            const Run run = lumoraFx(effect + QStringList{out}, {.addressSpace = megabytes << 20});
            QVERIFY2(
                run.exitCode == 0 || run.exitCode == 1,
                qPrintable(
                    QString("%1 MB: exit %2, %3").arg(megabytes).arg(run.exitCode).arg(run.err)));
            if (run.exitCode == 0) {
                ++completed;
                QCOMPARE(loadImage(out).image, expected);
            } else {
                ++refused;
                QVERIFY(!QFileInfo::exists(out));
                QVERIFY2(!run.err.isEmpty(), "a failure without a reason");
            }
        }
        QVERIFY(completed > 0);
    }

    void badArgumentsExitTwoWithUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown effect") << QStringList{"--effect", "Blur", "a.bmp", "b.bmp"};
        QTest::newRow("malformed circle") << QStringList{"--circle", "1,2,x", "a.bmp", "b.bmp"};
        QTest::newRow("nothing") << QStringList{};
    }
    void badArgumentsExitTwoWithUsage() {
        QFETCH(QStringList, arguments);
        const Run run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains("usage: lumora-fx"));
    }

    void helpPrintsTheUsage() {
        const Run run = lumoraFx({"--help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith(
            "usage: lumora-fx [--circle X,Y,R] [--effect NAME]... [--quality N] INPUT OUTPUT"));
        for (const char* name : {"LitNormal", "CutCircle", "TintIris"})
            QVERIFY(run.out.contains(name));
        // Every option that takes a value, each with an example of its use in brackets.
        for (const char* option : {"--circle", "--effect", "-o", "--format", "--quality"})
            QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\([^)]*") + option +
                                                         QStringLiteral(" [^)]+\\)"))),
                     option);
        for (const char* option : {"--quiet", "--help", "--version"})
            QVERIFY2(run.out.contains(option), option);
        QVERIFY(run.out.contains("at most 4 pictures"));
    }

    void versionPrintsTheVersion() {
        const Run run = lumoraFx({"--version"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("lumora-fx " LUMORA_VERSION "\n"));
    }
};
LUMORA_REGISTER_TEST(LumoraFxTest)

#include "test_lumora_fx.moc"
