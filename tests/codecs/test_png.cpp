// PNG in and out: the decoder against Qt's own reader over every kind of PNG Qt writes, the
// damaged files it must refuse, and the band-parallel writer read back by libpng.
#include <zlib.h>
#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>
#include <cstdio>
#include <functional>

#include "codecs/image_loader.h"
#include "codecs/png_decoder.h"
#include "codecs/png_writer.h"
#include "support/images.h"
#include "support/png_chunks.h"
#include "support/test_main.h"
#include "system/kernel_isa.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

QByteArray pngOf(const Picture& picture) {
    return pngOf(toImage(picture));
}

LoadedImage decoded(const QByteArray& bytes) {
    return decodePng(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// Qt's reading of a PNG, translucent pixels laid on white as the program does.
Picture qtOnWhite(const QByteArray& bytes) {
    QImage read = QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32);
    QImage out(read.size(), QImage::Format_RGB32);
    for (int y = 0; y < read.height(); ++y)
        for (int x = 0; x < read.width(); ++x) {
            const QRgb p = read.pixel(x, y);
            const int a = qAlpha(p);
            const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            out.setPixel(x, y, qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p))));
        }
    return toPicture(out);
}

// The file's chunks, rebuilt with one of them changed by edit (its CRC kept as it was).
QByteArray editChunk(QByteArray png, const char* type,
                     const std::function<void(QByteArray&)>& edit) {
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == type) {
            QByteArray data = png.mid(at + 8, length);
            edit(data);
            return png.left(at + 8) + data + png.mid(at + 8 + length);
        }
        at += 12 + length;
    }
    return png;
}

QByteArray written(const Picture& image, const QByteArray& icc = {}) {
    QByteArray bytes;
    // A pipe-less writer: the bytes go to a temporary file descriptor read back whole.
    FILE* file = std::tmpfile();
    {
        FileWriter out(fileno(file));
        if (!writePng(image, {.iccProfile = icc}, out) || !out.flush()) return {};
    }
    std::rewind(file);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return bytes;
}

}  // namespace

class PngTest : public QObject {
    Q_OBJECT
  private slots:
    void everyKindQtWritesReadsAsQtReadsIt_data() {
        QTest::addColumn<QImage>("image");
        QImage translucent(31, 17, QImage::Format_ARGB32);
        for (int y = 0; y < translucent.height(); ++y)
            for (int x = 0; x < translucent.width(); ++x)
                translucent.setPixel(x, y, qRgba(x * 8, y * 15, 200, (x * 37 + y * 11) % 256));
        QTest::newRow("rgb") << toImage(noise(37, 23));
        QTest::newRow("translucent") << translucent;
        QTest::newRow("16-bit rgba") << translucent.convertToFormat(QImage::Format_RGBA64);
        QTest::newRow("16-bit rgb") << toImage(noise(9, 5)).convertToFormat(QImage::Format_RGBX64);
        QTest::newRow("palette") << toImage(noise(20, 20)).convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("grey") << toImage(noise(13, 7)).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("grey 16")
            << toImage(noise(13, 7)).convertToFormat(QImage::Format_Grayscale16);
        QTest::newRow("1 bit") << toImage(noise(19, 3)).convertToFormat(QImage::Format_Mono);
        QTest::newRow("1x1") << toImage(filled(1, 1, qRgb(1, 2, 3)));
    }
    void everyKindQtWritesReadsAsQtReadsIt() {
        QFETCH(QImage, image);
        const QByteArray bytes = pngOf(image);
        const LoadedImage loaded = decoded(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.format(), PixelFormat::Rgb32);
        QCOMPARE(loaded.image, qtOnWhite(bytes));
    }

    void damagedFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = pngOf(noise(64, 64));
        QTest::newRow("truncated") << good.left(good.size() / 2) << "truncated";
        QTest::newRow("signature only") << good.left(8) << "truncated";
        QTest::newRow("bad IDAT checksum") << editChunk(good, "IDAT", [](QByteArray& d) {
            d[d.size() / 2] = char(~d[d.size() / 2]);
        }) << "damaged";
        QByteArray huge = editChunk(good, "IHDR", [](QByteArray& d) {
            qToBigEndian(quint32(20000), d.data());
            qToBigEndian(quint32(20000), d.data() + 4);
        });
        // A header that checks out: the refusal comes from the size, before any pixel memory.
        const qsizetype ihdr = huge.indexOf("IHDR");
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + ihdr), 17)),
                     huge.data() + ihdr + 17);
        QTest::newRow("too large") << huge << "too large: 20000 x 20000";
        QTest::newRow("zero width")
            << editChunk(good, "IHDR", [](QByteArray& d) { qToBigEndian(quint32(0), d.data()); })
            << "damaged";
    }
    void damagedFilesAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const LoadedImage loaded = decoded(bytes);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.startsWith(reason), qPrintable(loaded.error));
    }

    // The window's loader offers BMP, JPEG and GIF only; lumora-fx's takes PNG too.
    void onlyTheBatchLoaderTakesPng() {
        const QByteArray bytes = pngOf(noise(5, 5));
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        QCOMPARE(decodeImage(data, bytes.size()).error,
                 QStringLiteral("not a BMP, JPEG or GIF picture"));
        QVERIFY(decodeImage(data, bytes.size(), 0, nullptr, PngInput::Accepted).ok());
    }

    // A resolution beyond what pHYs can state (a TIFF may state any) is written as its most.
    void aResolutionIsHeldToThePhysChunksRange() {
        FileWriter out;
        QVERIFY(writePng(noise(4, 4), {.dotsPerInch = QSizeF(1.26e8, 300)}, out));
        const QByteArray bytes(out.bytes().data(), qsizetype(out.bytes().size()));
        const qsizetype at = bytes.indexOf("pHYs");
        QVERIFY(at > 0);
        QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + at + 4), 2147483647u);
        QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + at + 8),
                 quint32(qRound(300 / 0.0254)));
    }

    // Sizes around the band boundaries and the groups of bands; libpng reads them back exactly.
    void theWriterRoundTrips_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("one row") << QSize(3000, 1);
        QTest::newRow("one column") << QSize(1, 3000);
        QTest::newRow("a band and a row") << QSize(1000, 350);  // 3001-byte rows, 349 a band
        QTest::newRow("many groups") << QSize(2000, 6000);      // 36 bands: more than a group
    }
    void theWriterRoundTrips() {
        QFETCH(QSize, size);
        const Picture image = noise(size.width(), size.height(), 5);
        const QByteArray bytes = written(image);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(toPicture(QImage::fromData(bytes, "png").convertToFormat(QImage::Format_RGB32)),
                 image);
        QCOMPARE(decoded(bytes).image, image);
    }

    // The filter's vector builds (SSE2 four pixels at a time, AVX2 eight) against its one-pixel
    // rule: widths around the vector lengths, opaque and translucent, with flat runs and noise
    // (every predictor case); each build writes the same bytes, and libpng reads back the
    // picture exactly.
    void everyFilterBuildWritesTheSameFile_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("alpha");
        for (const int width : {1, 2, 4, 5, 8, 9, 10, 11, 12, 17, 33, 301})
            for (const bool alpha : {false, true})
                QTest::addRow("%d %s", width, alpha ? "rgba" : "rgb") << width << alpha;
    }
    void everyFilterBuildWritesTheSameFile() {
        QFETCH(int, width);
        QFETCH(bool, alpha);
        Picture image = noise(width, 7, quint32(width));
        if (alpha) {
            image.reinterpretAsFormat(PixelFormat::Argb32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < width; ++x)
                    image.setPixel(
                        x, y,
                        (image.pixel(x, y) & 0xFFFFFFu) | Rgb(1 + (x * 37 + y * 11) % 255) << 24);
        }
        for (int x = 0; x < width; ++x)  // a row of one colour, for runs
            image.setPixel(x, 3, rgbaOf(9, 200, 77, alpha ? 128 : 255));
        QByteArray reference;
        for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Avx2}) {
            forceKernelIsa(isa);
            const QByteArray bytes = written(image);
            forceKernelIsa(std::nullopt);
            QVERIFY(!bytes.isEmpty());
            if (reference.isEmpty()) reference = bytes;
            QCOMPARE(bytes, reference);
            const QImage read = QImage::fromData(bytes, "png");
            QCOMPARE(read.hasAlphaChannel(), alpha);
            QCOMPARE(toPicture(read.convertToFormat(alpha ? QImage::Format_ARGB32
                                                          : QImage::Format_RGB32)),
                     image);
        }
    }

    // A flat picture (a cut-out's white) comes to almost nothing, smooth gradients to a small
    // part of their size; the profile goes along.
    void theWriterCompressesAndKeepsTheProfile_data() {
        QTest::addColumn<QImage>("qimage");
        QTest::addColumn<int>("percentOfRaw");
        QImage smooth(600, 400, QImage::Format_RGB32);
        for (int y = 0; y < smooth.height(); ++y)
            for (int x = 0; x < smooth.width(); ++x)
                smooth.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        QTest::newRow("flat") << toImage(filled(600, 400, qRgb(255, 255, 255))) << 1;
        QTest::newRow("gradients") << smooth << 20;
    }
    void theWriterCompressesAndKeepsTheProfile() {
        QFETCH(QImage, qimage);
        const Picture image = toPicture(qimage);
        QFETCH(int, percentOfRaw);
        const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        const QByteArray bytes = written(image, icc);
        const qint64 raw = qint64(image.width()) * image.height() * 3;
        QVERIFY2(bytes.size() * 100 < raw * percentOfRaw,
                 qPrintable(QString::number(bytes.size())));
        const LoadedImage loaded = decoded(bytes);
        QCOMPARE(loaded.image, image);
        QCOMPARE(loaded.iccProfile, icc);
    }

    // A PNG whose EXIF says "turned a quarter clockwise" is turned upright as a JPEG is, its
    // alpha with it, so that its EXIF can be written out with orientation 1.
    void anExifOrientationTurnsThePixelsAndTheAlpha() {
        QImage picture(3, 2, QImage::Format_ARGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                picture.setPixel(x, y, qRgba(40 * x, 100 * y, 7, 50 + 60 * x + 20 * y));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "png"));
        // IFD0 with one entry: Orientation (0x0112), SHORT, 6.
        const QByteArray tiff = QByteArray::fromHex(
            "49492a0008000000"
            "0100"
            "12010300010000000600"
            "0000"
            "00000000");
        png = withPngChunk(png, "eXIf", tiff);
        const LoadedImage loaded =
            decodeImage(reinterpret_cast<const uchar*>(png.constData()), png.size(), 0, nullptr,
                        PngInput::Accepted, AlphaInput::Kept);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), QSize(2, 3));
        QCOMPARE(loaded.alpha.size(), QSize(2, 3));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const QPoint turned(1 - y, x);  // a quarter clockwise
                QCOMPARE(loaded.image.pixel(turned) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF);
                QCOMPARE(int(loaded.alpha.constScanLine(turned.y())[turned.x()]),
                         qAlpha(picture.pixel(x, y)));
            }
    }
};
LUMORA_REGISTER_TEST(PngTest)

#include "test_png.moc"
