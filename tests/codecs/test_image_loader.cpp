/*
 * Builds picture files in memory, writes them to a temporary directory, loads them back and checks
 * the pixels, the size or the error text. The helpers encode a Picture or patch header fields at
 * fixed offsets, and write() puts the bytes on disk and returns the path to load. Several tests
 * call noise() a second time for the expected picture, so it has to give the same pixels for the
 * same arguments. Error texts are compared whole or by their opening words, so rewording a message
 * in the loader breaks these tests.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <thread>

#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/images.h"
#include "support/test_main.h"
#include "system/file_read.h"
#include "system/native_path.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Encodes through Qt's own writer rather than the program's. Quality 100 keeps JPEG loss small,
// but the pixels are still not exact, so tests on JPEG files check sizes or loose colour limits.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

QByteArray encoded(const Picture& picture, const char* format) {
    return encoded(toImage(picture), format);
}

// Goes through a real file because saveNewBmp takes a path. The bytes are read before the local
// directory object is destroyed and removes the file.
QByteArray bmpBytes(const Picture& image) {
    QTemporaryDir dir;
    saveNewBmp(image, dir.filePath("x.bmp"));
    QFile f(dir.filePath("x.bmp"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(LUMORA_FIXTURES "/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// An 8-bit RLE BMP, 4 x 2: the bottom row index 1, the top row index 2.
QByteArray rle8Bmp() {
    // 256 entries of four bytes in the order blue, green, red, zero. Index 1 starts at byte 4 and
    // index 2 at byte 8, so 4 + 2 is the red of entry 1 and 8 + 0 the blue of entry 2.
    QByteArray palette(256 * 4, '\0');
    palette[4 + 2] = char(255);  // index 1: red
    palette[8 + 0] = char(255);  // index 2: blue
    // Pairs of count and value: 04 01 is four pixels of index 1, 00 00 ends the row, 04 02 is four
    // pixels of index 2, 00 00 ends that row and 00 01 ends the bitmap. Rows run from the bottom
    // up.
    const QByteArray data = QByteArray::fromHex("04010000040200000001");
    QByteArray out("BM");
    // The length is passed to append because many of these values hold zero bytes, which would end
    // a C string early.
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    // File size 14 + 40 + 1024 + 10 = 1088 bytes; the pixel data begins at 1078, after both
    // headers and the palette.
    put32(quint32(14 + 40 + palette.size() + data.size()));
    put32(0);
    put32(quint32(14 + 40 + palette.size()));
    put32(40);
    put32(4);
    put32(2);
    put16(1);
    put16(8);
    // Compression 1 is 8-bit run-length coding, which goes with the 8 bits per pixel written just
    // before.
    put32(1);
    put32(quint32(data.size()));
    put32(0);
    put32(0);
    put32(256);
    put32(0);
    return out + palette + data;
}

// Rewrites the frame size of a baseline JPEG's SOF0 header.
QByteArray withFrameSize(QByteArray jpeg, quint16 width, quint16 height) {
    // After the two marker bytes come a two-byte length and one byte of precision, so the height
    // lies at +5 and the width at +7, both big-endian. The file must contain an SOF0 marker, and
    // its first FF C0 must be that marker. The compressed data stays that of the small picture.
    const qsizetype sof = jpeg.indexOf(QByteArray::fromHex("ffc0"));
    char h[2], w[2];
    qToBigEndian(height, h);
    qToBigEndian(width, w);
    jpeg[sof + 5] = h[0];
    jpeg[sof + 6] = h[1];
    jpeg[sof + 7] = w[0];
    jpeg[sof + 8] = w[1];
    return jpeg;
}

}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds, and a
// slot without such a table once. All tests share dir_, so a file name used again replaces the
// earlier file.
class ImageLoaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The QFile is closed on return, so the bytes have left its buffer before the caller loads the
    // path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

  private slots:
    void decidesByContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");  // invalid: refused as another format
        const Picture picture = noise(7, 5);
        QTest::newRow("bmp") << "a.bmp" << bmpBytes(picture) << QSize(7, 5);
        QTest::newRow("jpeg") << "a.jpg" << encoded(picture, "jpeg") << QSize(7, 5);
        QTest::newRow("gif named .jpg") << "b.jpg" << fixture("two_frames.gif") << QSize(6, 4);
        QTest::newRow("jpeg named .BMP") << "c.BMP" << encoded(picture, "jpeg") << QSize(7, 5);
        // A default QSize is -1 x -1 and thus invalid, which decidesByContent reads as a refusal.
        // A PNG is refused even though its name ends in .bmp.
        QTest::newRow("png named .bmp") << "d.bmp" << encoded(picture, "png") << QSize();
        QTest::newRow("text") << "e.gif" << QByteArray("hello, world\n") << QSize();
        QTest::newRow("empty") << "f.jpg" << QByteArray() << QSize();
    }
    void decidesByContent() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const LoadedImage loaded = loadImage(write(name, bytes));
        if (!size.isValid()) {
            QVERIFY(!loaded.ok());
            QCOMPARE(loaded.error, QStringLiteral("not a BMP, JPEG or GIF picture"));
            return;
        }
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), size);
        QCOMPARE(loaded.image.format(), PixelFormat::Rgb32);
    }

    void bmpPixelsAreExact() {
        const Picture picture = noise(9, 4);
        const LoadedImage loaded = loadImage(write("exact.bmp", bmpBytes(picture)));
        QCOMPARE(loaded.image, picture);
    }

    void bmpVariantsDecodeAlike_data() {
        QTest::addColumn<QByteArray>("bytes");
        const Picture picture = noise(9, 4);
        QByteArray topDown = bmpBytes(picture);
        // Rows are padded to a multiple of four bytes: 9 x 3 = 27, and (27 + 3) / 4 * 4 = 28. The
        // 54 bytes skipped below are the two headers, 14 + 40.
        const int stride = (9 * 3 + 3) / 4 * 4;
        QByteArray rows = topDown.mid(54);
        QByteArray flipped;
        for (int y = 3; y >= 0; --y)
            flipped += rows.mid(y * stride, stride);
        // Offset 22 holds the height, and a negative one means the top row comes first. Copying
        // the stored rows from last to first matches that, so the picture itself stays the same.
        qToLittleEndian(qint32(-4), topDown.data() + 22);
        topDown = topDown.left(54) + flipped;
        QTest::newRow("top-down") << topDown;
        QByteArray qtBmp;  // 8-bit indexed, written by Qt, decoded by Qt
        {
            QBuffer buffer(&qtBmp);
            buffer.open(QIODevice::WriteOnly);
            toImage(picture).convertToFormat(QImage::Format_Indexed8).save(&buffer, "BMP");
        }
        QTest::newRow("indexed") << qtBmp;
        // Keeps the 24-bit file's headers and changes only the bit count at offset 28. Rows are 9
        // x 4 = 36 bytes, so they need no padding, and they go from the bottom up because the
        // height is still positive. The fourth byte of each pixel is 0x5A, which must not show in
        // the decoded picture.
        QByteArray thirtyTwo = QByteArray(bmpBytes(picture)).left(54);
        qToLittleEndian(quint16(32), thirtyTwo.data() + 28);
        for (int y = 3; y >= 0; --y)
            for (int x = 0; x < 9; ++x) {
                const QRgb p = picture.pixel(x, y);
                thirtyTwo += char(qBlue(p));
                thirtyTwo += char(qGreen(p));
                thirtyTwo += char(qRed(p));
                thirtyTwo += char(0x5A);
            }
        QTest::newRow("32 bits") << thirtyTwo;
    }
    void bmpVariantsDecodeAlike() {
        QFETCH(QByteArray, bytes);
        const LoadedImage loaded = loadImage(write("variant.bmp", bytes));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // Reducing the picture to a palette can change its colours, so the indexed row is compared
        // with a picture that went through the same conversion. The other rows must give back the
        // source exactly.
        const Picture expected =
            QString(QTest::currentDataTag()) == "indexed"
                ? toPicture(toImage(noise(9, 4)).convertToFormat(QImage::Format_Indexed8))
                : noise(9, 4);
        QCOMPARE(loaded.image, expected);
    }

    void animatedGifGivesItsFirstFrame() {
        const LoadedImage loaded = loadImage(write("anim.gif", fixture("two_frames.gif")));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.pixel(3, 2), qRgb(255, 0, 0));
    }

    void transparentPixelsLieOnWhite() {
        const LoadedImage loaded = loadImage(write("transparent.gif", fixture("transparent.gif")));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.pixel(2, 1), qRgb(255, 0, 0));
        QCOMPARE(loaded.image.pixel(0, 0), qRgb(255, 255, 255));
    }

    void exifOrientationIsApplied() {
        // Left half red, right half blue, so a turn the wrong way or a mirroring would put the
        // colours at the wrong ends.
        Picture picture = filled(4, 2, qRgb(255, 0, 0));
        for (int y = 0; y < 2; ++y)
            for (int x = 2; x < 4; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 255));
        const LoadedImage loaded =
            loadImage(write("turned.jpg", withOrientation6(encoded(picture, "jpeg"))));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), QSize(2, 4));
        // Turned clockwise, the left (red) half becomes the top.
        QVERIFY(qRed(loaded.image.pixel(0, 0)) > 200 && qBlue(loaded.image.pixel(0, 0)) < 60);
        QVERIFY(qBlue(loaded.image.pixel(1, 3)) > 200 && qRed(loaded.image.pixel(1, 3)) < 60);
    }

    void rleBmpLoads() {
        const LoadedImage loaded = loadImage(write("rle.bmp", rle8Bmp()));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // Blue at the top and red at the bottom: the row coded first in the file is the lower one.
        QCOMPARE(loaded.image.pixel(0, 0), qRgb(0, 0, 255));
        QCOMPARE(loaded.image.pixel(3, 1), qRgb(255, 0, 0));
    }

    void truncatedBmpIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // 40 x 3 = 120 bytes a row without padding, so the file has 54 + 3600 = 3654 bytes, and
        // half the pixels leaves 1854.
        const QByteArray full = bmpBytes(noise(40, 30));
        QTest::newRow("last row short") << full.left(full.size() - 10);
        QTest::newRow("half the pixels") << full.left(54 + (full.size() - 54) / 2);
        QTest::newRow("header only") << full.left(54);
        QTest::newRow("header cut") << full.left(20);
        const QByteArray rle = rle8Bmp();
        // Dropping six of the ten data bytes leaves 04 01 00 00: one complete row, but neither the
        // second row nor the end-of-bitmap code.
        QTest::newRow("rle cut after a row") << rle.left(rle.size() - 6);
    }
    void truncatedBmpIsRefused() {
        QFETCH(QByteArray, bytes);
        const LoadedImage loaded = loadImage(write("cut.bmp", bytes));
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.startsWith(QLatin1String("truncated")), qPrintable(loaded.error));
    }

    void oversizedHeadersAreRefusedBeforeDecoding() {
        QByteArray bmp = bmpBytes(noise(4, 4));
        // Width is at offset 18 and height at 22. The file still holds only 4 x 4 pixels, so a
        // loader that looked at the data first would call it truncated; the exact message shows
        // that the size is checked before.
        qToLittleEndian(qint32(20000), bmp.data() + 18);
        qToLittleEndian(qint32(20000), bmp.data() + 22);
        LoadedImage loaded = loadImage(write("huge.bmp", bmp));
        QCOMPARE(
            loaded.error,
            QStringLiteral(
                "too large: 20000 x 20000 pixels, more than the 100 megapixels the window holds"));
        // 12000 x 9000 is 108 megapixels, just over the limit.
        loaded = loadImage(
            write("huge.jpg", withFrameSize(encoded(noise(16, 16), "jpeg"), 12000, 9000)));
        QCOMPARE(
            loaded.error,
            QStringLiteral(
                "too large: 12000 x 9000 pixels, more than the 100 megapixels the window holds"));
    }

    void a48MegapixelPhotoIsNotTooLarge() {
        const QByteArray jpeg = withFrameSize(encoded(noise(16, 16), "jpeg"), 8000, 6000);
        const LoadedImage loaded = loadImage(write("big.jpg", jpeg));
        // The data covers only 16 x 16 pixels, so the loader may fill the rest or refuse the file
        // for another reason. Only a "too large" error is wrong here.
        QVERIFY2(!loaded.error.startsWith(QLatin1String("too large")), qPrintable(loaded.error));
        if (loaded.ok()) QCOMPARE(loaded.image.size(), QSize(8000, 6000));
    }

    void missingAndUnreadable() {
        QCOMPARE(loadImage(dir_.filePath("nothing-here.bmp")).error,
                 QStringLiteral("missing: no such file"));
        QCOMPARE(loadImage(dir_.path()).error, QStringLiteral("unreadable: it is a directory"));
    }

    // A FIFO named like a photo is refused at once, by every entry point (opening it for
    // reading would wait for a writer that never comes).
    void aFifoIsRefusedAtOnce() {
        const QString path = dir_.filePath("camera.jpg");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        const QString why = QStringLiteral("unreadable: a FIFO, not a regular file");
        QCOMPARE(loadImage(path).error, why);
        QCOMPARE(loadPreview(path, 160).error, why);
        QCOMPARE(loadImageOrPng(path).error, why);
        QFile::remove(path);
    }

    // A name that is not valid UTF-8 reaches the system byte for byte.
    void aNameThatIsNotUtf8Loads() {
        // Built as raw bytes and opened with the system call, since ordinary text conversion need
        // not keep FF FE intact. Only pathFromNative turns the name into the path to load.
        const QByteArray name = QFile::encodeName(dir_.path()) + "/\xff\xfe.bmp";
        const QByteArray bytes = bmpBytes(noise(5, 3));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        const LoadedImage loaded = loadImage(pathFromNative(name));
        ::unlink(name.constData());
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image, noise(5, 3));
    }

    // A photo cut short and written again while it loads, round after round: each load gives
    // a picture of the right size, or "truncated" or "changed", never a signal.
    void aBmpThatShrinksWhileItLoadsIsRefusedOrDecoded() {
        const QByteArray file = bmpBytes(noise(1500, 1000));
        const std::vector<char> bytes(file.begin(), file.end());
        const QString path = write("racing.bmp", file);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (qint64 round = 1; !done; ++round) {
                const qint64 size = qint64(bytes.size());
                // The cut lies between 100 and size - 1, so the 54 header bytes are never removed
                // and at least one byte is. The large step moves it about the file: with 4,500,054
                // bytes, round 1 cuts at 524,387 and round 9, after wrapping, at 218,729.
                const qint64 cut = 100 + (round * 524'287) % (size - 100);
                if (::ftruncate(fd, off_t(cut)) != 0) break;
                // Puts the missing tail back at the same offset, so the file is whole again at the
                // end of each completed round.
                if (::pwrite(fd, bytes.data() + cut, size_t(size - cut), off_t(cut)) != size - cut)
                    break;
            }
        });
        for (int round = 0; round < 200; ++round) {
            const LoadedImage loaded = loadImage(path);
            if (loaded.ok())
                QCOMPARE(loaded.image.size(), QSize(1500, 1000));
            else
                QVERIFY2(loaded.error.startsWith(QLatin1String("truncated")) ||
                             loaded.error == changedReason(),
                         qPrintable(loaded.error));
        }
        // The thread uses fd, bytes and done by reference, so it has to be stopped and joined
        // before the descriptor is closed and the locals go away.
        done = true;
        writer.join();
        ::close(fd);
    }

    // Damaged files of every format load or are refused, never crash, and load the same way twice
    // (no picture holds memory that no decoder wrote).
    void damagedFilesNeverCrash_data() {
        QTest::addColumn<QByteArray>("original");
        QTest::newRow("bmp") << bmpBytes(noise(13, 7));
        QTest::newRow("rle bmp") << rle8Bmp();
        QTest::newRow("jpeg") << encoded(noise(24, 16), "jpeg");
        QTest::newRow("gif") << fixture("two_frames.gif");
        QFile wide(QStringLiteral(LUMORA_REGRESSIONS "/gif/code-size-11-deferred-clear.gif"));
        QVERIFY(wide.open(QIODevice::ReadOnly));
        QTest::newRow("gif, code size 11, deferred clear") << wide.readAll();
    }
    void damagedFilesNeverCrash() {
        QFETCH(QByteArray, original);
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg=false"));
        // The fixed seed gives the same damage on each run, so a failing round can be repeated.
        // The originals must not be empty, because the positions below are drawn from 0 to size -
        // 1.
        QRandomGenerator random(42);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = original;
            const int flips = 1 + int(random.bounded(6));
            for (int i = 0; i < flips; ++i)
                bytes[int(random.bounded(quint32(bytes.size())))] = char(random.bounded(256));
            // One round in three is also cut to between 0 and size - 1 bytes, so an empty file can
            // occur.
            if (round % 3 == 0) bytes.truncate(int(random.bounded(quint32(bytes.size()))));
            const QString path = write("fuzz.bin", bytes);
            const LoadedImage first = loadImage(path);
            const LoadedImage second = loadImage(path);
            // Both loads read the same file, so a difference in outcome or pixels can only come
            // from the loading itself, for example from memory that was never filled.
            QCOMPARE(first.ok(), second.ok());
            if (first.ok()) {
                QVERIFY(!first.image.isNull());
                QCOMPARE(first.image, second.image);
            } else {
                QVERIFY(!first.error.isEmpty());
            }
        }
    }
};
LUMORA_REGISTER_TEST(ImageLoaderTest)

#include "test_image_loader.moc"
