/*
 * Checks the program's artwork in the assets directory. The two GIFs are read as raw bytes for
 * what a decoder would hide, such as version, colour table and transparent index, and are then
 * decoded to check size and sample pixels. The icons are checked only as decoded images, the
 * theme's sizes against the 32-pixel window icon.
 */
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTest>

#include "support/test_main.h"

namespace {

// A file that cannot be opened gives an empty array, so callers check the signature first, which
// ends the test before any byte is indexed.
QByteArray asset(const char* name) {
    QFile f(QStringLiteral(LUMORA_ASSETS "/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

class ArtworkTest : public QObject {
    Q_OBJECT
  private slots:
    void splashIsA256ColourGif87aWithoutTransparency() {
        const QByteArray gif = asset("splash.gif");
        QVERIFY(gif.startsWith("GIF87a"));
        // GIF stores sizes low byte first: 447 is 0xBF, 0x01, that is 191 + 256.
        QCOMPARE(quint8(gif[6]) | quint8(gif[7]) << 8, 447);
        QCOMPARE(quint8(gif[8]) | quint8(gif[9]) << 8, 209);
        // The top bit says a global table is present; the low three bits, here 7, give 2^(7+1)
        // entries.
        QCOMPARE(quint8(gif[10]) & 0x87, 0x87);  // a global table of 256 entries
        QVERIFY(!gif.contains(
            QByteArray::fromHex("21f904")));  // no graphic control: nothing transparent
        const QImage image = QImage::fromData(gif);
        QCOMPARE(image.size(), QSize(447, 209));
        QVERIFY(!image.hasAlphaChannel());
        const QRgb middle = image.pixel(223, 30);  // the disc, above the letters
        QVERIFY(qBlue(middle) > 150 && qRed(middle) < qBlue(middle));
        QVERIFY(qBlue(image.pixel(5, 5)) < 140 && qRed(image.pixel(5, 5)) < 40);  // navy ground
    }

    void stampIsA20PixelGif89aWithIndex89Transparent() {
        const QByteArray gif = asset("stamp.gif");
        QVERIFY(gif.startsWith("GIF89a"));
        QCOMPARE(quint8(gif[10]) & 0x87, 0x87);
        // After these three bytes come the flags (+3), a two-byte delay (+4, +5) and the
        // transparent index (+6).
        const qsizetype control = gif.indexOf(QByteArray::fromHex("21f904"));
        QVERIFY(control > 0);
        QCOMPARE(quint8(gif[control + 3]) & 1, 1);  // a transparent index is given ...
        QCOMPARE(quint8(gif[control + 6]), 89);     // ... and it is 89
        // 0x2C starts an image block but can also occur within data, so this is only a lower
        // bound; the reader below counts the frames.
        QCOMPARE(gif.count(char(0x2C)) >= 1, true);
        QImageReader reader(QStringLiteral(LUMORA_ASSETS "/stamp.gif"));
        QCOMPARE(reader.imageCount(), 1);
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(20, 20));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);            // the surround is transparent
        QCOMPARE(qAlpha(image.pixel(10, 10)), 255);        // the ball is not
        QCOMPARE(image.pixel(6, 6), qRgb(255, 255, 255));  // its highlight
    }

    void iconIs32PixelsIn16Colours() {
        const QImage icon(QStringLiteral(LUMORA_ASSETS "/lumora.png"));
        QCOMPARE(icon.size(), QSize(32, 32));
        // colorCount() is 0 for an image without a palette, so the first half demands an indexed
        // one.
        QVERIFY(icon.colorCount() > 0 && icon.colorCount() <= 16);
    }

    // The desktop theme's icons: the window icon's picture, drawn at each size.
    void themeIconsAreTheWindowIconAtTheirSize_data() {
        QTest::addColumn<int>("size");
        for (const int size : {16, 24, 48, 64, 128, 256})
            QTest::addRow("%d", size) << size;
    }
    void themeIconsAreTheWindowIconAtTheirSize() {
        QFETCH(int, size);
        const QImage icon(QStringLiteral(LUMORA_ASSETS "/icons/lumora-%1.png").arg(size));
        QCOMPARE(icon.size(), QSize(size, size));
        // Scales and truncates: (12.5, 12.5) is pixel (6, 6) at size 16 and (100, 100) at 256.
        const auto at = [&](double x, double y) {  // in the 32-pixel icon's coordinates
            return icon.pixel(int(x * size / 32), int(y * size / 32));
        };
        const QImage small(QStringLiteral(LUMORA_ASSETS "/lumora.png"));
        // The mask drops alpha, so only the colours are compared.
        QCOMPARE(at(0, 0) & 0xFFFFFF, small.pixel(0, 0) & 0xFFFFFF);          // the navy ground
        QCOMPARE(at(20, 20) & 0xFFFFFF, small.pixel(20, 20) & 0xFFFFFF);      // the blue disc
        QCOMPARE(at(12.5, 12.5) & 0xFFFFFF, qRgb(255, 255, 255) & 0xFFFFFF);  // its highlight
        const QRgb ring = at(16, 5);
        QVERIFY2(qRed(ring) < 100 && qGreen(ring) > 150 && qBlue(ring) > 150,
                 qPrintable(QString::number(ring, 16)));
    }
};
LUMORA_REGISTER_TEST(ArtworkTest)

#include "test_artwork.moc"
