// JPEGs with restart markers decoded in strips: the same pixels as libjpeg-turbo decoding the file
// in one piece, for every sampling, for intervals of one and of several MCU rows and for the
// writer's own strips; and every file the strips do not take (intervals that split a row,
// progressive, markers out of order, damage) left to the one-piece decode, which the loader
// then uses with the same result as before.
#include <QTest>

#include "codecs/jpeg_decoder.h"
#include "codecs/jpeg_parallel_decoder.h"
#include "codecs/jpeg_writer.h"
#include "support/images.h"
#include "support/jpeg_files.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

const uchar* bytes(const QByteArray& file) {
    return reinterpret_cast<const uchar*>(file.constData());
}

// The picture's decode in strips, or a null image when the strips do not take it.
Picture inStrips(const QByteArray& file, int width, int height, int threads = 4) {
    Picture picture(width, height, PixelFormat::Rgb32);
    return decodeJpegInStrips(bytes(file), file.size(), picture, nullptr, threads) ? picture
                                                                                   : Picture();
}

QByteArray photoLike(int width, int height, const JpegMaking& making) {
    Picture image = noise(width, height, 5);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb n = image.pixel(x, y);
            image.setPixel(x, y,
                           rgbOf((x + redOf(n) / 6) & 255, (y / 2 + greenOf(n) / 6) & 255,
                                 ((x ^ y) + blueOf(n) / 6) & 255));
        }
    return libjpegFile(image, making);
}

// The n-th restart marker's number changed.
QByteArray withMarkerRenumbered(QByteArray file, int n) {
    const qsizetype scan = file.indexOf("\xFF\xDA");
    // In coded data a literal ff is followed by 00, so ff d0 to ff d7 are restart markers. The
    // count starts at zero, and the file stays unchanged if it has no more than n of them.
    for (qsizetype at = scan + 2, seen = 0; at + 1 < file.size(); ++at)
        if (uchar(file[at]) == 0xFF && (uchar(file[at + 1]) & 0xF8) == 0xD0 && seen++ == n) {
            // Three further on, modulo 8: the sixth marker, d5, becomes d0.
            file[at + 1] = char(0xD0 + ((uchar(file[at + 1]) - 0xD0 + 3) % 8));
            break;
        }
    return file;
}

}  // namespace

class JpegStripDecodeTest : public QObject {
    Q_OBJECT

  private slots:
    void samePixels_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("taken");
        const auto row = [](const char* name, int w, int h, JpegMaking m, bool taken) {
            QTest::newRow(name) << photoLike(w, h, m) << w << h << taken;
        };
        row("4:2:0, an interval of one MCU row", 640, 480, {}, true);
        row("4:2:0, intervals of three rows", 640, 480, {2, 2, 3}, true);
        row("4:2:2", 640, 480, {2, 1, 1}, true);
        row("4:4:0", 640, 480, {1, 2, 1}, true);
        row("4:4:4, intervals of two rows", 640, 480, {1, 1, 2}, true);
        row("greyscale", 640, 480, {1, 1, 1, 0, true}, true);
        row("sides not multiples of the MCU, 4:2:0", 1001, 999, {2, 2, 2}, true);
        row("fewer intervals than threads", 320, 48, {2, 2, 1}, true);
        row("a last interval of one row", 300, 33, {2, 2, 1}, true);
        row("an interval that splits a row", 640, 480, {2, 2, 0, 7}, false);
        row("one interval for the whole picture", 640, 480, {2, 2, 30}, false);
        row("progressive with restart markers", 640, 480, {2, 2, 1, 0, false, true}, false);
        const QByteArray good = photoLike(640, 480, {2, 2, 1});
        QTest::newRow("a restart marker out of order")
            << withMarkerRenumbered(good, 5) << 640 << 480 << false;
        QByteArray damaged = good;
        for (qsizetype at = damaged.size() / 2; at < damaged.size() / 2 + 40; ++at)
            if (uchar(damaged[at]) != 0xFF && uchar(damaged[at - 1]) != 0xFF)
                damaged[at] = char(uchar(damaged[at]) ^ 0x5A);
        QTest::newRow("damaged data inside an interval") << damaged << 640 << 480 << false;
        for (const int quality : {85, 95}) {
            FileWriter out;
            QVERIFY(writeJpeg(noise(1000, 1500, 3), quality, {}, out));
            QTest::addRow("the writer's own strips at quality %d", quality)
                << QByteArray(out.bytes().data(), qsizetype(out.bytes().size())) << 1000 << 1500
                << true;
        }
    }
    void samePixels() {
        QFETCH(QByteArray, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, taken);
        QVERIFY(!file.isEmpty());
        const Picture whole = libjpegDecode(file);
        QVERIFY(!whole.isNull());
        const Picture strips = inStrips(file, width, height);
        QCOMPARE(!strips.isNull(), taken);
        if (taken) QVERIFY(strips == whole);
        // The loader gives the one-piece pixels whichever way it went.
        const LoadedImage loaded = decodeJpeg(bytes(file), file.size());
        if (loaded.error.isEmpty()) QVERIFY(loaded.image == whole);
    }

    void oneThreadOrCancelledLeavesItToTheWholeDecode() {
        const QByteArray file = photoLike(640, 480, {2, 2, 1});
        QVERIFY(!inStrips(file, 640, 480).isNull());
        QVERIFY(inStrips(file, 640, 480, 1).isNull());
        Picture picture(640, 480, PixelFormat::Rgb32);
        const std::atomic<bool> cancel{true};
        QVERIFY(!decodeJpegInStrips(bytes(file), file.size(), picture, &cancel, 4));
        const LoadedImage loaded = decodeJpeg(bytes(file), file.size(), 0, &cancel);
        QCOMPARE(loaded.error, QStringLiteral("cancelled"));
    }

    void pictureOfAnotherSizeRefused() {
        const QByteArray file = photoLike(640, 480, {2, 2, 1});
        // Both sizes still round up to 40 x 30 MCUs, so counting MCUs would not tell them from 640
        // x 480; the exact sides have to be compared.
        QVERIFY(inStrips(file, 640, 479).isNull());
        QVERIFY(inStrips(file, 639, 480).isNull());
    }
};
LUMORA_REGISTER_TEST(JpegStripDecodeTest)

#include "test_jpeg_parallel_decoder.moc"
