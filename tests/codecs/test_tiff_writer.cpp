// The TIFF writer, read back with libtiff (the structure, the tags, the EXIF directories, the
// pixels), libexif (the camera's EXIF as a whole), Qt's reader and Pillow (pixels, alpha,
// resolution).
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <QColorSpace>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>

#include "codecs/exif_block.h"
#include "codecs/tiff_writer.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/images.h"
#include "support/pillow.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Pictures made from noise go through writeTiff into memory, and the resulting bytes are saved
// under a temporary directory so that separate decoders can open them by path. What each decoder
// returns is held against samples(), or against the source picture itself where Qt reads it.
// Hand-built EXIF blocks test which camera entries are let through, and a device that refuses data
// tests the error path. Qt Test's checks return from the method on failure, so the libtiff handle
// sits in a smart pointer that closes it on those early exits too.
struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// A picture whose alpha runs through every value, fully transparent pixels keeping a colour.
Picture translucent(int width, int height) {
    Picture image = noise(width, height, 11);
    // The pixels stay as they are and only their format changes; the loop then replaces the top
    // byte of each, which had no meaning as alpha before.
    image.reinterpretAsFormat(PixelFormat::Argb32);
    for (int y = 0; y < height; ++y) {
        // The alpha is (7x + 3y) mod 256: 0 at the top left, and in a 33 by 17 picture the last
        // pixel gives 224 + 48 = 272, which wraps to 16. The low 24 bits are masked through
        // untouched, so colour survives under alpha 0.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = (row[x] & 0xFFFFFFu) | (quint32((x * 7 + y * 3) % 256) << 24);
    }
    return image;
}

// The picture's samples as the file should hold them: RGB or RGBA, top row first.
QByteArray samples(const Picture& image) {
    // The format alone decides between three and four bytes a pixel, with no padding at the end of
    // a row, so the result compares directly with joined scanlines or a raw dump.
    const bool alpha = image.format() == PixelFormat::Argb32;
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            bytes.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
            if (alpha) bytes.append(char(qAlpha(p)));
        }
    return bytes;
}

QByteArray written(const Picture& image, const QByteArray& icc, const QByteArray& exif,
                   QSizeF dpi) {
    FileWriter out;
    // A failed write comes back as an empty array, so callers check for emptiness before they read
    // anything from it.
    if (!writeTiff(image, out, {.iccProfile = icc, .exif = exif, .dotsPerInch = dpi})) return {};
    return QByteArray(out.bytes().data(), qsizetype(out.bytes().size()));
}

// A little-endian block: the header, IFD0 with the given entries (tag, type, count, value),
// then the data area.
QByteArray handmadeBlock(const QList<std::array<quint32, 4>>& entries, const QByteArray& data) {
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end. Its last four bytes place IFD0 at offset 8, directly after the header.
    QByteArray block("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](quint32 v) {
        char b[2];
        qToLittleEndian(quint16(v), b);
        block.append(b, 2);
    };
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        block.append(b, 4);
    };
    u16(quint32(entries.size()));
    // Each entry takes 12 bytes, so the data area starts at 8 + 2 + 12n + 4: at 26 for one entry,
    // at 50 for three. Offsets in the test rows are worked out from this. A short value written as
    // 32 bits still reads correctly, since little-endian order puts its low bytes first.
    for (const auto& [tag, type, count, value] : entries) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
    // No further IFD follows.
    u32(0);
    return block + data;
}

}  // namespace

// The directory lives as long as the test object, and every row names its file after its data tag,
// so tags need to stay distinct.
class TiffWriterTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        TIFFSetWarningHandler(nullptr);  // libtiff's notes on the camera's private tags
    }

    // Every kind of output, read back by libtiff, Qt and Pillow: the samples exactly, the alpha
    // unassociated, the resolution, the profile, and with EXIF the camera's tags in the file's
    // own IFD0, Exif and GPS directories, in the EXIF's byte order.
    void readsBackEverywhere_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<int>("exifOrder");  // -1: no EXIF
        QTest::addColumn<bool>("icc");
        QTest::addColumn<QSizeF>("dpi");
        // libexif numbers its byte orders from 0 (Motorola), so "no EXIF" has to be negative and
        // the checks ask for exifOrder >= 0, not for non-zero.
        const int none = -1, intel = EXIF_BYTE_ORDER_INTEL, motorola = EXIF_BYTE_ORDER_MOTOROLA;
        // clang-format off
        QTest::newRow("rgb")                 << QSize(40, 30)   << false << none     << false << QSizeF();
        QTest::newRow("rgba")                << QSize(40, 30)   << true  << none     << false << QSizeF(72, 72);
        QTest::newRow("one pixel")           << QSize(1, 1)     << false << none     << false << QSizeF(300, 300);
        QTest::newRow("exif, Intel")         << QSize(40, 30)   << false << intel    << false << QSizeF(300, 300);
        QTest::newRow("exif, Motorola")      << QSize(40, 30)   << false << motorola << false << QSizeF(300, 300);
        QTest::newRow("rgba, exif, Motorola")<< QSize(33, 17)   << true  << motorola << true  << QSizeF(300, 300);
        // The two axes differ so that swapping them would show.
        QTest::newRow("profile")             << QSize(40, 30)   << false << none     << true  << QSizeF(200, 100);
        // 118.11 dots per centimetre make 299.9994 dpi, a resolution that is not a whole number.
        QTest::newRow("a centimetre's dpi")  << QSize(40, 30)   << false << none     << false << QSizeF(118.11 * 2.54, 118.11 * 2.54);
        // 700 x 400 x 4 is 1,120,000 bytes, well over the 64 KB above which more than one strip is
        // expected; the 40 by 30 rows need only a few kilobytes.
        QTest::newRow("strips, pool")        << QSize(700, 400) << true  << intel    << true  << QSizeF(300, 300);
        QTest::newRow("strips, rgb")         << QSize(1500, 90) << false << none     << false << QSizeF();
        // clang-format on
    }
    void readsBackEverywhere() {
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        QFETCH(int, exifOrder);
        QFETCH(bool, icc);
        QFETCH(QSizeF, dpi);
        const Picture image = alpha ? translucent(size.width(), size.height())
                                    : noise(size.width(), size.height(), 5);
        const QByteArray profile = icc ? QColorSpace(QColorSpace::DisplayP3).iccProfile() : "";
        QByteArray exif;
        if (exifOrder >= 0) {
            const QByteArray app1 = cameraExif(ExifByteOrder(exifOrder));
            exif = exifForOutput(
                exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()), size);
            // Without this an EXIF row could go on with no EXIF at all, and fail later in a less
            // obvious place.
            QVERIFY(!exif.isEmpty());
        }
        const QByteArray file = written(image, profile, exif, dpi);
        QVERIFY(!file.isEmpty());
        const QString path = dir_.filePath(QString(QTest::currentDataTag()) + ".tif");
        writeBytes(path, file);

        // libtiff: the structure.
        Tiff tiff(TIFFOpen(path.toLocal8Bit().constData(), "r"));
        QVERIFY(tiff);
        // With no EXIF the file is expected to be little-endian, as -1 does not equal the Motorola
        // value.
        QCOMPARE(bool(TIFFIsBigEndian(tiff.get())), exifOrder == EXIF_BYTE_ORDER_MOTOROLA);
        // TIFFGetField takes its destinations as unchecked variadic arguments, so each variable
        // must have exactly the type libtiff stores for that tag: a wider or narrower one would be
        // filled wrongly without a compile error.
        quint32 width = 0, height = 0;
        quint16 bits = 0, channels = 0, compression = 0, photometric = 0, planar = 0, unit = 0,
                orientation = 0;
        float xres = 0, yres = 0;
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width));
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height));
        QCOMPARE(QSize(int(width), int(height)), size);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits));
        QCOMPARE(bits, 8);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &channels));
        QCOMPARE(channels, alpha ? 4 : 3);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression));
        QCOMPARE(compression, COMPRESSION_NONE);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric));
        QCOMPARE(photometric, PHOTOMETRIC_RGB);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_PLANARCONFIG, &planar));
        QCOMPARE(planar, PLANARCONFIG_CONTIG);
        QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation));
        QCOMPARE(orientation, ORIENTATION_TOPLEFT);
        quint16 extraCount = 0;
        quint16* extra = nullptr;
        // The tag may be reported with a count of zero, so presence counts only together with at
        // least one extra sample. The array belongs to libtiff and is not freed here.
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) &&
                     extraCount > 0,
                 alpha);
        if (alpha) {
            QCOMPARE(extraCount, 1);
            QCOMPARE(extra[0], EXTRASAMPLE_UNASSALPHA);
        }
        // A resolution only where one was given: none is made up.
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xres)), !dpi.isEmpty());
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yres)), !dpi.isEmpty());
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit)), !dpi.isEmpty());
        if (!dpi.isEmpty()) {
            QCOMPARE(unit, RESUNIT_INCH);
            // The file stores a rational and libtiff returns a float, hence a tolerance instead of
            // equality.
            QVERIFY2(std::abs(xres - dpi.width()) < 1e-3, qPrintable(QString::number(xres)));
            QVERIFY2(std::abs(yres - dpi.height()) < 1e-3, qPrintable(QString::number(yres)));
        }
        quint32 iccSize = 0;
        void* iccData = nullptr;
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &iccData)), icc);
        if (icc) QCOMPARE(QByteArray(static_cast<const char*>(iccData), int(iccSize)), profile);
        if (size.height() * size.width() * channels > (64 << 10))
            QVERIFY(TIFFNumberOfStrips(tiff.get()) > 1);
        QByteArray read;
        // At 8 bits a sample in contiguous layout a scanline is width times channels bytes, 132
        // for the 33-pixel RGBA row, so the rows can be joined without trimming.
        QByteArray row(int(TIFFScanlineSize(tiff.get())), '\0');
        for (quint32 y = 0; y < height; ++y) {
            QCOMPARE(TIFFReadScanline(tiff.get(), row.data(), y), 1);
            read += row;
        }
        QVERIFY(read == samples(image));

        // libtiff: the camera's tags in the picture's IFD0, its Exif and GPS directories.
        char* make = nullptr;
        QCOMPARE(bool(TIFFGetField(tiff.get(), TIFFTAG_MAKE, &make)), exifOrder >= 0);
        if (exifOrder >= 0) {
            QCOMPARE(QString(make), QStringLiteral("Lumora Test Camera"));
            char* text = nullptr;
            QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_MODEL, &text));
            QCOMPARE(QString(text), QStringLiteral("LT-1"));
            QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_DATETIME, &text));
            QCOMPARE(QString(text), QStringLiteral("2026:12:20 10:11:12"));
            QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_ARTIST, &text));
            QCOMPARE(QString(text), QStringLiteral("A. Photographer"));
            // Both offsets are fetched while IFD0 is still the current directory.
            // TIFFReadEXIFDirectory and TIFFReadGPSDirectory each replace it, after which the IFD0
            // tags can no longer be asked for.
            toff_t exifAt = 0, gpsAt = 0;
            QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifAt));
            QVERIFY(TIFFGetField(tiff.get(), TIFFTAG_GPSIFD, &gpsAt));
            QVERIFY(TIFFReadEXIFDirectory(tiff.get(), exifAt));
            QVERIFY(TIFFGetField(tiff.get(), EXIFTAG_DATETIMEORIGINAL, &text));
            QCOMPARE(QString(text), QStringLiteral("2026:12:20 10:11:12"));
            float exposure = 0;
            QVERIFY(TIFFGetField(tiff.get(), EXIFTAG_EXPOSURETIME, &exposure));
            QVERIFY2(std::abs(exposure - 1.0 / 250) < 1e-6, qPrintable(QString::number(exposure)));
            QVERIFY(TIFFReadGPSDirectory(tiff.get(), gpsAt));
            QVERIFY(TIFFGetField(tiff.get(), GPSTAG_LATITUDEREF, &text));
            QCOMPARE(QString(text), QStringLiteral("N"));

            // The block heads the file at its own offsets, but for the first IFD's.
            QCOMPARE(file.left(4), exif.left(4));
            QVERIFY(file.mid(8, exif.size() - 8) == exif.mid(8));
            // libexif over the whole file: the maker note's bytes, orientation 1, no thumbnail.
            const Exif kept = parsed(file);
            QVERIFY(kept);
            // The namespace is spelled out because the local variables orientation and text hide
            // the helper functions of the same names.
            QCOMPARE(lumora::testing::orientation(kept.get()), 1);
            QCOMPARE(kept->size, 0u);
            // The entry is borrowed from the parsed data and needs no release of its own.
            ExifEntry* note = exif_content_get_entry(kept->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE);
            QVERIFY(note);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(note->data), int(note->size)),
                     kCameraMakerNote);
            QCOMPARE(
                lumora::testing::text(kept.get(), EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE)),
                QStringLiteral("35, 41, 22.00"));
        }
        // The handle is closed before other readers open the same path; strings and arrays
        // obtained from it are invalid from here on.
        tiff.reset();

        // Qt's reader: the pixels, the alpha, the resolution.
        const QImage qt(path);
        QVERIFY(!qt.isNull());
        QCOMPARE(qt.hasAlphaChannel(), alpha);
        // Qt's reader premultiplies: compared so, the alpha exactly, colours within its rounding.
        const QImage expected = toImage(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = qt.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(got.size(), expected.size());
        const auto near = [](QRgb a, QRgb b) {
            return qAlpha(a) == qAlpha(b) && std::abs(qRed(a) - qRed(b)) <= 1 &&
                   std::abs(qGreen(a) - qGreen(b)) <= 1 && std::abs(qBlue(a) - qBlue(b)) <= 1;
        };
        // A difference of one is accepted only for pictures with alpha; opaque ones lose nothing
        // to premultiplication and must match exactly. The first mismatch ends the test with its
        // position and both values.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (!near(got.pixel(x, y), expected.pixel(x, y)) ||
                    (!alpha && got.pixel(x, y) != expected.pixel(x, y)))
                    QFAIL(qPrintable(QStringLiteral("Qt reads %1 at %2,%3, not %4")
                                         .arg(got.pixel(x, y), 8, 16)
                                         .arg(x)
                                         .arg(y)
                                         .arg(expected.pixel(x, y), 8, 16)));
        if (!dpi.isEmpty()) {
            // Qt keeps whole dots per metre: 72 dpi is 2834.6 and becomes 2835, 300 dpi becomes
            // 11811.
            QCOMPARE(qt.dotsPerMeterX(), qRound(dpi.width() / 0.0254));
            QCOMPARE(qt.dotsPerMeterY(), qRound(dpi.height() / 0.0254));
        }

        // Pillow: mode, size, resolution, the samples exactly.
        const QString python = pythonWithPillow();
        // The skip comes last so that the libtiff and Qt checks have already run on machines
        // without Pillow.
        if (python.isEmpty()) QSKIP("no Python with Pillow");
        QProcess pillow;
        // One line of text is followed by the raw pixels on the same stream. The flush between
        // them matters: print goes through a text buffer, and the bytes written directly beneath
        // it could otherwise arrive first. The path is an argument of its own, so spaces and
        // apostrophes in the row names need no quoting.
        pillow.start(python, {"-c",
                              "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "d = im.info.get('dpi', (0, 0)); "
                              "print(im.mode, im.size[0], im.size[1], float(d[0]), float(d[1])); "
                              "sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())",
                              path});
        QVERIFY(pillow.waitForFinished(60000));
        QCOMPARE(pillow.exitCode(), 0);
        const QByteArray output = pillow.readAllStandardOutput();
        // Pixel data may contain the newline byte as well, so only the first one ends the text
        // line.
        const qsizetype newline = output.indexOf('\n');
        const QList<QByteArray> fields = output.left(newline).split(' ');
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[0], QByteArray(alpha ? "RGBA" : "RGB"));
        QCOMPARE(QSize(fields[1].toInt(), fields[2].toInt()), size);
        if (!dpi.isEmpty()) {
            QVERIFY2(std::abs(fields[3].toDouble() - dpi.width()) < 1e-3, fields[3].constData());
            QVERIFY2(std::abs(fields[4].toDouble() - dpi.height()) < 1e-3, fields[4].constData());
        }
        QVERIFY(output.mid(newline + 1) == samples(image));
    }

    // The camera's IFD0 entries go into the picture's IFD0 only where their values (or the
    // IFD they point at) lie inside the block; the pixel tags are the picture's own.
    void cameraEntriesStayInsideTheBlock_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QList<int>>("kept");
        const QByteArray make("Maker\0", 6);  // at 26: 8 + 2 + 12 + 4
        // clang-format off
        QTest::newRow("make inside")      << handmadeBlock({{0x010F, 2, 6, 26}}, make)       << QList<int>{0x010F};
        QTest::newRow("make outside")     << handmadeBlock({{0x010F, 2, 6, 4000}}, make)     << QList<int>{};
        // The block is 32 bytes long, and seven bytes from 26 would end at 33, one too far.
        QTest::newRow("make past the end")<< handmadeBlock({{0x010F, 2, 7, 26}}, make)       << QList<int>{};
        // Four bytes fit in the entry's value field, so the number is the text itself, "AAA" and
        // its terminator, and not an offset to check.
        QTest::newRow("make in line")     << handmadeBlock({{0x010F, 2, 4, 0x00414141}}, {}) << QList<int>{0x010F};
        QTest::newRow("an unknown type")  << handmadeBlock({{0x010F, 99, 1, 0}}, {})         << QList<int>{};
        // Six zero bytes form an empty IFD: a count of 0 and no next one.
        QTest::newRow("exif ifd inside")  << handmadeBlock({{0x8769, 4, 1, 26}}, QByteArray(6, '\0')) << QList<int>{0x8769};
        QTest::newRow("exif ifd as IFD")  << handmadeBlock({{0x8769, 13, 1, 26}}, QByteArray(6, '\0')) << QList<int>{0x8769};
        QTest::newRow("exif ifd outside") << handmadeBlock({{0x8769, 4, 1, 9000}}, {})      << QList<int>{};
        // Offset 2 is inside the block but within its 8-byte header, where no IFD can begin.
        QTest::newRow("exif ifd in the header") << handmadeBlock({{0x8769, 4, 1, 2}}, {})   << QList<int>{};
        // Two values would fit, as 26 + 8 is exactly the block's length of 34; the entry is
        // refused because a directory pointer has a single value.
        QTest::newRow("gps, two values")  << handmadeBlock({{0x8825, 4, 2, 26}}, QByteArray(8, '\0')) << QList<int>{};
        QTest::newRow("pixel tags are not the camera's")
            << handmadeBlock({{0x0100, 4, 1, 640}, {0x0111, 4, 1, 26}, {0x0112, 3, 1, 6}}, QByteArray(8, '\0'))
            << QList<int>{};
        QTest::newRow("not a block")      << QByteArray("JUNKJUNKJUNK")                     << QList<int>{};
        // clang-format on
    }
    void cameraEntriesStayInsideTheBlock() {
        QFETCH(QByteArray, block);
        QFETCH(QList<int>, kept);
        const QByteArray entries = exifCameraEntries(block);
        QCOMPARE(entries.size() % 12, 0);
        QList<int> tags;
        for (qsizetype at = 0; at < entries.size(); at += 12) {
            // Reading little-endian is enough, since every block here that yields entries is built
            // that way.
            tags << qFromLittleEndian<quint16>(entries.constData() + at);
            // Copied as they are.
            QVERIFY(block.contains(entries.mid(at, 12)));
        }
        QCOMPARE(tags, kept);
        // And the writer takes the block with whatever is left.
        if (block.startsWith("II")) {
            const QByteArray file = written(noise(4, 3), {}, block, {});
            const QString path = dir_.filePath(QString(QTest::currentDataTag()) + ".tif");
            writeBytes(path, file);
            const QImage read(path);
            // noise() called again with the same arguments gives the same picture. A failed write
            // would leave an empty file and a null image, which fails here as well.
            QCOMPARE(toPicture(read.convertToFormat(QImage::Format_RGB32)), noise(4, 3));
        }
    }

    // A write that fails part-way is said, not passed over.
    void aFailedWriteIsSaid() {
        // Linux's /dev/full accepts being opened but answers every write with ENOSPC, the error
        // expected from the writer below.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0) QSKIP("no /dev/full");
        FileWriter out(fd);
        QVERIFY(!writeTiff(noise(800, 600), out));  // more than the writer's buffer
        QCOMPARE(out.error(), ENOSPC);
        ::close(fd);
    }
};

LUMORA_REGISTER_TEST(TiffWriterTest)
#include "test_tiff_writer.moc"
