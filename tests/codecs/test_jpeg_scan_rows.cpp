// Baseline JPEGs without restart markers, their scan cut into MCU rows and decoded in strips: the
// pixels libjpeg-turbo gives decoding the file in one piece, for every sampling, grey, odd
// sizes, qualities 50 to 100, standard and optimised Huffman tables, any number of threads
// (parts of 16 KB to one part for the whole scan), at full size and at the thumbnail's scales;
// the loader's pixels the same with every EXIF orientation; the strip source's rows in any
// order. And every scan the cut must not
// take (data cut short, data past the last MCU, no end marker, a DNL marker, a row whose first
// DC value has no code) left to the one-piece decode, whose result the loader then gives.
#include <QTest>
#include <cmath>

#include "codecs/exif_orientation.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/jpeg_parallel_decoder.h"
#include "codecs/jpeg_scan_rows.h"
#include "support/hostile_files.h"
#include "support/images.h"
#include "support/jpeg_files.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

const uchar* bytes(const QByteArray& file) {
    return reinterpret_cast<const uchar*>(file.constData());
}

// A photo's mix of smooth areas and detail: gradients under noise of `grain` (0 for none).
Picture photoLike(int width, int height, int grain) {
    Picture image = noise(width, height, 11);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Rgb n = grain ? row[x] : 0;
            const int wave = int(60 * std::sin(x / 37.0) * std::cos(y / 23.0));
            row[x] = rgbOf(std::clamp(x * 255 / width + wave + redOf(n) % (grain + 1), 0, 255),
                           std::clamp(y * 255 / height - wave + greenOf(n) % (grain + 1), 0, 255),
                           std::clamp(128 + wave + blueOf(n) % (grain + 1), 0, 255));
        }
    }
    return image;
}

QByteArray jpeg(int width, int height, JpegMaking making, int grain = 40) {
    making.restartRows = 0;
    return libjpegFile(photoLike(width, height, grain), making);
}

// The decode in strips, or a null image when the file is not taken.
Picture inStrips(const QByteArray& file, int threads) {
    const Picture whole = libjpegDecode(file);
    Picture picture(whole.size(), PixelFormat::Rgb32);
    return decodeJpegInStrips(bytes(file), file.size(), picture, nullptr, threads) ? picture
                                                                                   : Picture();
}

// The scan's entropy-coded data: [begin, end) of the file.
std::pair<qsizetype, qsizetype> scanData(const QByteArray& file) {
    const qsizetype sos = file.indexOf("\xFF\xDA");
    const qsizetype begin = sos + 2 + (uchar(file[sos + 2]) << 8 | uchar(file[sos + 3]));
    return {begin, file.lastIndexOf("\xFF\xD9")};
}

// A grey vertical ramp with an optimised table: its DC differences are all small.
QByteArray verticalRamp() {
    Picture ramp(1024, 768, PixelFormat::Rgb32);
    for (int y = 0; y < ramp.height(); ++y)
        std::fill_n(reinterpret_cast<Rgb*>(ramp.scanLine(y)), ramp.width(),
                    rgbOf(y / 3, y / 3, y / 3));
    JpegMaking optimised{1, 1, 0, 0, true};
    optimised.optimize = true;
    return libjpegFile(ramp, optimised);
}

// The first DC table given one more code, of 16 bits, for category 15 (libjpeg writes a table
// a segment).
QByteArray withLongDcCode(QByteArray file) {
    const qsizetype dht = file.indexOf(QByteArray("\xFF\xC4", 2));
    if (dht < 0 || file[dht + 4] != 0) return {};
    const int length = uchar(file[dht + 2]) << 8 | uchar(file[dht + 3]);
    file[dht + 2] = char((length + 1) >> 8);
    file[dht + 3] = char((length + 1) & 0xFF);
    file[dht + 5 + 15] = char(file[dht + 5 + 15] + 1);
    file.insert(dht + 2 + length, char(15));
    return file;
}

}  // namespace

class JpegScanRowsTest : public QObject {
    Q_OBJECT

  private slots:
    void samePixelsAsTheWholeDecode_data() {
        QTest::addColumn<QByteArray>("file");
        struct Sampling {
            const char* name;
            int h, v;
            bool grey;
        };
        for (const Sampling& s : {Sampling{"4:4:4", 1, 1, false}, Sampling{"4:2:2", 2, 1, false},
                                  Sampling{"4:2:0", 2, 2, false}, Sampling{"4:4:0", 1, 2, false},
                                  Sampling{"grey", 1, 1, true}})
            for (const int quality : {50, 75, 90, 100})
                for (const bool optimize : {false, true}) {
                    JpegMaking making{s.h, s.v, 0, 0, s.grey};
                    making.quality = quality;
                    making.optimize = optimize;
                    QTest::addRow("%s, quality %d, %s tables", s.name, quality,
                                  optimize ? "optimised" : "standard")
                        << jpeg(1024, 768, making);
                }
        QTest::newRow("sides not multiples of the MCU, 4:2:0") << jpeg(1001, 999, {2, 2});
        QTest::newRow("sides not multiples of the MCU, 4:2:2") << jpeg(777, 555, {2, 1});
        QTest::newRow("narrow and tall, 4:2:0") << jpeg(37, 1500, {2, 2});
        QTest::newRow("wide and two MCU rows") << jpeg(3000, 17, {2, 2});
        QTest::newRow("grey, odd sides") << jpeg(1003, 601, {1, 1, 0, 0, true});
        QTest::newRow("smooth, few bits a block") << jpeg(1500, 1000, {2, 2}, 0);
        JpegMaking smoothOptimised{1, 1};
        smoothOptimised.optimize = true;
        smoothOptimised.quality = 60;
        QTest::newRow("smooth, optimised tables") << jpeg(1500, 1000, smoothOptimised, 0);
        QTest::newRow("noise at quality 100")
            << libjpegFile(noise(900, 700, 3), JpegMaking{1, 1, 0, 0, false, false, 100});
    }
    void samePixelsAsTheWholeDecode() {
        QFETCH(QByteArray, file);
        QVERIFY(!file.isEmpty());
        const Picture whole = libjpegDecode(file);
        QVERIFY(!whole.isNull());
        // From one part for the whole scan to parts of 16 KB.
        for (const std::size_t part : {std::size_t(0), std::size_t(16000)})
            for (const int threads : {2, 5, 16, 64}) {
                setScanPartBytes(part);
                const Picture strips = inStrips(file, threads);
                setScanPartBytes(0);
                const QString where =
                    QStringLiteral("%1 threads, parts of at least %2 bytes").arg(threads).arg(part);
                QVERIFY2(!strips.isNull(), qPrintable(where));
                QVERIFY2(strips == whole, qPrintable(where));
            }
    }

    // The thumbnail's decode at 1/2, 1/4 and 1/8: libjpeg's scaled pixels, rows cut or restart
    // intervals.
    void scaledAsLibjpegScales_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("denominator");
        for (const int d : {2, 4, 8}) {
            QTest::addRow("4:2:0, odd sides, 1/%d", d) << jpeg(1001, 999, {2, 2}) << d;
            QTest::addRow("4:2:2, 1/%d", d) << jpeg(1024, 768, {2, 1}) << d;
            QTest::addRow("4:4:0, 1/%d", d) << jpeg(777, 555, {1, 2}) << d;
            QTest::addRow("4:4:4, 1/%d", d) << jpeg(640, 480, {1, 1}) << d;
            QTest::addRow("grey, odd sides, 1/%d", d) << jpeg(1003, 601, {1, 1, 0, 0, true}) << d;
            QTest::addRow("4:2:0 restart intervals, 1/%d", d)
                << libjpegFile(photoLike(1001, 999, 40), JpegMaking{2, 2, 1}) << d;
        }
    }
    void scaledAsLibjpegScales() {
        QFETCH(QByteArray, file);
        QFETCH(int, denominator);
        const Picture whole = libjpegDecode(file, denominator);
        QVERIFY(!whole.isNull());
        Picture picture(whole.size(), PixelFormat::Rgb32);
        QVERIFY(decodeJpegInStrips(bytes(file), file.size(), picture, nullptr, 6, denominator));
        QVERIFY(picture == whole);
        // The loader's preview takes the same scale and pixels.
        const LoadedImage preview =
            decodeJpeg(bytes(file), file.size(), std::max(whole.width(), whole.height()));
        QVERIFY(preview.error.isEmpty());
        QVERIFY(preview.image == whole);
    }

    // Files the cut must leave to the one-piece decode: the loader then gives what it gave.
    void leftToTheWholeDecode_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = jpeg(1024, 768, {2, 2});
        const auto [begin, end] = scanData(good);
        QTest::newRow("data cut short, the end marker put back")
            << good.left(begin + (end - begin) / 2) + QByteArray("\xFF\xD9", 2);
        QTest::newRow("data cut a byte short") << good.left(end - 1) + QByteArray("\xFF\xD9", 2);
        QTest::newRow("no end marker") << good.left(end);
        QTest::newRow("bytes past the last MCU")
            << good.left(end) + QByteArray(50, '\x55') + QByteArray("\xFF\xD9", 2);
        QTest::newRow("a DNL marker after the scan")
            << good.left(end) + QByteArray("\xFF\xDC\x00\x04\x03\x00\xFF\xD9", 8);
        QTest::newRow("a marker inside the scan") << good.left(begin + 5000) +
                                                         QByteArray("\xFF\xFE\x00\x04zz", 6) +
                                                         good.mid(begin + 5000);
        QTest::newRow("one MCU row") << jpeg(2000, 16, {2, 2});
        QTest::newRow("progressive") << jpeg(1024, 768, {2, 2, 0, 0, false, true});
        // A vertical ramp: every difference small, every row's first DC value large, with no
        // code in an optimised table; the rows' table has one for it, unless the table's codes
        // already reach 16 bits (a code of 16 bits that the data never uses added to it).
        QTest::newRow("a row's first DC value with no code to be had")
            << withLongDcCode(verticalRamp());
    }
    void leftToTheWholeDecode() {
        QFETCH(QByteArray, file);
        QVERIFY(inStrips(file, 8).isNull());
        const Picture whole = libjpegDecode(file);
        const LoadedImage loaded = decodeJpeg(bytes(file), file.size());
        if (loaded.error.isEmpty()) QVERIFY(loaded.image == whole);
    }

    void rowsFirstDcValuesGivenCodes() {
        const QByteArray file = verticalRamp();
        QVERIFY(!inStrips(file, 8).isNull());
        QVERIFY(inStrips(file, 8) == libjpegDecode(file));
        QVERIFY(!libjpegDecode(withLongDcCode(file)).isNull());
    }

    // Damage anywhere in the scan: taken or not, never other pixels than the one-piece decode.
    void damagedDataNeverDecodesOtherwise() {
        const QByteArray good = jpeg(1024, 768, {2, 1});
        const auto [begin, end] = scanData(good);
        int taken = 0;
        for (int i = 0; i < 40; ++i) {
            QByteArray file = good;
            const qsizetype at = begin + (end - begin) * i / 40 + 17;
            if (uchar(file[at]) == 0xFF || uchar(file[at - 1]) == 0xFF) continue;
            file[at] = char(uchar(file[at]) ^ (1 << (i % 8)));
            if (uchar(file[at]) == 0xFF) continue;
            const Picture strips = inStrips(file, 6);
            if (strips.isNull()) continue;
            ++taken;
            QVERIFY2(strips == libjpegDecode(file), qPrintable(QString::number(at)));
        }
        // A flipped bit mostly leaves the codes decodable: the cut takes most of these.
        QVERIFY(taken > 0);
    }

    void everyOrientationAsTheWholeDecode_data() {
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("orientation %d", o) << o;
    }
    void everyOrientationAsTheWholeDecode() {
        QFETCH(int, orientation);
        const QByteArray plain = jpeg(801, 603, {2, 2});
        const QByteArray file = withExifOrientation(plain, orientation, 3, false);
        const LoadedImage loaded = decodeJpeg(bytes(file), file.size());
        QVERIFY(loaded.error.isEmpty());
        QVERIFY(loaded.image == orientUpright(libjpegDecode(plain), orientation));
    }

    // The strip source reads the rows in any order, bottom first as a BMP is written.
    void stripSourceInAnyOrder() {
        const QByteArray file = jpeg(1001, 777, {2, 2});
        const Picture whole = libjpegDecode(file);
        ByteBuffer buffer = ByteBuffer::allocate(file.size());
        QVERIFY(!buffer.isNull());
        std::memcpy(buffer.data(), file.constData(), size_t(file.size()));
        const std::unique_ptr<StripSource> source =
            openJpegStripSource(std::move(buffer), file.size());
        QVERIFY(source);
        QVERIFY(source->anyOrder());
        QVERIFY(source->begin());
        Picture picture(whole.size(), PixelFormat::Rgb32);
        for (int top = picture.height(); top > 0;) {
            const int rows = std::min(top, 100);
            top -= rows;
            Picture strip(picture.bits() + picture.bytesPerLine() * top, picture.width(), rows,
                          picture.bytesPerLine(), PixelFormat::Rgb32);
            QVERIFY(source->read(strip, top));
        }
        QVERIFY(source->finish());
        QVERIFY(picture == whole);
    }
};
LUMORA_REGISTER_TEST(JpegScanRowsTest)

#include "test_jpeg_scan_rows.moc"
