// lumora-fx when memory runs short, in a child process: under an address-space limit stepped
// down, and with one allocation failing, every allocation in turn. Every run ends with exit 0
// or 1, never a signal; an input it could not do is named with memory as the cause; every
// output there is whole (the very bytes of a run with memory enough).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <tuple>

#include "artwork_writers.h"
#include "cli/fx_process.h"
#include "cli/fx_run.h"
#include "codecs/picture_writer.h"
#include "support/files.h"
#include "support/heif_tools.h"
#include "support/images.h"
#include "support/jpeg_files.h"
#include "support/test_main.h"
#include "support/tiff_files.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QByteArray written(const Picture& image, OutputFormat format) {
    FileWriter out;
    OutputSettings settings;
    settings.format = format;
    if (!writePicture(image, settings, out)) return {};
    return QByteArray(out.bytes().data(), qsizetype(out.bytes().size()));
}

// One input of every format the engine reads, of each JPEG path (restart intervals decoded in
// strips, one piece, progressive), of each TIFF codec's setup (none, LZW, Deflate in tiles), and
// HEIC and AVIF where they can be made.
void writeInputs(const QString& dir, int width, int height) {
    const Picture picture = noise(width, height, 5);
    writeBytes(dir + "/bmp.bmp", written(picture, OutputFormat::Bmp));
    writeBytes(dir + "/restarts.jpg", written(picture, OutputFormat::Jpeg));
    writeBytes(dir + "/one-piece.jpg", libjpegFile(picture, {2, 2, 0}));
    writeBytes(dir + "/progressive.jpg", libjpegFile(picture, {2, 2, 0, 0, false, true}));
    writeBytes(dir + "/png.png", written(picture, OutputFormat::Png));
    writeBytes(dir + "/tiff.tif", written(picture, OutputFormat::Tiff));
    // libtiff sets a codec up while it reads a compressed file's directory, with allocations of
    // its own (LZW's and Deflate's state, their tags merged into its table).
    libtiffFile(picture, dir + "/lzw.tif", COMPRESSION_LZW, 0);
    libtiffFile(picture, dir + "/deflate-tiles.tif", COMPRESSION_ADOBE_DEFLATE, 16);
    // HEIC and AVIF, where libheif's tools are there to make them: libde265 and dav1d decode on
    // threads of their own, in the decoder program lumora-fx runs for each.
    if (haveHeifTools()) {
        runTool("heif-enc", {"-A", "-o", dir + "/avif.avif", dir + "/png.png"});
        runTool("heif-enc", {"-o", dir + "/heic.heic", dir + "/png.png"});
    }
    writeBytes(dir + "/webp.webp", written(picture, OutputFormat::Webp));
    writeBytes(dir + "/gif.gif",
               artwork::gif(toImage(picture).convertToFormat(QImage::Format_Indexed8), true));
}

// The same noise with noise in its alpha channel too, the costliest alpha to encode (libwebp
// codes a lossy WebP's alpha plane losslessly): a PNG, a TIFF with an extra sample, a WebP with
// an alpha chunk and (where it can be made) a HEIC with an alpha item, inputs whose header gives
// them alpha.
void writeTranslucentInputs(const QString& dir, int width, int height) {
    Picture picture = noise(width, height, 6);
    picture.reinterpretAsFormat(PixelFormat::Argb32);
    QRandomGenerator random(8);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Rgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = (row[x] & 0xFFFFFFu) | random.generate() << 24;
    }
    for (const auto& [name, format] : {std::pair{"translucent.png", OutputFormat::Png},
                                       {"translucent.tif", OutputFormat::Tiff},
                                       {"translucent.webp", OutputFormat::Webp}})
        writeBytes(dir + "/" + name, written(picture, format));
    if (haveHeifTools())
        runTool("heif-enc", {"-o", dir + "/translucent.heic", dir + "/translucent.png"});
}

const QStringList kEffect = {"--circle", "50%,50%,30%", "--effect", "TintRed"};
// A budget that a 2000 x 1500 lossy WebP's usual working memory does not fit: libwebp's
// low-memory mode is taken.
const QStringList kLowMemoryWebp = {"--memory", "40M"};

QStringList inputsIn(const QString& dir) {
    QStringList inputs;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name))
        inputs << dir + "/" + name;
    return inputs;
}

// What a run under pressure must show: each line of its own an input it could not do for
// memory (or the summary), each output it left the bytes of one of the references (or, with
// --overwrite, the bytes that were there before, old), and as many outputs written as its
// summary says.
QString faultOf(const FxRun& run, const QString& out, const QStringList& references,
                const QByteArray& old = {}) {
    if (run.exitCode != 0 && run.exitCode != 1)
        return QStringLiteral("ended by a signal or exit %1: %2").arg(run.exitCode).arg(run.err);
    // The program's own lines: a decoder's words on stderr (dav1d logs its errors there) are
    // none of its report.
    const QStringList lines =
        run.err.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^lumora-fx: "));
    for (const QString& line : lines)
        if (!line.contains("memory") && !line.contains(" written"))
            return QStringLiteral("a line not about memory: ") + line;
    if (run.exitCode == 1 && lines.size() < 2)
        return QStringLiteral("exit 1 without a reason: ") + run.err;
    int written = 0;
    for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray bytes = readAll(out + "/" + name);
        if (!old.isEmpty() && bytes == old) continue;
        if (std::none_of(references.begin(), references.end(), [&](const QString& reference) {
                return bytes == readAll(reference + "/" + name);
            }))
            return name + QStringLiteral(" is not the whole output");
        ++written;
    }
    const QRegularExpressionMatch summary =
        QRegularExpression("(\\d+) written").match(lines.isEmpty() ? QString() : lines.last());
    if (summary.hasMatch() && summary.captured(1).toInt() != written)
        return QStringLiteral("%1 outputs there, the summary says: %2")
            .arg(written)
            .arg(lines.last());
    return {};
}

// The peak resident set of one run of lumora-fx, in bytes; -1 when it did not end with exit 0.
qint64 peakOfRun(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(LUMORA_PEAK_RESIDENT), QStringList{LUMORA_FX} + arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("exit %d: %s", process.exitCode(), process.readAllStandardError().constData());
        return -1;
    }
    return process.readAllStandardOutput().trimmed().toLongLong() * 1024;
}

// What a run of lumora-fx holds besides its pictures' working memory, at most: the program and
// its libraries, the pool's threads and the allocator's arenas. --memory N keeps a run within
// N and this (lumora-fx(1) says so).
constexpr qint64 kFixedOverhead = qint64(48) << 20;

}  // namespace

class FxMemoryTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString freshDir(const QString& name) {
        QDir(dir_.filePath(name)).removeRecursively();
        QDir().mkpath(dir_.filePath(name));
        return dir_.filePath(name);
    }

  private slots:
    // Every format in, every format out (JPEG and BMP out through the strip path where the
    // input allows, the others whole), under address-space limits from 1.5 GB down to where
    // the program's libraries barely load.
    void tighterAndTighterAddressSpace_data() {
        QTest::addColumn<QString>("format");
        for (const char* format : {"bmp", "jpg", "png", "tiff", "webp"})
            QTest::newRow(format) << format;
    }
    void tighterAndTighterAddressSpace() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any of these limits leaves");
#endif
        QFETCH(QString, format);
        const QString in = dir_.filePath("limits-in");
        if (!QDir(in).exists()) {
            QDir().mkpath(in);
            writeInputs(in, 2000, 1500);
        }
        const QStringList batch = kEffect + inputsIn(in) + QStringList{"--format", format};
        const QString reference = freshDir("limits-reference-" + format);
        const FxRun full = lumoraFx(batch + QStringList{"-o", reference});
        QVERIFY2(full.exitCode == 0, qPrintable(full.err));
        // A lossy WebP whose usual working memory does not fit the budget that a limit leaves is
        // coded in libwebp's low-memory mode, bytes of its own: those of a budget none fits.
        const QString lowMemory = freshDir("limits-reference-low-memory-" + format);
        const FxRun low = lumoraFx(batch + QStringList{"-o", lowMemory, "--memory", "1M"});
        QVERIFY2(low.exitCode == 0, qPrintable(low.err));
        int done = 0;
        for (const qint64 megabytes : {1536, 1024, 768, 512, 384, 320, 256, 224, 192, 160, 128}) {
            const QString out = freshDir(QStringLiteral("limits-%1-%2").arg(format).arg(megabytes));
            const FxRun run =
                lumoraFx(batch + QStringList{"-o", out}, {.addressSpace = megabytes << 20});
            const QString fault = faultOf(run, out, {reference, lowMemory});
            QVERIFY2(fault.isEmpty(), qPrintable(QString("%1 MB: %2").arg(megabytes).arg(fault)));
            done += run.exitCode == 0;
        }
        QVERIFY(done > 0);
    }

    // What the budget holds for a picture against the peak resident set of a run of lumora-fx
    // on it, each input format into each output format (strips where both allow, the whole
    // picture otherwise): the run's peak less that of the same run on a tiny picture must not
    // pass the budget's figure, and the tiny run's peak not the stated fixed overhead. Lossy WebP
    // also under a --memory its usual figure does not fit, where libwebp's low-memory mode is
    // taken with a smaller figure of its own (the batch form: --memory is a batch's budget).
    void estimateHoldsTheRunsPeak_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("options");
        // Each input into each format, and into lossless and low-memory-mode WebP.
        const auto addRows = [](std::initializer_list<const char*> inputs,
                                std::initializer_list<const char*> formats) {
            for (const char* input : inputs) {
                for (const char* format : formats)
                    QTest::newRow(qPrintable(QStringLiteral("%1 to %2").arg(input, format)))
                        << input << format << QStringList{};
                QTest::newRow(qPrintable(QStringLiteral("%1 to lossless webp").arg(input)))
                    << input << "webp" << QStringList{"--lossless"};
                QTest::newRow(qPrintable(QStringLiteral("%1 to webp, low-memory mode").arg(input)))
                    << input << "webp" << kLowMemoryWebp;
            }
        };
        addRows({"bmp.bmp", "restarts.jpg", "one-piece.jpg", "progressive.jpg", "png.png",
                 "tiff.tif", "webp.webp", "gif.gif", "heic.heic", "avif.avif"},
                {"bmp", "jpg", "png", "tiff", "webp"});
        // libaom is slow: one input is enough for its figure.
        QTest::newRow("png.png to avif") << "png.png"
                                         << "avif" << QStringList{};
        // Translucent noise into the outputs that keep its alpha.
        addRows({"translucent.png", "translucent.tif", "translucent.webp"},
                {"png", "tiff", "webp"});
        QTest::newRow("translucent.heic to webp") << "translucent.heic"
                                                  << "webp" << QStringList{};
        QTest::newRow("translucent.png to avif") << "translucent.png"
                                                 << "avif" << QStringList{};
    }
    void estimateHoldsTheRunsPeak() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's shadow memory and quarantine are no part of the program's peak");
#endif
        QFETCH(QString, input);
        QFETCH(QString, format);
        QFETCH(QStringList, options);
        const QString big = dir_.filePath("peak-big");
        const QString tiny = dir_.filePath("peak-tiny");
        if (!QDir(big).exists()) {
            for (const auto& [folder, width, height] :
                 {std::tuple{big, 2000, 1500}, std::tuple{tiny, 16, 12}}) {
                QDir().mkpath(folder);
                writeInputs(folder, width, height);
                writeTranslucentInputs(folder, width, height);
            }
        }
        if (!QFile::exists(big + "/" + input)) QSKIP("heif-enc (libheif-examples) is missing");
        const bool batch = options.contains("--memory");
        const auto runOn = [&](const QString& folder, const QString& name) {
            const QString out = freshDir("peak-out-" + name);
            return kEffect + options +
                   (batch ? QStringList{folder + "/" + input, "-o", out, "--format", format}
                          : QStringList{folder + "/" + input, out + "/out." + format});
        };
        const QStringList run = runOn(big, "big");
        const std::optional<FxOptions> parsed = parseFxArguments(run).options;
        QVERIFY(parsed);
        const auto held = [&](std::int64_t limit) {
            MemoryBudget budget(limit);
            const FxOutcome outcome = processPicture({big + "/" + input,
                                                      freshDir("peak-out-held") + "/held." + format,
                                                      parsed->settings.format,
                                                      {}},
                                                     *parsed, nullptr, &budget);
            return outcome.kind == FxOutcome::Written ? budget.largestPiece() : -1;
        };
        const qint64 usual = held(std::numeric_limits<std::int64_t>::max());
        const qint64 estimate = batch ? held(parsed->memoryBudget) : usual;
        QVERIFY(usual > 0 && estimate > 0);
        // The low-memory mode's figure is its own, smaller one: the row is in that mode.
        if (batch) QVERIFY2(estimate < usual, qPrintable(QString::number(estimate)));
        const qint64 peak = peakOfRun(run);
        const qint64 base = peakOfRun(runOn(tiny, "tiny"));
        QVERIFY(peak > 0 && base > 0);
        constexpr qint64 mb = 1 << 20;
        qInfo("peak %lld MB, tiny %lld MB, held %lld MB", peak / mb, base / mb, estimate / mb);
        QVERIFY2(base <= kFixedOverhead, qPrintable(QString("%1 MB").arg(base / mb)));
        QVERIFY2(peak - base <= estimate,
                 qPrintable(
                     QString("%1 MB over %2 MB held").arg((peak - base) / mb).arg(estimate / mb)));
    }

    // One allocation fails, the first, the second ... each allocation from the first input's
    // open to the end of a small mixed batch in turn (one lane, so that the count is the
    // same run after run), into PNG (the whole path) and JPEG (strips where the input allows).
    // With --overwrite, over outputs that are there, each is either the old file or the new.
    // In the HEIF decoder program, from its main on (its libraries loaded), every allocation of
    // a HEIC's and an AVIF's decode fails in turn the same way, and the PNG beside it is written.
    void eachAllocationFailingInTurn_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("heifInput");  // in the decoder (empty: in lumora-fx)
        QTest::newRow("png") << "png" << false << QString();
        QTest::newRow("jpg") << "jpg" << false << QString();
        QTest::newRow("png over old outputs") << "png" << true << QString();
        QTest::newRow("heic, in the decoder") << "png" << false << "heic.heic";
        QTest::newRow("avif, in the decoder") << "png" << false << "avif.avif";
    }
    void eachAllocationFailingInTurn() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's allocator takes the place of the failing one");
#endif
        QFETCH(QString, format);
        QFETCH(bool, overwrite);
        QFETCH(QString, heifInput);
        const QString in = dir_.filePath("failing-in");
        if (!QDir(in).exists()) {
            QDir().mkpath(in);
            writeInputs(in, 40, 30);
        }
        const bool inDecoder = !heifInput.isEmpty();
        if (inDecoder && !QFile::exists(in + "/" + heifInput))
            QSKIP("heif-enc (libheif-examples) is missing");
        const QStringList inputs =
            inDecoder ? QStringList{in + "/" + heifInput, in + "/png.png"} : inputsIn(in);
        const QStringList batch = kEffect + QStringList{"-j", "1"} + inputs +
                                  QStringList{"--format", format} +
                                  (overwrite ? QStringList{"--overwrite"} : QStringList{});
        const QString reference = freshDir("failing-reference-" + format);
        const QString countFile = dir_.filePath("allocations");
        QFile::remove(countFile);
        const QStringList shim = {QStringLiteral("LD_PRELOAD=" LUMORA_FAILING_ALLOCATOR),
                                  inDecoder
                                      ? QStringLiteral("LUMORA_ARM_PROGRAM=lumora-heif-decode")
                                      : "LUMORA_ARM_PREFIX=" + in + "/"};
        const FxRun full =
            lumoraFx(batch + QStringList{"-o", reference},
                     {.environment = shim + QStringList{"LUMORA_ALLOCATION_COUNT=" + countFile}});
        QVERIFY2(full.exitCode == 0, qPrintable(full.err));
        const long allocations = readAll(countFile).trimmed().toLong();
        QVERIFY2(allocations > 100, "the shim counted nothing: was it loaded?");
        int failed = 0;
        for (long n = 1; n <= allocations; ++n) {
            const QString out = freshDir("failing-out");
            const QByteArray old = overwrite ? QByteArray("the old file") : QByteArray();
            if (overwrite)
                for (const QString& name : QDir(reference).entryList(QDir::Files))
                    writeBytes(out + "/" + name, old);
            const FxRun run =
                lumoraFx(batch + QStringList{"-o", out},
                         {.environment = shim + QStringList{QString("LUMORA_FAIL_AT=%1").arg(n)}});
            QString fault = faultOf(run, out, {reference}, old);
            if (fault.isEmpty() && inDecoder && !QFile::exists(out + "/png.png"))
                fault = QStringLiteral("the PNG beside it was not written: ") + run.err;
            QVERIFY2(
                fault.isEmpty(),
                qPrintable(QString("allocation %1 of %2: %3").arg(n).arg(allocations).arg(fault)));
            failed += run.exitCode == 1;
        }
        qInfo("%ld allocations, %d runs reported a lack of memory", allocations, failed);
        QVERIFY(failed > 0);
    }
};
LUMORA_REGISTER_TEST(FxMemoryTest)

#include "test_fx_memory.moc"
