// Files made to hurt the readers, each once mishandled: what the loader does with every one.
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QtEndian>
#include <utility>

#include "codecs/avi_clip.h"
#include "codecs/image_loader.h"
#include "support/hostile_files.h"
#include "support/images.h"
#include "support/jpeg_files.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QString regression(const char* file) {
    return QStringLiteral(LUMORA_REGRESSIONS "/") + QLatin1String(file);
}

LoadedImage decode(const QByteArray& bytes) {
    return decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

QByteArray jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

QByteArray jpegOf(const Picture& picture) {
    return jpegOf(toImage(picture));
}

// Decoded twice, the same result: no pixel comes from memory nothing wrote.
void checkDeterministic(const QByteArray& bytes) {
    const LoadedImage first = decode(bytes);
    const LoadedImage second = decode(bytes);
    QCOMPARE(first.ok(), second.ok());
    QCOMPARE(first.image, second.image);
}

// Where a JPEG's entropy-coded data starts: after the last scan header.
qsizetype entropyStart(const QByteArray& jpeg) {
    const qsizetype sos = jpeg.lastIndexOf(QByteArray::fromHex("ffda"));
    return sos + 2 + (qsizetype(uchar(jpeg[sos + 2])) << 8 | uchar(jpeg[sos + 3]));
}

// count bytes of the entropy-coded data from at, each one bit flipped, none made or unmade a
// marker's first byte.
QByteArray withBitsFlipped(QByteArray jpeg, qsizetype at, int count) {
    for (qsizetype i = at; count > 0; ++i)
        if (uchar(jpeg[i]) != 0xFF && uchar(jpeg[i - 1]) != 0xFF && uchar(jpeg[i] ^ 0x10) != 0xFF) {
            jpeg[i] = char(uchar(jpeg[i]) ^ 0x10);
            --count;
        }
    return jpeg;
}

}  // namespace

class HostileFilesTest : public QObject {
    Q_OBJECT
  private slots:
    // The colour table ends where the pixels begin, whatever the header counts.
    void colourTablesStopAtThePixels() {
        const LoadedImage counted = decode(bmpTableShorterThanItsCount());
        QVERIFY2(counted.ok(), qPrintable(counted.error));
        const QList<QRgb> top = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                 qRgb(255, 255, 0)};
        for (int x = 0; x < 4; ++x) {
            QCOMPARE(counted.image.pixel(x, 0), top[x]);
            QCOMPARE(counted.image.pixel(x, 1), qRgb(0, 0, 0));  // beyond the table: black
        }
        checkDeterministic(bmpTableShorterThanItsCount());
        const LoadedImage os2 = decode(os2ShortTable());
        QVERIFY2(os2.ok(), qPrintable(os2.error));
        QCOMPARE(os2.image.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(os2.image.pixel(2, 0), qRgb(0, 0, 255));
        QCOMPARE(os2.image.pixel(0, 1), qRgb(0, 0, 0));
        checkDeterministic(os2ShortTable());
    }

    // A pixel offset that leaves out the whole colour table (bfOffBits 54 on an 8-bit picture)
    // once gave an all-black picture: the declared table is read and the pixels follow it, as
    // in the file that has the right offset. Where both cannot fit, the file is refused.
    void anOffsetThatLeavesOutTheTableStillFindsIt() {
        const LoadedImage right =
            loadImage(QStringLiteral(LUMORA_FIXTURES "/../bmpsuite/g/pal8.bmp"));
        QVERIFY2(right.ok(), qPrintable(right.error));
        const LoadedImage slipped =
            loadImage(regression("bmp/pal8-offset-leaves-out-the-table.bmp"));
        QVERIFY2(slipped.ok(), qPrintable(slipped.error));
        QCOMPARE(slipped.image, right.image);
        QCOMPARE(loadImage(regression("bmp/pal8-table-overlaps-the-pixels.bmp")).error,
                 QStringLiteral("damaged: the colour table overlaps the pixel data"));
    }

    // An alpha channel that is zero for every pixel is a channel the writer left unused: the
    // colours show. One translucent pixel makes it a real alpha channel, laid on white.
    void anAlphaChannelOfZerosIsNoTransparency() {
        const QList<QRgb> colours = {qRgb(255, 0, 0),     qRgb(0, 255, 0),    qRgb(0, 0, 255),
                                     qRgb(10, 20, 30),    qRgb(200, 100, 50), qRgb(0, 0, 0),
                                     qRgb(255, 255, 255), qRgb(128, 64, 32)};
        const LoadedImage opaque = loadImage(regression("bmp/alpha-zero-everywhere.bmp"));
        QVERIFY2(opaque.ok(), qPrintable(opaque.error));
        const LoadedImage translucent = loadImage(regression("bmp/alpha-zero-but-one.bmp"));
        QVERIFY2(translucent.ok(), qPrintable(translucent.error));
        for (int i = 0; i < colours.size(); ++i) {
            const int x = i % 4, y = 1 - i / 4;  // bottom row first
            QCOMPARE(opaque.image.pixel(x, y), colours[i]);
            QCOMPARE(translucent.image.pixel(x, y),
                     i == 0 ? qRgb(255, 127, 127) : qRgb(255, 255, 255));
        }
    }

    void wideAndNarrowChannelsAreScaledExactly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QRgb>>("pixels");
        const quint32 r10 = 0x3FF00000, g10 = 0x000FFC00, b10 = 0x000003FF;
        QTest::newRow("10-10-10") << bmpWideBitfields({r10, g10, b10},
                                                      {0x3FFFFFFF, 0, 512u << 20 | 511u << 10 | 1})
                                  << QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0),
                                                 qRgb(128, 127, 0)};
        const quint32 r11 = 0xFFE00000, g11 = 0x001FFC00, b11 = 0x000003FF;
        QTest::newRow("11-11-10") << bmpWideBitfields(
                                         {r11, g11, b11},
                                         {0xFFFFFFFF, 1024u << 21 | 1023u << 10 | 1023})
                                  << QList<QRgb>{qRgb(255, 255, 255), qRgb(128, 127, 255)};
        QTest::newRow("5-6-5 in a 56-byte header")
            << bmp56Header565() << QList<QRgb>{qRgb(255, 255, 255), qRgb(132, 130, 132)};
    }
    void wideAndNarrowChannelsAreScaledExactly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QRgb>, pixels);
        const LoadedImage loaded = decode(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        for (int x = 0; x < pixels.size(); ++x)
            QCOMPARE(loaded.image.pixel(x, 0), pixels[x]);
    }

    void aHugeGifScreenIsRefusedBeforeAnyPixelMemory() {
        const LoadedImage loaded = decode(gifHugeScreenTinyFrame());
        QCOMPARE(
            loaded.error,
            QStringLiteral(
                "too large: 16000 x 16000 pixels, more than the 100 megapixels the window holds"));
    }

    void aGifFrameSmallerThanItsScreenLiesOnWhite() {
        QImage frame(2, 2, QImage::Format_Indexed8);
        frame.setColorTable({qRgb(200, 10, 10), qRgb(10, 10, 200)});
        frame.setPixel(0, 0, 0);
        frame.setPixel(1, 0, 1);
        frame.setPixel(0, 1, 1);
        frame.setPixel(1, 1, 0);
        const QByteArray bytes = gifSmallFrameOwnTable(frame);
        const LoadedImage loaded = decode(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), QSize(6, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inFrame = x >= 2 && x < 4 && y >= 3 && y < 5;
                const QRgb expected = !inFrame              ? qRgb(255, 255, 255)
                                      : (x - 2 + y - 3) % 2 ? qRgb(10, 10, 200)
                                                            : qRgb(200, 10, 10);
                QCOMPARE(loaded.image.pixel(x, y), expected);
            }
        checkDeterministic(bytes);
    }

    // GIFs the usual readers show: LZW code size 11, a full code table that goes on without a
    // clear code, and no colour table at all (a grey ramp). The frame's indexes follow one
    // rule, and the colour table gives index i the colour (i, 7i, 255 - i).
    void unusualButValidGifsDecode_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("grey");
        QTest::newRow("code size 11") << "gif/code-size-11.gif" << false;
        QTest::newRow("code size 11, deferred clear")
            << "gif/code-size-11-deferred-clear.gif" << false;
        QTest::newRow("code size 8, deferred clear") << "gif/deferred-clear.gif" << false;
        QTest::newRow("no colour table") << "gif/no-colour-table.gif" << true;
    }
    void unusualButValidGifsDecode() {
        QFETCH(QString, file);
        QFETCH(bool, grey);
        const LoadedImage loaded = loadImage(regression(qPrintable(file)));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), QSize(100, 100));
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const int i = ((x * 31 + y * 17) ^ (x * y)) & 255;
                const QRgb expected = grey ? qRgb(i, i, i) : qRgb(i, (i * 7) & 255, 255 - i);
                if (loaded.image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
            }
    }

    // A screen of 0 x 1 (or 1 x 0) is a screen of no size, as 0 x 0 is: the frame gives the
    // picture its size (it was refused as "too large: 0 x 1 pixels").
    void aGifScreenWithAnEmptySideTakesTheFramesSize() {
        QImage indexed = toImage(noise(40, 30)).convertToFormat(QImage::Format_Indexed8);
        const QByteArray gif = artwork::gif(indexed, true);
        for (const auto& [width, height] : {std::pair{0, 1}, {1, 0}, {0, 0}}) {
            QByteArray patched = gif;
            qToLittleEndian<quint16>(quint16(width), patched.data() + 6);
            qToLittleEndian<quint16>(quint16(height), patched.data() + 8);
            const LoadedImage loaded = decode(patched);
            QVERIFY2(loaded.ok(), qPrintable(loaded.error));
            QCOMPARE(loaded.image.size(), QSize(40, 30));
        }
    }

    void aProgressiveJpegOfTooManyScansIsRefused() {
        const LoadedImage few = decode(jpegWithRepeatedScans(10));
        QVERIFY2(few.ok(), qPrintable(few.error));
        const LoadedImage many = decode(jpegWithRepeatedScans(2000));
        QCOMPARE(many.error, QStringLiteral("damaged: more than 500 scans"));
    }

    // Truncation is judged by the entropy-coded data: a file that lacks only its end marker
    // decodes exactly as the whole file does, baseline and progressive alike.
    void aJpegWithoutItsEndMarkerDecodesWhole_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("baseline") << "jpeg/no-end-marker.jpg";
        QTest::newRow("progressive") << "jpeg/progressive-no-end-marker.jpg";
    }
    void aJpegWithoutItsEndMarkerDecodesWhole() {
        QFETCH(QString, file);
        QFile kept(regression(qPrintable(file)));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray cut = kept.readAll();
        const LoadedImage whole = decode(cut + QByteArray::fromHex("ffd9"));
        QVERIFY2(whole.ok(), qPrintable(whole.error));
        const LoadedImage loaded = decode(cut);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image, whole.image);
        QCOMPARE(loaded.image.size(), QSize(320, 240));
    }

    // Scans that pass over a large picture many times are refused from the markers, before
    // the work (64 single-coefficient scans of 64 megapixels once took seconds), while the
    // same count of scans over a small picture costs little and decodes.
    void aJpegOfCostlyScansIsRefusedUpFront() {
        const LoadedImage costly = loadImage(regression("jpeg/64-scans-over-64-megapixels.jpg"));
        QCOMPARE(costly.error,
                 QStringLiteral("unsupported: its scans pass over the picture more than 24 times"));
        const LoadedImage few = decode(jpegWithRepeatedScans(60));
        QVERIFY2(few.ok(), qPrintable(few.error));
    }

    // The preview's decode stops when asked to, like the full picture's.
    void aPreviewDecodeCanBeCancelled() {
        const std::atomic<bool> cancel{true};
        const QString file = regression("jpeg/progressive-no-end-marker.jpg");
        QCOMPARE(loadPreview(file, 160, &cancel).error, QStringLiteral("cancelled"));
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray bytes = kept.readAll();
        QCOMPARE(decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 160,
                             &cancel)
                     .error,
                 QStringLiteral("cancelled"));
        QVERIFY(loadPreview(file, 160).ok());
    }

    // Entropy-coded data that libjpeg can only guess its way past (it warns and fills in what it
    // guesses) is damage, refused in libjpeg's own words; a baseline file of one piece and one
    // of restart intervals (which the library would resynchronise at the next marker).
    void corruptEntropyDataIsDamage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cause");  // what libjpeg says, in part
        const Picture picture = noise(320, 240);
        const QByteArray baseline = libjpegFile(picture, {2, 2, 0});
        const QByteArray restarts = libjpegFile(picture, {2, 2, 1});
        const qsizetype middle = (entropyStart(baseline) + baseline.size()) / 2;
        QTest::newRow("baseline, bits flipped") << withBitsFlipped(baseline, middle, 8) << "";
        QTest::newRow("baseline, bytes added before the end")
            << QByteArray(baseline).insert(baseline.size() - 2, QByteArray(24, 0x5A))
            << "extraneous bytes before marker 0xd9";
        // The second interval, found by its marker.
        const qsizetype rst0 =
            restarts.indexOf(QByteArray::fromHex("ffd0"), entropyStart(restarts));
        const qsizetype rst1 = restarts.indexOf(QByteArray::fromHex("ffd1"), rst0);
        QTest::newRow("restart intervals, bits flipped")
            << withBitsFlipped(restarts, rst0 + 2, 8) << "";
        QTest::newRow("restart intervals, one made longer")
            << QByteArray(restarts).insert(rst1, QByteArray(24, 0x5A))
            << "extraneous bytes before marker 0xd1";
        QTest::newRow("restart intervals, one made shorter")
            << QByteArray(restarts).remove(rst1 - 40, 40) << "premature end of data segment";
    }
    void corruptEntropyDataIsDamage() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cause);
        const LoadedImage loaded = decode(bytes);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.startsWith(QLatin1String("damaged: Corrupt JPEG data: ")) &&
                     loaded.error.contains(cause),
                 qPrintable(loaded.error));
    }

    void aTruncatedJpegOrGifIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = jpegOf(noise(64, 48));
        QTest::newRow("jpeg, half") << jpeg.left(jpeg.size() / 2);
        QTest::newRow("jpeg, no end marker") << jpeg.left(jpeg.size() - 2 - 40);
        QImage indexed = toImage(noise(40, 30)).convertToFormat(QImage::Format_Indexed8);
        const QByteArray gif = artwork::gif(indexed, true);
        QTest::newRow("gif, half") << gif.left(gif.size() / 2);
        QTest::newRow("gif, last block cut") << gif.left(gif.size() - 20);
    }
    void aTruncatedJpegOrGifIsRefused() {
        QFETCH(QByteArray, bytes);
        const LoadedImage loaded = decode(bytes);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.startsWith(QLatin1String("truncated")), qPrintable(loaded.error));
    }

    // Every orientation as SHORT, LONG and SLONG, in both byte orders, stands up as the system
    // reader stands up the SHORT one.
    void exifOrientationOfEveryType_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("bigEndian");
        for (int o = 1; o <= 8; ++o)
            for (int type : {3, 4, 9})
                for (bool big : {false, true})
                    QTest::addRow("%d, type %d, %s", o, type, big ? "MM" : "II")
                        << o << type << big;
    }
    void exifOrientationOfEveryType() {
        QFETCH(int, orientation);
        QFETCH(int, type);
        QFETCH(bool, bigEndian);
        QImage picture(6, 4, QImage::Format_RGB32);  // four quadrants of distinct colours
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                picture.setPixel(x, y,
                                 x < 3 ? (y < 2 ? qRgb(250, 0, 0) : qRgb(0, 250, 0))
                                       : (y < 2 ? qRgb(0, 0, 250) : qRgb(250, 250, 0)));
        const QByteArray plain = jpegOf(picture);
        QByteArray shortForm = withExifOrientation(plain, orientation, 3, false);
        QBuffer buffer(&shortForm);
        QImageReader reference(&buffer, "jpeg");
        reference.setAutoTransform(true);
        const QImage expected = reference.read().convertToFormat(QImage::Format_RGB32);
        const LoadedImage loaded = decode(withExifOrientation(plain, orientation, type, bigEndian));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), expected.size());
        // The same decoder would give the same pixels; compare the quadrants' colours.
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = loaded.image.pixel(x, y), b = expected.pixel(x, y);
                QVERIFY(std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
                        std::abs(qBlue(a) - qBlue(b)) < 40);
            }
    }

    // The same files, kept for the fuzzing targets, do the same from disk.
    void theRegressionFilesBehaveAsAsserted_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outcome");  // "ok", or the start of the reason
        // clang-format off
        const QList<std::pair<const char*, const char*>> rows = {
            {"bmp/table-shorter-than-its-count.bmp", "ok"}, {"bmp/os2-short-table.bmp", "ok"},
            {"bmp/bitfields-10-10-10.bmp", "ok"}, {"bmp/bitfields-11-11-10.bmp", "ok"},
            {"bmp/header-56-565.bmp", "ok"}, {"gif/huge-screen-tiny-frame.gif", "too large"},
            {"bmp/pal8-offset-leaves-out-the-table.bmp", "ok"},
            {"bmp/pal8-table-overlaps-the-pixels.bmp", "damaged: the colour table overlaps"},
            {"bmp/alpha-zero-everywhere.bmp", "ok"}, {"bmp/alpha-zero-but-one.bmp", "ok"},
            {"gif/small-frame-own-table.gif", "ok"}, {"gif/code-size-11.gif", "ok"},
            {"gif/code-size-11-deferred-clear.gif", "ok"}, {"gif/deferred-clear.gif", "ok"},
            {"gif/no-colour-table.gif", "ok"}, {"gif/code-size-11-cut-short.gif", "truncated"},
            {"jpeg/2000-scans.jpg", "damaged: more than"},
            {"jpeg/exif-long-mm-6.jpg", "ok"}, {"jpeg/exif-slong-ii-8.jpg", "ok"},
            {"jpeg/truncated.jpg", "truncated"},
            {"jpeg/no-end-marker.jpg", "ok"}, {"jpeg/progressive-no-end-marker.jpg", "ok"},
            {"jpeg/cut-at-10-percent-end-marker-put-back.jpg", "truncated"},
            {"jpeg/progressive-last-scan-cut-end-marker-put-back.jpg", "truncated"},
            {"jpeg/tiny-file-100-megapixel-frame.jpg", "truncated"},
            {"jpeg/64-scans-over-64-megapixels.jpg", "unsupported: its scans pass over"},
            // 1 KB files of five scans over 100 megapixels, found by the fuzzer: each scan's
            // data ends long before its last row, at the next scan's header, after bytes that
            // are no marker (corrupt data, met first).
            {"jpeg/sequential-scans-1-kb-100-megapixels-1.jpg",
             "damaged: Corrupt JPEG data: 4 extraneous bytes before marker 0xc4"},
            {"jpeg/sequential-scans-1-kb-100-megapixels-2.jpg",
             "damaged: Corrupt JPEG data: 1 extraneous bytes before marker 0xdb"},
            {"png/chunk-stating-2-gb.png", "truncated"},
            // Found by the fuzzer costing 12 s under the sanitizers (turning a large picture
            // upright pixel by pixel, now Qt's tiled quarter turn); its data is corrupt, which
            // refuses it before that.
            {"jpeg/arithmetic-progressive-576-bytes-67-megapixels-turned.jpg",
             "damaged: Corrupt JPEG data: 7 extraneous bytes before marker 0xca"},
            // Found by the streaming fuzzer: restart intervals that warn when decoded alone,
            // and whole.
            {"jpeg/restart-interval-with-warnings.jpg",
             "damaged: Corrupt JPEG data: premature end of data segment"},
            // Found by the streaming fuzzer: a second JFIF segment between the scans, with
            // another density, after bytes that are no marker.
            {"jpeg/second-jfif-between-scans.jpg",
             "damaged: Corrupt JPEG data: 8 extraneous bytes before marker 0xdd"},
            // Found by the TIFF fuzzer: a row of 48897 samples a pixel asked 3 GB.
            {"tiff/48897-samples-a-pixel.tif", "unsupported: 48897 samples a pixel"},
            // Found by the HEIF fuzzer: an empty AV1 item, on which dav1d keeps 40 bytes.
            {"heif/av1-data-dav1d-leaks-on.avif", "damaged: Decoder plugin generated an error"},
        };
        // clang-format on
        for (const auto& [file, outcome] : rows)
            QTest::newRow(file) << file << outcome;
    }
    void theRegressionFilesBehaveAsAsserted() {
        QFETCH(QString, file);
        QFETCH(QString, outcome);
        const QString path = QStringLiteral(LUMORA_REGRESSIONS "/") + file;
        const LoadedImage loaded = file.startsWith(QLatin1String("png/")) ||
                                           file.startsWith(QLatin1String("tiff/")) ||
                                           file.startsWith(QLatin1String("heif/"))
                                       ? loadImageOrPng(path)
                                       : loadImage(path);
        if (outcome == "ok") {
            QVERIFY2(loaded.ok(), qPrintable(loaded.error));
            if (file.contains("exif")) QCOMPARE(loaded.image.size(), QSize(4, 6));  // upright
        } else {
            QVERIFY2(loaded.error.startsWith(outcome), qPrintable(loaded.error));
        }
    }

    // Frames held decoded are bounded in all: a clip of many large frames (20 of 4 MB here;
    // 600 once needed 2.5 GB) fails as a whole.
    void aClipOfTooManyLargeFramesFailsWhole() {
        const AviClip clip = readAviClip(aviManyLargeFrames(20));
        QVERIFY(!clip.ok());
        QVERIFY(clip.frames.isEmpty());
        QCOMPARE(clip.error, QStringLiteral("too large: the frames need more than 64 MB"));
        QVERIFY(readAviClip(aviManyLargeFrames(3)).ok());
        QFile kept(QStringLiteral(LUMORA_REGRESSIONS "/avi/many-large-frames.avi"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(readAviClip(kept.readAll()).error, clip.error);
        // A clip of many run-length frames that the fuzzer found decoding for seconds before it
        // was refused: now refused from its chunks alone, with the same reason.
        QCOMPARE(loadAviClip(QStringLiteral(LUMORA_REGRESSIONS "/avi/rle-frames-beyond-64-mb.avi"))
                     .error,
                 clip.error);
    }
};
LUMORA_REGISTER_TEST(HostileFilesTest)

#include "test_hostile_files.moc"
