// What a photographer's picture carries besides its pixels: EXIF, resolution. Read back with
// libexif and Qt's readers.
#include <webp/demux.h>
#include <zlib.h>
#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "artwork_writers.h"
#include "cli/fx_process.h"
#include "codecs/exif_block.h"
#include "codecs/image_loader.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/images.h"
#include "support/png_chunks.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A 32-bit BMP with a 108-byte header whose masks give the fourth byte as alpha, stored from
// the bottom, as image editors write a picture with transparency.
QByteArray bmpWithAlpha(const QImage& picture) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width(), height = argb.height();
    QByteArray file(14 + 108, '\0');
    auto put32 = [&](int at, quint32 value) { qToLittleEndian(value, file.data() + at); };
    auto put16 = [&](int at, quint16 value) { qToLittleEndian(value, file.data() + at); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, quint32(file.size() + 4 * width * height));
    put32(10, quint32(file.size()));
    put32(14, 108);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, 32);
    put32(30, 3);  // BITFIELDS
    put32(34, quint32(4 * width * height));
    put32(54, 0x00FF0000u);  // red, green, blue, alpha
    put32(58, 0x0000FF00u);
    put32(62, 0x000000FFu);
    put32(66, 0xFF000000u);
    put32(70, 0x73524742u);  // sRGB
    for (int y = height - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            char pixel[4];
            qToLittleEndian(quint32(row[x]), pixel);
            file.append(pixel, 4);
        }
    }
    return file;
}

// A JPEG without its JFIF segment (Qt writes one right after the start), as cameras write them.
QByteArray withoutJfif(const QByteArray& jpeg) {
    if (jpeg.size() < 6 || uchar(jpeg[2]) != 0xFF || uchar(jpeg[3]) != 0xE0) return jpeg;
    const int length = (uchar(jpeg[4]) << 8) | uchar(jpeg[5]);
    return jpeg.left(2) + jpeg.mid(4 + length);
}

// The EXIF block of a written JPEG or PNG, as the loader hands it out (libjpeg's marker
// reader, libpng's eXIf reader); of a TIFF, the whole file (the block is its head, and its
// first IFD the picture's own, which libexif reads as the camera's IFD0).
QByteArray exifOf(const QString& path) {
    if (path.endsWith(".tif")) return readAll(path);
    return loadImageOrPng(path).exif;
}

}  // namespace

class FxMetadataTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    // A camera JPEG through every format: EXIF kept (all but BMP) with orientation 1 and no
    // thumbnail, the pixels upright, and its 300 dpi in every format.
    void aCameraJpegKeepsItsExifAndResolution_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("keepsExif");
        QTest::addColumn<int>("byteOrder");
        // clang-format off
        QTest::newRow("jpg, Intel")    << "jpg"  << true  << int(EXIF_BYTE_ORDER_INTEL);
        QTest::newRow("jpg, Motorola") << "jpg"  << true  << int(EXIF_BYTE_ORDER_MOTOROLA);
        QTest::newRow("png")           << "png"  << true  << int(EXIF_BYTE_ORDER_INTEL);
        QTest::newRow("tif, Intel")    << "tif"  << true  << int(EXIF_BYTE_ORDER_INTEL);
        QTest::newRow("tif, Motorola") << "tif"  << true  << int(EXIF_BYTE_ORDER_MOTOROLA);
        QTest::newRow("bmp")           << "bmp"  << false << int(EXIF_BYTE_ORDER_MOTOROLA);
        // clang-format on
    }
    void aCameraJpegKeepsItsExifAndResolution() {
        QFETCH(QString, extension);
        QFETCH(bool, keepsExif);
        QFETCH(int, byteOrder);
        const QByteArray app1 = cameraExif(ExifByteOrder(byteOrder));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage stored = toImage(noise(40, 30, 4));
        QVERIFY(stored.save(&buffer, "jpeg", 95));
        // A camera's file: EXIF first, no JFIF density.
        jpeg = withSegment(withoutJfif(jpeg), 0xE1, app1);
        const QString in = dir_.filePath("camera-" + QString::number(byteOrder) + ".jpg");
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(jpeg);
        file.close();
        const QString out = dir_.filePath(QStringLiteral("camera-%1-%2.%3")
                                              .arg(QTest::currentDataTag())
                                              .arg(byteOrder)
                                              .arg(extension)
                                              .replace(' ', '_')
                                              .replace(',', '_'));
        const FxRun run = lumoraFx({"--circle", "50%,50%,40%", "--effect", "LitRed", in, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Where the EXIF has no place, the run says it was left out; elsewhere nothing is said.
        QCOMPARE(run.err.contains("written without its EXIF (BMP has no place for it)"),
                 !keepsExif);
        QCOMPARE(run.err.isEmpty(), keepsExif);
        // The -o form says it in its summary, the outputs named together after their writing.
        const QString batchDir = dir_.filePath(QStringLiteral("batch-%1-%2")
                                                   .arg(QTest::currentDataTag())
                                                   .arg(byteOrder)
                                                   .replace(' ', '_')
                                                   .replace(',', '_'));
        QVERIFY(QDir().mkpath(batchDir));
        const QString again = QString(in).replace(".jpg", "-again.jpg");
        QVERIFY(QFile::exists(again) || QFile::copy(in, again));
        const FxRun batch = lumoraFx({"--circle", "50%,50%,40%", "--effect", "LitRed", "--format",
                                      extension, in, again, "-o", batchDir, "--overwrite"});
        QVERIFY2(batch.exitCode == 0, qPrintable(batch.err));
        QCOMPARE(batch.err.trimmed(),
                 keepsExif ? QStringLiteral("lumora-fx: 2 written")
                           : QStringLiteral("lumora-fx: 2 written; EXIF not kept in 2 (no place in "
                                            "their format)"));

        QImageReader reader(out);
        const QImage written = reader.read();
        QCOMPARE(written.size(), QSize(30, 40));  // upright
        QCOMPARE(qRound(written.dotsPerMeterX() * 0.0254), 300);
        QCOMPARE(qRound(written.dotsPerMeterY() * 0.0254), 300);
        if (!keepsExif) return;
        const Exif source =
            parsed(exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()));
        QVERIFY(source && source->size > 0);  // the fixture has its thumbnail
        const QByteArray block = exifOf(out);
        QVERIFY(!block.isEmpty());
        const Exif kept = parsed(block);
        QVERIFY(kept);
        QCOMPARE(orientation(kept.get()), 1);
        QCOMPARE(kept->size, 0u);  // no thumbnail
        QVERIFY(!kept->data);
        for (const auto& [ifd, tag] : {std::pair{EXIF_IFD_0, EXIF_TAG_MAKE},
                                       {EXIF_IFD_0, EXIF_TAG_MODEL},
                                       {EXIF_IFD_0, EXIF_TAG_X_RESOLUTION},
                                       {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
                                       {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME},
                                       {EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE)},
                                       {EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)}}) {
            QVERIFY2(text(kept.get(), ifd, tag) != "(none)", exif_tag_get_name(tag));
            QCOMPARE(text(kept.get(), ifd, tag), text(source.get(), ifd, tag));
        }
        QCOMPARE(text(kept.get(), EXIF_IFD_0, EXIF_TAG_MAKE), QStringLiteral("Lumora Test Camera"));
        // The thumbnail's bytes, at the end of the camera's block, are gone too.
        QVERIFY(!block.contains(
            QByteArray(reinterpret_cast<const char*>(source->data), qsizetype(source->size))));
        if (extension != "tif") QVERIFY(block.size() < app1.size() - 6 - source->size + 1);
    }

    // A PNG's pHYs and eXIf go on to a JPEG's JFIF density and APP1.
    void aPngsResolutionAndExifGoOn() {
        QImage picture = toImage(noise(40, 30, 5));
        picture.setDotsPerMeterX(qRound(240 / 0.0254));
        picture.setDotsPerMeterY(qRound(240 / 0.0254));
        const QString png = dir_.filePath("dense.png");
        QVERIFY(picture.save(png, "png"));
        const QString first = dir_.filePath("dense-with-exif.png");
        // Through lumora-fx once from a JPEG with EXIF, to get a PNG with eXIf and pHYs.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "jpeg", 95));  // Qt writes the JFIF density
        jpeg = withSegment(jpeg, 0xE1, cameraExif(EXIF_BYTE_ORDER_INTEL));
        const QString jpegIn = dir_.filePath("dense.jpg");
        QFile file(jpegIn);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(jpeg);
        file.close();
        QCOMPARE(lumoraFx({jpegIn, first}).exitCode, 0);
        const QString again = dir_.filePath("dense-again.jpg");
        QCOMPARE(lumoraFx({first, again}).exitCode, 0);
        QImageReader reader(again);
        const QImage written = reader.read();
        QCOMPARE(qRound(written.dotsPerMeterX() * 0.0254), 240);  // JFIF's density wins
        const Exif kept = parsed(exifOf(again));
        QVERIFY(kept);
        QCOMPARE(text(kept.get(), EXIF_IFD_0, EXIF_TAG_MODEL), QStringLiteral("LT-1"));
        QCOMPARE(orientation(kept.get()), 1);
        // A plain PNG's pHYs alone.
        const QString plain = dir_.filePath("dense-plain.bmp");
        QCOMPARE(lumoraFx({png, plain}).exitCode, 0);
        QCOMPARE(qRound(QImageReader(plain).read().dotsPerMeterX() * 0.0254), 240);
    }

    // Outputs that hold alpha keep the input's alpha channel unchanged (the effects change colour
    // only); BMP and JPEG lay the picture on white. Read back with Qt's readers.
    void transparencyIsKept_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("keepsAlpha");
        // clang-format off
        QTest::newRow("png to png")  << "translucent.png" << "png"  << true;
        QTest::newRow("png to tiff") << "translucent.png" << "tif"  << true;
        QTest::newRow("gif to png")  << "holes.gif"       << "png"  << true;
        QTest::newRow("png to webp") << "translucent.png" << "webp" << true;
        QTest::newRow("webp to png") << "translucent.webp" << "png" << true;
        QTest::newRow("webp to bmp") << "translucent.webp" << "bmp" << false;
        QTest::newRow("png to bmp")  << "translucent.png" << "bmp"  << false;
        QTest::newRow("gif to jpeg") << "holes.gif"       << "jpg"  << false;
        QTest::newRow("bmp to png")  << "translucent.bmp" << "png"  << true;
        QTest::newRow("bmp to tiff") << "translucent.bmp" << "tif"  << true;
        QTest::newRow("bmp to bmp")  << "translucent.bmp" << "bmp"  << false;
        // clang-format on
    }
    void transparencyIsKept() {
        QFETCH(QString, input);
        QFETCH(QString, extension);
        QFETCH(bool, keepsAlpha);
        QImage translucent(40, 30, QImage::Format_ARGB32);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                translucent.setPixel(x, y, qRgba(x * 6, y * 8, 200, (x * 37 + y * 11) % 256));
        QVERIFY(translucent.save(dir_.filePath("translucent.png")));
        QVERIFY(translucent.save(dir_.filePath("translucent.webp"), "webp", 100));
        writeBytes(dir_.filePath("translucent.bmp"), bmpWithAlpha(translucent));
        QImage indexed = toImage(noise(40, 30, 9)).convertToFormat(QImage::Format_Indexed8);
        for (int y = 10; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                indexed.setPixel(x, y, 7);  // colour 7 is the transparent one
        QFile gif(dir_.filePath("holes.gif"));
        QVERIFY(gif.open(QIODevice::WriteOnly | QIODevice::Truncate));
        gif.write(artwork::gif(indexed, true, 7));
        gif.close();
        const QStringList effects{"--circle", "50%,50%,30%", "--effect", "LitBlue", "--lossless"};
        const QString in = dir_.filePath(input);
        const QString out = dir_.filePath(
            "alpha-" + QString(QTest::currentDataTag()).replace(' ', '-') + "." + extension);
        const QString onWhite = dir_.filePath(
            "alpha-" + QString(QTest::currentDataTag()).replace(' ', '-') + "-reference.bmp");
        QCOMPARE(lumoraFx(effects + QStringList{in, out}).exitCode, 0);
        QCOMPARE(lumoraFx(effects + QStringList{in, onWhite}).exitCode, 0);
        const QImage written = QImage(out).convertToFormat(QImage::Format_ARGB32);
        const QImage reference = QImage(onWhite).convertToFormat(QImage::Format_ARGB32);
        const QImage source = input.endsWith(".bmp")
                                  ? translucent  // written by hand, an alpha mask in its header
                                  : QImage(in).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(written.size(), source.size());
        QCOMPARE(QImage(out).hasAlphaChannel(), keepsAlpha);
        int translucentPixels = 0;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                const QRgb got = written.pixel(x, y), from = source.pixel(x, y);
                if (!keepsAlpha) {
                    QCOMPARE(qAlpha(got), 255);
                    continue;
                }
                QCOMPARE(qAlpha(got), qAlpha(from));
                translucentPixels += qAlpha(from) < 255;
                // An opaque pixel has the colour the on-white path gives it.
                if (qAlpha(from) == 255) QCOMPARE(got, reference.pixel(x, y));
            }
        if (keepsAlpha) QVERIFY(translucentPixels > 100);
        if (!keepsAlpha && extension == "bmp") QCOMPARE(written, reference);
    }

    // WebP: lossless holds the very pixels, lossy is near them and smaller; the ICC profile and
    // the EXIF go into their chunks (read back with libwebp's demuxer); WebP input reads.
    void webp() {
        QImage smooth(120, 80, QImage::Format_RGB32);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                smooth.setPixel(x, y, qRgb(x * 2, y * 3, 128));
        const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(smooth.save(&buffer, "jpeg", 100));
        jpeg = withSegment(withoutJfif(jpeg), 0xE1, cameraExif(EXIF_BYTE_ORDER_INTEL));
        const QString in = dir_.filePath("for-webp.jpg");
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(withIccProfile(jpeg, icc));
        file.close();
        const QStringList effects{"--circle", "50%,50%,30%", "--effect", "LitGreen"};
        const QString reference = dir_.filePath("for-webp.bmp");
        const QString lossless = dir_.filePath("lossless.webp"),
                      lossy = dir_.filePath("lossy.webp");
        QCOMPARE(lumoraFx(effects + QStringList{in, reference}).exitCode, 0);
        QCOMPARE(lumoraFx(effects + QStringList{"--lossless", in, lossless}).exitCode, 0);
        QCOMPARE(lumoraFx(effects + QStringList{"--quality", "80", in, lossy}).exitCode, 0);
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(
            largestDifference(QImage(lossless).convertToFormat(QImage::Format_RGB32), expected), 0);
        QVERIFY(largestDifference(QImage(lossy).convertToFormat(QImage::Format_RGB32), expected) <=
                40);
        QVERIFY(readAll(lossy).size() < readAll(lossless).size());
        for (const QString& path : {lossless, lossy}) {
            const QByteArray bytes = readAll(path);
            const WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()),
                                size_t(bytes.size())};
            WebPDemuxer* demux = WebPDemux(&data);
            QVERIFY(demux);
            WebPChunkIterator chunk;
            QVERIFY(WebPDemuxGetChunk(demux, "ICCP", 1, &chunk));
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                qsizetype(chunk.chunk.size)),
                     icc);
            WebPDemuxReleaseChunkIterator(&chunk);
            QVERIFY(WebPDemuxGetChunk(demux, "EXIF", 1, &chunk));
            const Exif kept = parsed(QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                                qsizetype(chunk.chunk.size)));
            WebPDemuxReleaseChunkIterator(&chunk);
            WebPDemuxDelete(demux);
            QVERIFY(kept);
            QCOMPARE(text(kept.get(), EXIF_IFD_0, EXIF_TAG_MAKE),
                     QStringLiteral("Lumora Test Camera"));
            QCOMPARE(orientation(kept.get()), 1);
        }
        // WebP in, its profile and EXIF carried on.
        const QString back = dir_.filePath("from-webp.jpg");
        QCOMPARE(lumoraFx({lossless, back}).exitCode, 0);
        const LoadedImage again = loadImage(back);
        QCOMPARE(again.iccProfile, icc);
        QVERIFY(parsed(again.exif));
        QCOMPARE(text(parsed(again.exif).get(), EXIF_IFD_0, EXIF_TAG_MODEL),
                 QStringLiteral("LT-1"));
    }

    // Malformed blocks are dropped, never followed outside the block.
    void malformedExifIsDropped_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray("II*\0", 4);
        QTest::newRow("no TIFF") << QByteArray("JUNKJUNKJUNK");
        QTest::newRow("IFD past the end") << QByteArray("II*\0\xff\xff\0\0", 8);
        QTest::newRow("huge count") << QByteArray("II*\0\x08\0\0\0\xff\xff", 10);
    }
    void malformedExifIsDropped() {
        QFETCH(QByteArray, block);
        QCOMPARE(exifForOutput(block, QSize(10, 10)), QByteArray());
        QCOMPARE(exifResolution(block), QSizeF());
    }

    // EXIF larger than a JPEG's one segment cannot go into a JPEG: said, and nothing written;
    // a PNG keeps it.
    void exifTooLargeForAJpegIsSaid() {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(toImage(noise(16, 8, 3)).save(&buffer, "png"));
        // IFD0 with one entry: ImageDescription (0x010E), ASCII, 70000 bytes at offset 26.
        QByteArray tiff = QByteArray::fromHex(
            "49492a0008000000"
            "0100"
            "0e010200"
            "70110100"
            "1a000000"
            "00000000");
        tiff += QByteArray(69999, 'd') + QByteArray(1, '\0');
        png = withPngChunk(png, "eXIf", tiff);
        const QString input = dir_.filePath("described.png");
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(png);
        file.close();
        const QString jpeg = dir_.filePath("described.jpg");
        const FxRun refused = lumoraFx({input, jpeg});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("cannot keep its EXIF: 70026 bytes"),
                 qPrintable(refused.err));
        QVERIFY(!QFile::exists(jpeg));
        // The message names the way round, and it works: the JPEG without the EXIF.
        QVERIFY2(refused.err.contains("or leave it out with --strip"), qPrintable(refused.err));
        QCOMPARE(lumoraFx({"--strip", input, jpeg}).exitCode, 0);
        QVERIFY(loadImageOrPng(jpeg).exif.isEmpty());
        const QString kept = dir_.filePath("described-again.png");
        QCOMPARE(lumoraFx({input, kept}).exitCode, 0);
        QVERIFY(QFile(kept).size() > 70000);
    }
};
LUMORA_REGISTER_TEST(FxMetadataTest)

#include "test_fx_metadata.moc"
