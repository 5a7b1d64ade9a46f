// lumora-fx over TIFF, HEIC and AVIF: its own TIFF read back as written, a phone's HEIC and an
// AVIF read as libheif reads them, AVIF written at a quality, libtiff and libheif opened only for
// them, and the new names taken by -r.
#include <dlfcn.h>
#include <zlib.h>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <tuple>

#include "cli/fx_process.h"
#include "cli/fx_run.h"
#include "codecs/avif_writer.h"
#include "codecs/image_loader.h"
#include "support/files.h"
#include "support/heif_tools.h"
#include "support/images.h"
#include "support/test_main.h"
#include "system/memory_budget.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A picture whose alpha runs across it, transparent pixels keeping their colours.
QImage translucent(int width, int height) {
    QImage image = toImage(noise(width, height, 9)).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (image.pixel(x, y) & 0xFFFFFF) | quint32(x * 255 / width) << 24);
    return image;
}

}  // namespace

class FxFormatsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

  private slots:
    // A TIFF lumora-fx wrote comes back as it went in, alpha and all; with the effects, the
    // same as the PNG it was made from.
    void readsTheTiffItWrites() {
        const QImage picture = translucent(90, 60);
        QVERIFY(picture.save(path("source.png")));
        QCOMPARE(lumoraFx({path("source.png"), path("copy.tif")}).exitCode, 0);
        const FxRun back = lumoraFx({path("copy.tif"), path("back.png")});
        QCOMPARE(back.exitCode, 0);
        QCOMPARE(QImage(path("back.png")).convertToFormat(QImage::Format_ARGB32), picture);
        const QStringList lit{"--circle", "45,30,20", "--effect", "LitRed"};
        QCOMPARE(lumoraFx(lit + QStringList{path("source.png"), path("lit-png.png")}).exitCode, 0);
        QCOMPARE(lumoraFx(lit + QStringList{path("copy.tif"), path("lit-tif.png")}).exitCode, 0);
        QCOMPARE(QImage(path("lit-tif.png")), QImage(path("lit-png.png")));
    }

    // HEIC and AVIF inputs come out as libheif's own decode of them.
    void readsHeicAndAvifAsLibheifDoes_data() {
        QTest::addColumn<QString>("extension");
        QTest::newRow("heic") << "heic";
        QTest::newRow("avif") << "avif";
    }
    void readsHeicAndAvifAsLibheifDoes() {
        QFETCH(QString, extension);
        if (!haveHeifTools()) QSKIP("heif-enc and heif-convert (libheif-examples) are missing");
        QVERIFY(toImage(noise(80, 48, 3)).save(path("photo.png")));
        const QString input = path("photo." + extension);
        QVERIFY(runTool("heif-enc", {"-q", "70", "-o", input, path("photo.png")}));
        QVERIFY(runTool("heif-convert", {input, path("libheif-" + extension + ".png")}));
        const QString output = path("fx-" + extension + ".png");
        const FxRun fx = lumoraFx({input, output});
        QCOMPARE(fx.exitCode, 0);
        QCOMPARE(
            QImage(output).convertToFormat(QImage::Format_RGB32),
            QImage(path("libheif-" + extension + ".png")).convertToFormat(QImage::Format_RGB32));
    }

    // A HEIC's decode takes descriptors of its own (the decoder program's memory file and report
    // pipe): under a low open-file limit, with every lane decoding one, every input is written.
    void heicUnderALowOpenFileLimit() {
        if (!haveHeifTools()) QSKIP("heif-enc (libheif-examples) is missing");
        QVERIFY(toImage(noise(16, 12, 4)).save(path("few.png")));
        QVERIFY(runTool("heif-enc", {"-o", path("few.heic"), path("few.png")}));
        const QString in = path("few-in"), out = path("few-out");
        QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
        QStringList inputs;
        for (int i = 0; i < 40; ++i) {
            inputs << QStringLiteral("%1/%2.heic").arg(in).arg(i);
            QVERIFY(QFile::copy(path("few.heic"), inputs.last()));
        }
        FxLimits limits;
        limits.openFiles = 48;
        const FxRun fx =
            lumoraFx(QStringList{"-j", "15"} + inputs + QStringList{"-o", out}, limits);
        QVERIFY2(fx.exitCode == 0 && fx.err.contains("40 written"), qPrintable(fx.err));
    }

    // The decoder hands the pixels back in a memory file, which a file-size limit holds too: a
    // picture within it is read, one beyond it refused by that name.
    void heicUnderAFileSizeLimit() {
        if (!haveHeifTools()) QSKIP("heif-enc (libheif-examples) is missing");
        for (const auto& [name, width, height] :
             {std::tuple{"within", 40, 30}, std::tuple{"beyond", 200, 200}}) {
            const QString png = path(QStringLiteral("%1.png").arg(name));
            QVERIFY(toImage(noise(width, height, 6)).save(png));
            QVERIFY(runTool("heif-enc", {"-o", path(QStringLiteral("%1.heic").arg(name)), png}));
        }
        FxLimits limits;
        limits.fileSize = 64 << 10;
        QCOMPARE(lumoraFx({path("within.heic"), path("within-out.png")}, limits).exitCode, 0);
        const FxRun beyond = lumoraFx({path("beyond.heic"), path("beyond-out.jpg")}, limits);
        QCOMPARE(beyond.exitCode, 1);
        QVERIFY2(beyond.err.contains("beyond.heic: too large: 200 x 200 pixels, more than the "
                                     "file-size limit"),
                 qPrintable(beyond.err));
    }

    // AVIF out at the quality asked, its alpha kept, read back by libheif at its size.
    void writesAvifAtAQuality() {
        QVERIFY(translucent(96, 64).save(path("alpha.png")));
        QCOMPARE(lumoraFx({"--quality", "30", path("alpha.png"), path("q30.avif")}).exitCode, 0);
        QCOMPARE(lumoraFx({"--quality", "95", path("alpha.png"), path("q95.avif")}).exitCode, 0);
        QVERIFY(QFileInfo(path("q30.avif")).size() < QFileInfo(path("q95.avif")).size());
        const LoadedImage back = loadImageOrPng(path("q95.avif"), AlphaInput::Kept);
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.image.size(), QSize(96, 64));
        QVERIFY(!back.alpha.isNull());
        if (!haveHeifTools())
            QSKIP("heif-convert (libheif-examples) is not installed: not read back with it");
        QVERIFY(runTool("heif-convert", {path("q95.avif"), path("q95.png")}));
        QCOMPARE(QImage(path("q95.png")).size(), QSize(96, 64));
    }

    // An AVIF output holds its encoder's memory in the budget beside the picture's.
    void anAvifOutputCountsItsEncoder() {
        const QSize size(300, 200);
        QVERIFY(toImage(noise(size.width(), size.height(), 6)).save(path("budget.png")));
        MemoryBudget budget(qint64(1) << 40);
        std::vector<FxOutcome::Kind> kinds;
        runBatch(
            {{path("budget.png"), path("budget.avif"), OutputFormat::Avif, {}}}, FxOptions{},
            [&](int, const FxOutcome& outcome) { kinds.push_back(outcome.kind); }, &budget);
        QCOMPARE(kinds, std::vector<FxOutcome::Kind>{FxOutcome::Written});
        QVERIFY(budget.largestPiece() >=
                pictureWorkingMemory(size, QFileInfo(path("budget.png")).size(), true) +
                    avifEncoderMemory(size));
    }

    // libtiff, libheif and the codecs under them are opened when a TIFF, HEIC or AVIF comes,
    // not at start; nor is the window's toolkit loaded.
    void startsWithoutLibtiffLibheifOrTheWindowToolkit() {
        QProcess ldd;
        ldd.start("ldd", {QStringLiteral(LUMORA_FX)});
        QVERIFY(ldd.waitForFinished(60000));
        QCOMPARE(ldd.exitCode(), 0);
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains("libQt6Core"), qPrintable(libraries));
        for (const char* name :
             {"libtiff", "libLerc", "libjbig", "libheif", "libde265", "libx265", "libdav1d",
              "libaom", "libQt6Gui", "libEGL", "libGLX", "libfontconfig"})
            QVERIFY2(!libraries.contains(name), qPrintable(libraries));
    }

    // Where libtiff or libheif cannot be opened, a TIFF, or a HEIC or AVIF input and an AVIF
    // output, are refused with the loader's words, and the rest goes on: a file in the
    // library's place that is no library, or a library without its functions.
    void withoutItsLibraryAFormatIsRefusedByName_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("aLibrary");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("HEIF, no library") << "libheif.so.1" << false << "file too short"
                                          << "avif"
                                          << "cannot read HEIF: ";
        QTest::newRow("HEIF, another library")
            << "libheif.so.1" << true << "libheif.so.1 lacks heif_init"
            << "avif"
            << "cannot read HEIF: ";
        QTest::newRow("TIFF, no library") << "libtiff.so.6" << false << "file too short"
                                          << "tif"
                                          << "cannot read TIFF: ";
        QTest::newRow("TIFF, another library")
            << "libtiff.so.6" << true << "libtiff.so.6 lacks TIFFSetErrorHandler"
            << "tif"
            << "cannot read TIFF: ";
    }
    void withoutItsLibraryAFormatIsRefusedByName() {
        QFETCH(QString, library);
        QFETCH(bool, aLibrary);
        QFETCH(QString, words);
        QFETCH(QString, format);
        QFETCH(QString, refusal);
        const QString stand = path(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(stand));
        QVERIFY(toImage(noise(24, 16, 3)).save(stand + "/small.png"));
        const QString input = stand + "/small." + format;
        QCOMPARE(lumoraFx({stand + "/small.png", input}).exitCode, 0);
        if (aLibrary) {
            Dl_info zlib{};
            QVERIFY(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib) && zlib.dli_fname);
            QVERIFY(QFile::copy(QString::fromLocal8Bit(zlib.dli_fname), stand + "/" + library));
        } else {
            writeBytes(stand + "/" + library, {});
        }
        FxLimits without;
        without.environment = {"LD_LIBRARY_PATH=" + stand};
        const FxRun read = lumoraFx({input, stand + "/read.png"}, without);
        QCOMPARE(read.exitCode, 1);
        QVERIFY2(read.err.contains("small." + format + ": " + refusal) && read.err.contains(words),
                 qPrintable(read.err));
        QVERIFY(!QFileInfo::exists(stand + "/read.png"));
        if (library == "libheif.so.1") {
            const FxRun written =
                lumoraFx({stand + "/small.png", stand + "/written.avif"}, without);
            QCOMPARE(written.exitCode, 1);
            QVERIFY2(written.err.contains("written.avif: cannot write: AVIF needs libheif: ") &&
                         written.err.contains(words),
                     qPrintable(written.err));
            QVERIFY(!QFileInfo::exists(stand + "/written.avif"));
        }
        // Other formats are not held back (TIFF output is the program's own).
        QCOMPARE(lumoraFx({stand + "/small.png", stand + "/other.tif"}, without).exitCode, 0);
        QCOMPARE(lumoraFx({stand + "/small.png", stand + "/other.jpg"}, without).exitCode, 0);
    }

    // libtiff's warnings and errors reach no one but through lumora-fx's one line: a file of
    // unknown and unsorted tags and libtiff's own complaint about a cut strip.
    void libtiffSaysNothingOfItsOwn() {
        const FxRun odd =
            lumoraFx({QStringLiteral(LUMORA_REGRESSIONS "/tiff/48897-samples-a-pixel.tif"),
                      path("odd.png")});
        QCOMPARE(odd.exitCode, 1);
        QVERIFY2(odd.err.startsWith("lumora-fx: ") &&
                     odd.err.contains(": unsupported: 48897 samples a pixel\n"),
                 qPrintable(odd.err));
        QCOMPARE(odd.err.count('\n'), 1);  // that line alone
        QVERIFY(toImage(noise(64, 64, 2)).save(path("whole.png")));
        QCOMPARE(lumoraFx({path("whole.png"), path("whole.tif")}).exitCode, 0);
        const QByteArray whole = readAll(path("whole.tif"));
        writeBytes(path("cut.tif"), whole.left(whole.size() - 4000));
        const FxRun cut = lumoraFx({path("cut.tif"), path("cut.png")});
        QCOMPARE(cut.exitCode, 1);
        QCOMPARE(cut.err.count('\n'), 1);
        QVERIFY2(cut.err.contains(": damaged: ") || cut.err.contains(": truncated: "),
                 qPrintable(cut.err));
    }

    // -r takes .tif, .tiff, .heic, .heif, .hif and .avif files, each into its own format (a HEIC
    // into PNG, there being no HEIC output).
    void aWalkTakesTheNewNames() {
        const QString card = path("card");
        QDir().mkpath(card + "/DCIM");
        QVERIFY(toImage(noise(20, 10, 1)).save(path("w.png")));
        QCOMPARE(lumoraFx({path("w.png"), card + "/DCIM/a.tif"}).exitCode, 0);
        QCOMPARE(lumoraFx({path("w.png"), card + "/DCIM/b.TIFF"}).exitCode, 0);
        QCOMPARE(lumoraFx({path("w.png"), card + "/DCIM/c.avif"}).exitCode, 0);
        QFile::copy(card + "/DCIM/c.avif",
                    card + "/DCIM/d.heic");  // AVIF inside: read all the same
        QFile::copy(card + "/DCIM/c.avif", card + "/DCIM/e.HIF");
        QDir().mkpath(path("walked"));
        const FxRun fx = lumoraFx({"-r", card, "-o", path("walked")});
        QCOMPARE(fx.exitCode, 0);
        for (const char* name : {"a.tif", "b.TIFF", "c.avif", "d.png", "e.png"})
            QVERIFY2(QFileInfo::exists(path("walked/DCIM/") + name), name);
    }
};

LUMORA_REGISTER_TEST(FxFormatsTest)
#include "test_fx_formats.moc"
