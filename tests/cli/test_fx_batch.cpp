// lumora-fx's output formats and its many-input form, run as a user would.
#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "cli/fx_process.h"
#include "codecs/bmp_writer.h"
#include "codecs/exif_orientation.h"
#include "codecs/image_loader.h"
#include "support/files.h"
#include "support/fuse_card.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QByteArray encoded(const Picture& picture, const char* format, int quality = 95) {
    return encoded(toImage(picture), format, quality);
}

// What a file holds, by its first bytes.
QString contentKind(const QString& path) {
    const QByteArray head = readAll(path).left(8);
    if (head.startsWith("BM")) return "bmp";
    if (head.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n")) return "png";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    if (head.startsWith("RIFF")) return "webp";
    return "unknown";
}

// The pixels of any output, TIFF through Qt's plugin, the rest through the program's loader.
Picture pixelsOf(const QString& path) {
    if (contentKind(path) == "tiff")
        return toPicture(QImage(path).convertToFormat(QImage::Format_RGB32));
    return loadImageOrPng(path).image;
}

const QStringList kEffects{"--circle", "50%,45%,40%", "--effect", "LitRed", "--effect", "TintBlue"};

}  // namespace

class LumoraFxBatchTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString in_;

    QString input(const QString& name) const { return QDir(in_).filePath(name); }
    QString freshDir(const QString& name) const {
        const QString path = dir_.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // The one-input form's BMP of an input: what every other form and format must match.
    Picture reference(const QString& name, const QStringList& effects = kEffects) {
        const QString out = dir_.filePath("reference-" + QFileInfo(name).completeBaseName() + "-" +
                                          QString::number(qHash(effects.join(' '))) + ".bmp");
        if (!QFileInfo::exists(out)) {
            const FxRun run = lumoraFx(effects + QStringList{input(name), out});
            if (run.exitCode != 0) qWarning() << run.err;
        }
        return loadImage(out).image;
    }

    // Eight pictures large enough for a run to be caught in its middle, made once.
    QStringList largeInputs() {
        QStringList inputs;
        for (int i = 0; i < 8; ++i) {
            const QString name = input(QStringLiteral("large%1.bmp").arg(i));
            if (!QFileInfo::exists(name) &&
                saveNewBmp(noise(1600, 1200, quint32(i)), name).status != WriteOutcome::Written)
                qFatal("cannot write %s", qPrintable(name));
            inputs << name;
        }
        return inputs;
    }

    // What a run that ended in its middle left in dir: whole pictures of the inputs' size, no
    // temporary file.
    void checkOnlyWholeFiles(const QString& dir) {
        for (const QString& name : entries(dir)) {
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
            const LoadedImage loaded = loadImageOrPng(QDir(dir).filePath(name));
            QVERIFY2(loaded.ok(), qPrintable(name + ": " + loaded.error));
            QCOMPARE(loaded.image.size(), QSize(1600, 1200));
        }
    }

  private slots:
    void initTestCase() {
        in_ = freshDir("in");
        QCOMPARE(saveNewBmp(noise(64, 48, 1), input("good1.bmp")).status, WriteOutcome::Written);
        // Upright it is 30 x 40: stored 40 x 30 with "turn 90 degrees clockwise".
        const QByteArray icc = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        QVERIFY(!icc.isEmpty());
        writeBytes(input("good2.jpg"),
                   withIccProfile(withOrientation6(encoded(noise(40, 30, 2), "jpeg")), icc));
        writeBytes(input("good3.png"), encoded(noise(33, 21, 3), "png"));
        const QByteArray jpeg = encoded(noise(64, 48, 4), "jpeg");
        writeBytes(input("damaged.jpg"), jpeg.left(jpeg.size() / 2));
        writeBytes(input("words.png"), "not a picture\n");
    }

    // Each format by its extension, in either form: the content is that format, and the pixels
    // are the one-input BMP's (JPEG within its loss).
    void everyFormatHoldsTheSamePicture_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("tolerance");
        // clang-format off
        QTest::newRow("bmp")  << "bmp"  << "bmp"  << 0;
        QTest::newRow("png")  << "png"  << "png"  << 0;
        QTest::newRow("PNG")  << "PNG"  << "png"  << 0;
        QTest::newRow("jpg")  << "jpg"  << "jpeg" << 40;
        QTest::newRow("jpeg") << "jpeg" << "jpeg" << 40;
        QTest::newRow("tif")  << "tif"  << "tiff" << 0;
        QTest::newRow("TIFF") << "TIFF" << "tiff" << 0;
        // clang-format on
    }
    void everyFormatHoldsTheSamePicture() {
        QFETCH(QString, extension);
        QFETCH(QString, kind);
        QFETCH(int, tolerance);
        const QString one =
            dir_.filePath("one-" + QString(QTest::currentDataTag()) + "." + extension);
        FxRun run = lumoraFx(kEffects + QStringList{input("good1.bmp"), one});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        QCOMPARE(contentKind(one), kind);
        const Picture expected = reference("good1.bmp");
        const Picture written = pixelsOf(one);
        QCOMPARE(written.size(), expected.size());
        QVERIFY2(largestDifference(written, expected) <= tolerance,
                 qPrintable(QString::number(largestDifference(written, expected))));

        const QString outDir = freshDir("batch-" + QString(QTest::currentDataTag()));
        run = lumoraFx(kEffects + QStringList{input("good1.bmp"), input("good3.png"), "-o", outDir,
                                              "--format", extension});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QStringLiteral("lumora-fx: 2 written\n"));
        QCOMPARE(entries(outDir), (QStringList{"good1." + extension, "good3." + extension}));
        QCOMPARE(readAll(QDir(outDir).filePath("good1." + extension)), readAll(one));
        const Picture third = pixelsOf(QDir(outDir).filePath("good3." + extension));
        QVERIFY(largestDifference(third, reference("good3.png")) <= tolerance);
    }

    void jpegQualityChangesTheFile() {
        const QString low = dir_.filePath("q10.jpg"), high = dir_.filePath("q100.jpg");
        QCOMPARE(lumoraFx({"--quality", "10", input("good1.bmp"), low}).exitCode, 0);
        QCOMPARE(lumoraFx({"--quality=100", input("good1.bmp"), high}).exitCode, 0);
        const Picture original = loadImage(input("good1.bmp")).image;
        QVERIFY(readAll(low).size() < readAll(high).size());
        QVERIFY(largestDifference(pixelsOf(high), original) <
                largestDifference(pixelsOf(low), original));
    }

    // The input's ICC profile goes along; the pixels are upright and no orientation is tagged.
    void jpegKeepsTheProfileAndStandsUpright() {
        const QString out = dir_.filePath("upright.jpg");
        QCOMPARE(lumoraFx(kEffects + QStringList{input("good2.jpg"), out}).exitCode, 0);
        const LoadedImage source = loadImage(input("good2.jpg"));
        const LoadedImage written = loadImage(out);
        QVERIFY(written.ok());
        QCOMPARE(written.image.size(), QSize(30, 40));
        QCOMPARE(written.iccProfile, source.iccProfile);
        QCOMPARE(written.iccProfile, QColorSpace(QColorSpace::DisplayP3).iccProfile());
        // Its EXIF goes along, saying the pixels are upright.
        const QByteArray app1 = QByteArray("Exif\0\0", 6) + written.exif;
        QVERIFY(!written.exif.isEmpty());
        QCOMPARE(exifOrientation(reinterpret_cast<const uchar*>(app1.constData()), app1.size()), 1);
        QVERIFY(largestDifference(written.image, reference("good2.jpg")) <= 40);
        // PNG keeps it too.
        const QString png = dir_.filePath("upright.png");
        QCOMPARE(lumoraFx(kEffects + QStringList{input("good2.jpg"), png}).exitCode, 0);
        QCOMPARE(loadImageOrPng(png).iccProfile, source.iccProfile);
        QCOMPARE(loadImageOrPng(png).image, reference("good2.jpg"));
        // And TIFF, as Qt reads it back.
        const QString tiff = dir_.filePath("upright.tif");
        QCOMPARE(lumoraFx(kEffects + QStringList{input("good2.jpg"), tiff}).exitCode, 0);
        QCOMPARE(QImage(tiff).colorSpace(), QColorSpace::fromIccProfile(source.iccProfile));
    }

    // Bad inputs and existing outputs are reported, one line each in the inputs' order, and
    // skipped; the others are written; exit 1.
    void aBatchSkipsWhatItCannotDo() {
        const QString outDir = freshDir("mixed");
        writeBytes(QDir(outDir).filePath("good3.bmp"), "someone else's file");
        const FxRun run = lumoraFx(kEffects + QStringList{input("good1.bmp"), input("missing.jpg"),
                                                          input("damaged.jpg"), input("words.png"),
                                                          input("good2.jpg"), input("good3.png"),
                                                          "-o", outDir, "--format", "bmp"});
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        // good2.jpg carries EXIF (its orientation), which a BMP has no place for (its profile
        // goes into a V5 header).
        QCOMPARE(lines[4],
                 "lumora-fx: 2 written, 4 skipped (1 exist, 3 unreadable); EXIF not kept in 1 (no "
                 "place in their format)");
        QVERIFY2(lines[0].startsWith("lumora-fx: " + input("missing.jpg") + ": missing"),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("lumora-fx: " + input("damaged.jpg") + ": truncated"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("lumora-fx: " + input("words.png") +
                                     ": not a BMP, JPEG, GIF, PNG, WebP, TIFF, HEIC or AVIF"),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], "lumora-fx: " + input("good3.png") +
                               ": output exists: " + QDir(outDir).filePath("good3.bmp"));
        QCOMPARE(entries(outDir), (QStringList{"good1.bmp", "good2.bmp", "good3.bmp"}));
        QCOMPARE(readAll(QDir(outDir).filePath("good3.bmp")), QByteArray("someone else's file"));
        QCOMPARE(loadImage(QDir(outDir).filePath("good1.bmp")).image, reference("good1.bmp"));
        QCOMPARE(loadImage(QDir(outDir).filePath("good2.bmp")).image, reference("good2.jpg"));
    }

    // Two inputs for one output, in every mode: the first is written, the later is refused
    // with a line naming both, counted, and the run exits 1. "later" puts the pair after the
    // batch's first output, the first of them slower to do than that one is to name (the pair
    // must not wait for a group that nothing else would name).
    void twoInputsForOneOutput_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("later");
        for (const char* mode : {"", "--overwrite", "--skip-existing"}) {
            QTest::addRow("first, %s", *mode ? mode : "refuse") << QString(mode) << false;
            QTest::addRow("later, %s", *mode ? mode : "refuse") << QString(mode) << true;
        }
    }
    void twoInputsForOneOutput() {
        QFETCH(QString, mode);
        QFETCH(bool, later);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString first = freshDir("pair-first-" + tag),
                      second = freshDir("pair-second-" + tag);
        const Picture firstPicture = later ? noise(1600, 1200, 12) : noise(64, 48, 13);
        // A PNG and a BMP named .png: the content decides, the name gives one output.
        writeBytes(QDir(first).filePath("pair.png"), encoded(firstPicture, "png"));
        QCOMPARE(saveNewBmp(noise(20, 10, 9), QDir(second).filePath("pair.png")).status,
                 WriteOutcome::Written);
        const QString outDir = dir_.filePath("pair-out");
        for (int attempt = 0; attempt < 3; ++attempt) {
            QDir(outDir).removeRecursively();
            QDir().mkpath(outDir);
            QStringList arguments = {QDir(first).filePath("pair.png"),
                                     QDir(second).filePath("pair.png"),
                                     "-o",
                                     outDir,
                                     "--format",
                                     "png"};
            if (later) arguments.prepend(input("good1.bmp"));
            if (!mode.isEmpty()) arguments << mode;
            const FxRun run = lumoraFx(arguments);
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(QDir(second).filePath("pair.png") + ": same output as " +
                                      QDir(first).filePath("pair.png") +
                                      ", not written: " + QDir(outDir).filePath("pair.png")),
                     qPrintable(run.err));
            QVERIFY2(run.err.contains(QStringLiteral("lumora-fx: %1 written, 1 skipped (1 same "
                                                     "output)")
                                          .arg(later ? 2 : 1)),
                     qPrintable(run.err));
            QCOMPARE(pixelsOf(QDir(outDir).filePath("pair.png")), firstPicture);
        }
    }

    // Two inputs whose outputs differ in case alone: on a camera card (exFAT or FAT, which
    // ignore case) they are one file, and the later input is the same output as the first, in every
    // mode, even when it is done before the larger first; in an ordinary folder both are written.
    // After another picture on one lane, the first's output still waits unnamed in its group
    // (only a run's first output is named at once) when the second asks for it.
    void outputsThatDifferInCaseAlone_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("mode");
        for (const char* where : {"exFAT card", "FAT card", "folder"})
            for (const char* layout :
                 {"two folders", "-r, folders in two cases", "two folders after another, one lane"})
                for (const char* mode : {"", "--overwrite", "--skip-existing"})
                    QTest::addRow("%s, %s, %s", where, layout, *mode ? mode : "refuse")
                        << QString(where) << QString(layout) << QString(mode);
    }
    void outputsThatDifferInCaseAlone() {
        QFETCH(QString, where);
        QFETCH(QString, layout);
        QFETCH(QString, mode);
        QTemporaryDir work;
        std::optional<FuseCard> card;
        const bool onACard = where != "folder";
        if (onACard) {
            card.emplace(work.path(), 64,
                         where == "FAT card" ? CardFormat::Fat : CardFormat::ExFat);
            if (!card->skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card->skipReason()));
        }
        const QString in = QDir(work.path()).filePath("in");
        const QString out = QDir(onACard ? card->path() : work.path()).filePath("out");
        const bool walked = layout.startsWith("-r");
        const bool afterAnother = layout.contains("after another");
        // The first the larger: the second is done first.
        const QString first = walked ? in + "/Sub/p.bmp" : in + "/a/IMG_1.BMP";
        const QString second = walked ? in + "/sub/p.bmp" : in + "/b/img_1.bmp";
        const QString firstOut = walked ? out + "/Sub/p.bmp" : out + "/IMG_1.BMP";
        const QString secondOut = walked ? out + "/sub/p.bmp" : out + "/img_1.bmp";
        const Picture firstPicture = noise(1600, 1200, 21), secondPicture = noise(40, 30, 22);
        for (const QString& path : {first, second})
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(saveNewBmp(firstPicture, first).status, WriteOutcome::Written);
        QCOMPARE(saveNewBmp(secondPicture, second).status, WriteOutcome::Written);
        QVERIFY(QDir().mkpath(out));
        QStringList arguments = walked ? QStringList{"-r", in} : QStringList{first, second};
        if (afterAnother) arguments.prepend(input("good1.bmp"));
        arguments << "-o" << out << "-j" << (afterAnother ? "1" : "4");
        if (!mode.isEmpty()) arguments << mode;
        const FxRun run = lumoraFx(arguments);
        const int others = afterAnother ? 1 : 0;
        if (!onACard) {
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.err.endsWith(QStringLiteral("lumora-fx: %1 written\n").arg(2 + others)),
                     qPrintable(run.err));
            QCOMPARE(pixelsOf(firstOut), firstPicture);
            QCOMPARE(pixelsOf(secondOut), secondPicture);
            return;
        }
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(
            run.err.contains(second + ": same output as " + first + ", not written: " + secondOut),
            qPrintable(run.err));
        QVERIFY2(run.err.endsWith(QStringLiteral("lumora-fx: %1 written, 1 skipped (1 same "
                                                 "output)\n")
                                      .arg(1 + others)),
                 qPrintable(run.err));
        QStringList written{QFileInfo(firstOut).fileName()};
        if (afterAnother) written.append("good1.bmp");
        QCOMPARE(entries(QFileInfo(firstOut).path()), written);
        QCOMPARE(pixelsOf(firstOut), firstPicture);
    }

    void usageErrorsDoNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("no such dir")     << QStringList{"IN", "-o", "/nonexistent/lumora"} << "no such directory";
        QTest::newRow("dir is a file")   << QStringList{"IN", "-o", "IN"}                  << "not a directory";
        QTest::newRow("unknown format")  << QStringList{"IN", "-o", "OUT", "--format", "xcf"} << "bmp, png, jpg, jpeg, tif, tiff, webp";
        QTest::newRow("no extension")    << QStringList{"IN", "OUT/picture"}               << "bmp, png, jpg, jpeg, tif, tiff, webp";
        QTest::newRow("unknown extension") << QStringList{"IN", "OUT/picture.gif"}         << "bmp, png, jpg, jpeg, tif, tiff, webp";
        QTest::newRow("bad quality")     << QStringList{"--quality", "0", "IN", "OUT/a.jpg"} << "1 to 100";
        QTest::newRow("bad percent")     << QStringList{"--circle", "50%,50%,-3%", "IN", "OUT/a.bmp"} << "malformed circle";
        // clang-format on
    }
    void usageErrorsDoNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString outDir = freshDir("usage");
        for (QString& argument : arguments)
            argument.replace("IN", input("good1.bmp")).replace("OUT", outDir);
        const FxRun run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY2(run.err.endsWith("\nTry 'lumora-fx --help' for more.\n"), qPrintable(run.err));
        QCOMPARE(entries(outDir), QStringList());
    }

    // Pinned to one CPU the pipeline takes one picture at a time: the file that meets the full
    // disk is the last one tried, and those after it are reported as not done.
    void aFullDiskEndsTheBatch() {
        const QString outDir = freshDir("full");
        QCOMPARE(saveNewBmp(noise(100, 100), input("big.bmp")).status, WriteOutcome::Written);
        const FxRun run = lumoraFx(
            kEffects + QStringList{input("good1.bmp"), input("big.bmp"), input("good3.png"),
                                   input("good2.jpg"), "-o", outDir, "--format", "bmp"},
            {.fileSize = 20000, .oneCpu = true});
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[3], "lumora-fx: 1 written, 1 failed, 2 not done");
        QVERIFY2(lines[0].startsWith("lumora-fx: " + input("big.bmp") + ": cannot write " +
                                     QDir(outDir).filePath("big.bmp")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith("; stopping"), qPrintable(lines[0]));
        QCOMPARE(lines[1], "lumora-fx: " + input("good3.png") + ": not done: the disk is full");
        QCOMPARE(lines[2], "lumora-fx: " + input("good2.jpg") + ": not done: the disk is full");
        QCOMPARE(entries(outDir), QStringList{"good1.bmp"});
    }

    // -j N: N threads work (the pictures in flight and their parallel parts share them), and
    // the main thread only reports; looked at until the run ends, the process never has more.
    void threadsAreTheOnesAskedFor_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("-j 1") << 1;
        QTest::newRow("-j 3") << 3;
    }
    void threadsAreTheOnesAskedFor() {
        QFETCH(int, threads);
        const QStringList inputs = largeInputs();
        const QString outDir = freshDir(QStringLiteral("threads-%1").arg(threads));
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        QProcess process;
        process.start(QStringLiteral(LUMORA_FX), kEffects + inputs +
                                                     QStringList{"-o", outDir, "--format", "png",
                                                                 "-j", QString::number(threads)});
        QVERIFY(process.waitForStarted());
        const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
        int most = 0;
        while (process.state() == QProcess::Running) {
            QFile file(status);
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (line.startsWith("Threads:"))
                        most = std::max(most, line.mid(8).trimmed().toInt());
            process.waitForFinished(2);
        }
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(entries(outDir).size(), inputs.size());
        QVERIFY2(most >= 1 && most <= threads + 1, qPrintable(QString::number(most)));
    }

    // Killed in mid-run, the batch leaves only whole files, and no temporary one.
    void aKilledBatchLeavesOnlyWholeFiles() {
        const QStringList inputs = largeInputs();
        const QString outDir = freshDir("killed");
        QProcess process;
        process.start(QStringLiteral(LUMORA_FX),
                      kEffects + inputs + QStringList{"-o", outDir, "--format", "png"});
        QVERIFY(process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (entries(outDir).isEmpty() && waited.elapsed() < 60000 &&
               process.state() == QProcess::Running)
            QTest::qWait(5);
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        QVERIFY(!entries(outDir).isEmpty());
        checkOnlyWholeFiles(outDir);
    }

    // A batch onto a camera card (exFAT through FUSE: no unnamed files, no refusing rename, no
    // hard links) writes every picture, in its own format, and never replaces a file that was
    // there (someone else's, in any case); run again, it refuses each.
    void aBatchOntoACameraCard() {
        QTemporaryDir work;
        const FuseCard card(work.path());
        if (!card.skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card.skipReason()));
        const QString dcim = QDir(card.path()).filePath("DCIM/100CAM");
        QVERIFY(QDir().mkpath(dcim));
        const QStringList names{"IMG_0001.BMP", "IMG_0002.jpg", "IMG_0003.png", "IMG_0004.BMP"};
        for (const QString& name : names)
            QVERIFY(QFile::copy(input(name.startsWith("IMG_0002") ? "good2.jpg"
                                      : name.endsWith("png")      ? "good3.png"
                                                                  : "good1.bmp"),
                                QDir(dcim).filePath(name)));
        const QString out = QDir(card.path()).filePath("out");
        QVERIFY(QDir().mkpath(out + "/100CAM"));
        writeBytes(out + "/100CAM/img_0004.bmp", "someone else's file");
        const QStringList arguments =
            kEffects + QStringList{"-r", QDir(card.path()).filePath("DCIM"), "-o", out};
        const FxRun run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("IMG_0004.BMP: output exists"), qPrintable(run.err));
        QVERIFY2(run.err.endsWith("lumora-fx: 3 written, 1 skipped (1 exist)\n"),
                 qPrintable(run.err));
        QCOMPARE(entries(out + "/100CAM"),
                 (QStringList{"IMG_0001.BMP", "IMG_0002.jpg", "IMG_0003.png", "img_0004.bmp"}));
        QCOMPARE(readAll(out + "/100CAM/img_0004.bmp"), QByteArray("someone else's file"));
        QCOMPARE(loadImage(out + "/100CAM/IMG_0001.BMP").image, reference("good1.bmp"));
        QCOMPARE(pixelsOf(out + "/100CAM/IMG_0003.png"), reference("good3.png"));
        QCOMPARE(loadImage(out + "/100CAM/IMG_0002.jpg").image.size(), QSize(30, 40));
        const QByteArray first = readAll(out + "/100CAM/IMG_0001.BMP");
        const FxRun again = lumoraFx(arguments);
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.endsWith("lumora-fx: 0 written, 4 skipped (4 exist)\n"),
                 qPrintable(again.err));
        QCOMPARE(readAll(out + "/100CAM/IMG_0001.BMP"), first);
    }

    // Killed in mid-run on a camera card, the batch leaves under the outputs' names whole
    // pictures only, or an empty placeholder where the kill came at the moment of naming;
    // hidden temporaries may stay (only SIGKILL leaves them).
    void aKilledBatchOnACameraCard() {
        const QStringList inputs = largeInputs();
        QTemporaryDir work;
        const FuseCard card(work.path(), 256);
        if (!card.skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card.skipReason()));
        const QString outDir = card.path();
        QProcess process;
        process.start(QStringLiteral(LUMORA_FX),
                      kEffects + inputs + QStringList{"-o", outDir, "--format", "png"});
        QVERIFY(process.waitForStarted());
        const auto named = [&] {
            QStringList names;
            for (const QString& name : entries(outDir))
                if (!name.startsWith('.')) names << name;
            return names;
        };
        // Killed once the first picture has its name and its bytes: a name that is there but
        // still empty is the placeholder of a picture being named, which the kill may catch.
        const auto oneWhole = [&] {
            for (const QString& name : named())
                if (QFileInfo(QDir(outDir).filePath(name)).size() > 0) return true;
            return false;
        };
        QElapsedTimer waited;
        waited.start();
        while (!oneWhole() && waited.elapsed() < 60000 && process.state() == QProcess::Running)
            QTest::qWait(5);
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        int whole = 0;
        for (const QString& name : named()) {
            const QString path = QDir(outDir).filePath(name);
            if (QFileInfo(path).size() == 0) continue;  // a placeholder
            const LoadedImage loaded = loadImageOrPng(path);
            QVERIFY2(loaded.ok(), qPrintable(name + ": " + loaded.error));
            QCOMPARE(loaded.image.size(), QSize(1600, 1200));
            ++whole;
        }
        QVERIFY(whole > 0);
    }

    // Interrupted with Ctrl-C while the line shows, lumora-fx clears the line and ends as the
    // signal ends it, leaving only whole files.
    void anInterruptClearsTheProgressLine() {
        const QStringList inputs = largeInputs();
        const QString outDir = freshDir("interrupted");
        int master = -1, slave = -1;
        QVERIFY(openRawTerminal(&master, &slave));
        QProcess process;
        // PNG, on one CPU: slow enough to be caught in mid-run.
        process.setChildProcessModifier([slave] {
            pinToOneCpu();
            ::dup2(slave, STDERR_FILENO);
        });
        process.start(QStringLiteral(LUMORA_FX),
                      kEffects + inputs + QStringList{"-o", outDir, "--format", "png"});
        QVERIFY(process.waitForStarted());
        ::close(slave);
        QByteArray terminal;
        char buffer[4096];
        while (!terminal.contains("/8  ")) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            terminal.append(buffer, n);
        }
        ::kill(pid_t(process.processId()), SIGINT);
        readTerminal(master, &terminal);
        ::close(master);
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);  // ended by the signal
        QVERIFY2(terminal.endsWith("\r\033[K"), terminal.right(80).constData());
        checkOnlyWholeFiles(outDir);
    }

    // The progress line appears only on a terminal, for more than one input, without --quiet;
    // the messages still come out whole, on lines of their own.
    void progressShowsOnlyOnATerminal_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<bool>("shown");
        // clang-format off
        QTest::newRow("terminal")     << true  << false << 3 << true;
        QTest::newRow("quiet")        << true  << true  << 3 << false;
        QTest::newRow("one input")    << true  << false << 1 << false;
        QTest::newRow("not terminal") << false << false << 3 << false;
        // clang-format on
    }
    void progressShowsOnlyOnATerminal() {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        QFETCH(int, inputs);
        QFETCH(bool, shown);
        const QString outDir = freshDir(QStringLiteral("progress-") + QTest::currentDataTag());
        QStringList arguments = kEffects;
        const QStringList all{input("good1.bmp"), input("missing.jpg"), input("good3.png")};
        arguments += all.mid(0, inputs);
        arguments << "-o" << outDir;
        if (quiet) arguments << "--quiet";
        const FxRun run = lumoraFx(arguments, {.stderrIsTerminal = terminal});
        QCOMPARE(run.exitCode, inputs > 1 ? 1 : 0);
        QCOMPARE(run.err.contains('\r'), shown);
        QCOMPARE(run.err.contains("files/s"), shown);
        if (shown) {
            QVERIFY2(run.err.contains(QStringLiteral("0/3  good1.bmp")), qPrintable(run.err));
            QVERIFY2(run.err.contains(QStringLiteral("3/3")), qPrintable(run.err));
            // Cleared at the end, and the summary on a line of its own after it.
            QVERIFY2(run.err.endsWith("\r\033[Klumora-fx: 2 written, 1 skipped (1 unreadable)\n"),
                     qPrintable(run.err.right(80)));
        }
        if (!quiet)
            QVERIFY2(
                run.err.endsWith(inputs > 1 ? "lumora-fx: 2 written, 1 skipped (1 unreadable)\n"
                                            : "lumora-fx: 1 written\n"),
                qPrintable(run.err));
        else
            QVERIFY(!run.err.contains("written"));
        if (inputs > 1) {
            // The message sits on a line of its own, the progress line cleared before it.
            const QString message = "lumora-fx: " + input("missing.jpg") + ": missing";
            QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("(^|\\n|\\r\\x1b\\[K)") +
                                                         QRegularExpression::escape(message))),
                     qPrintable(run.err));
        }
    }
};
LUMORA_REGISTER_TEST(LumoraFxBatchTest)

#include "test_fx_batch.moc"
