// HEIC and AVIF in, AVIF out: the decoder against libheif's own decode of the same files
// (heif-convert), over files made here with heif-enc and with libheif's encoder; the turns a file
// carries applied once; the writer's AVIF read back with its profile and EXIF.
#include <libheif/heif.h>
#include <QColorSpace>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "codecs/avif_writer.h"
#include "codecs/exif_block.h"
#include "codecs/heif_child.h"
#include "codecs/heif_decoder.h"
#include "codecs/heif_report.h"
#include "codecs/image_loader.h"
#include "codecs/picture_header.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/header_size.h"
#include "support/heif_tools.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Asks for the alpha to be kept, so a translucent picture hands its alpha over as a plane of its
// own; withAlpha joins the two again before a comparison with libheif's decode.
LoadedImage decoded(const QByteArray& bytes) {
    return decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 0, nullptr,
                       PngInput::Accepted, AlphaInput::Kept);
}

// libheif's own decode of the file, as heif-convert writes it, in straight ARGB32.
QImage libheifDecode(const QString& file, const QString& png) {
    // A failed tool gives a null image, which matchesLibheif tests for before it compares pixels.
    if (!runTool("heif-convert", {file, png})) return {};
    // heif-convert may write 16 bits a channel; this brings the reference down to 8, so
    // differences are counted in 8-bit steps for deep files too.
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
}

// The decoded picture with its alpha put back, straight.
QImage withAlpha(const LoadedImage& loaded) {
    // An opaque picture gets alpha 255 here, the same as an opaque reference has after its own
    // conversion, so the alpha channel can be compared in either case.
    QImage image = toImage(loaded.image).convertToFormat(QImage::Format_ARGB32);
    if (loaded.alpha.isNull()) return image;
    // The mask clears the old alpha byte and the plane's byte takes its place: 0xFF102030 with
    // alpha 128 becomes 0x80102030. The cast to quint32 comes before the shift, because a byte of
    // 128 or more shifted by 24 does not fit a signed int. The colours are not multiplied, as
    // ARGB32 holds them straight.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(
                x, y,
                (image.pixel(x, y) & 0xFFFFFF) | quint32(loaded.alpha.constScanLine(y)[x]) << 24);
    return image;
}

// The greatest difference in one channel of one pixel, alpha included: (10, 20, 30) against (12,
// 20, 25) gives 5. The size of a rules the loop, so b must be at least as large, and an empty a
// gives 0; callers check the decoded picture's size themselves.
int largestChannelDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

// A picture with a gradient and an alpha that runs across it.
QImage source(int width, int height, bool alpha, bool deep) {
    // The 64-bit formats hold 16 bits a channel, so the PNG saved from them gives heif-enc deep
    // samples to start from. Without alpha the X and RGB32 formats are used, which have no alpha
    // channel to pass on.
    QImage image(width, height,
                 deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                      : (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32));
    // Red grows along x and green along y, so a turned or mirrored decode shows in the pixels. The
    // alpha runs from 64 to just under 255: at width 76 the last column has 64 + 75 * 191 / 76 =
    // 252, so a translucent source has neither fully clear nor fully opaque pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor::fromRgb(x * 255 / width, y * 255 / height, (x + y) % 256,
                                                alpha ? 64 + (x * 191 / width) : 255));
    return image;
}

// An AVIF that libheif's encoder turns as given (irot, imir), with an EXIF block that states
// orientation 6 as well.
QByteArray turnedAvif(const QImage& image, heif_orientation orientation, const QByteArray& exif) {
    // The context, encoder, picture, options and handle are plain libheif objects without
    // destructors; each is released by hand at the end of the function.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder);
    heif_image* picture = nullptr;
    // Interleaved RGB is a single plane of three bytes a pixel, which is why one plane is added
    // and one pointer fetched.
    heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Rows are found by the stride libheif reports, which may be more than the width times 3: at
    // width 64 the pixels take 192 bytes, and the rest of a row is padding to be stepped over.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            uint8_t* out = plane + y * stride + 3 * x;
            out[0] = uchar(qRed(p)), out[1] = uchar(qGreen(p)), out[2] = uchar(qBlue(p));
        }
    // The allocation fills in libheif's defaults, so only the orientation has to be set.
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    heif_image_handle* handle = nullptr;
    // The encode fills in the handle, which the EXIF call needs to know the picture it belongs to.
    // Both must come before heif_context_write, or the bytes would lack them.
    heif_context_encode_image(context, picture, encoder, options, &handle);
    heif_context_add_exif_metadata(context, handle, exif.constData(), int(exif.size()));
    QByteArray bytes;
    // libheif takes a plain function pointer, so the lambda captures nothing and the byte array
    // reaches it through the user pointer. It appends, so output handed over in several pieces
    // would still come out whole.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                           static_cast<QByteArray*>(user)->append(static_cast<const char*>(data),
                                                                  qsizetype(size));
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    heif_context_write(context, &writer, &bytes);
    // The file's bytes are already copied into the array, so nothing returned depends on the
    // objects released here.
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

}  // namespace

// The tests share one temporary directory, so each builds its file names from its row's tag or
// value; two rows with the same name would overwrite each other's files.
class HeifTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    // A failure here makes Qt Test run none of the tests, which would otherwise write to a
    // directory that does not exist.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Each kind of file against libheif's decode of it: 8-bit exactly, deeper samples (which
    // heif-convert writes as 16-bit PNG) within rounding; the alpha kept.
    void matchesLibheif_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QStringList>("depth");  // heif-enc's arguments for deeper samples
        QTest::addColumn<int>("tolerance");
        // The empty list has two effects in matchesLibheif: heif-enc gets no depth arguments, and
        // the source is drawn with 8 bits a channel.
        const QStringList eight;
        QTest::newRow("heic") << "heic" << false << eight << 0;
        QTest::newRow("heic, alpha") << "heic" << true << eight << 0;
        QTest::newRow("avif") << "avif" << false << eight << 0;
        QTest::newRow("avif, alpha") << "avif" << true << eight << 0;
        QTest::newRow("heic, 10 bits") << "heic" << false << QStringList{"-b", "10"} << 2;
        // Debian's libaom asserts on 10-bit 4:2:0 from heif-enc; 12-bit 4:4:4 it writes.
        QTest::newRow("avif, 12 bits")
            << "avif" << false << QStringList{"-b", "12", "-p", "chroma=444"} << 2;
    }
    void matchesLibheif() {
        QFETCH(QString, extension);
        QFETCH(bool, alpha);
        QFETCH(QStringList, depth);
        QFETCH(int, tolerance);
        if (!haveHeifTools())
            QSKIP("heif-enc and heif-convert (libheif-examples) are not installed");
        // The tag "heic, alpha" becomes "heic-alpha". The suffix "-libheif" below keeps the
        // reference from overwriting the source PNG of the same row.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(", ", "-");
        const QString png = dir_.filePath(name + ".png");
        const QString file = dir_.filePath(name + "." + extension);
        QVERIFY(source(76, 42, alpha, !depth.isEmpty()).save(png));
        // The encoding is lossy, yet the 8-bit rows can ask for a difference of 0, since both
        // decoders start from this same file and the source PNG is not compared.
        const QStringList arguments = depth + QStringList{"-q", "80", "-o", file, png};
        QVERIFY(runTool("heif-enc", arguments));
        const QImage reference = libheifDecode(file, dir_.filePath(name + "-libheif.png"));
        QVERIFY(!reference.isNull());
        const LoadedImage loaded = decoded(readAll(file));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // Deep and translucent files come out as Rgb32 as well; the alpha is held beside the
        // picture, not in it.
        QCOMPARE(loaded.image.format(), PixelFormat::Rgb32);
        QCOMPARE(loaded.image.size(), QSize(76, 42));
        // No turn is asked for here, so the header's size must equal the decoded one exactly;
        // turnsAreAppliedOnce has to allow more.
        QCOMPARE(headerSize(file), std::optional<QSize>(QSize(76, 42)));
        // This holds in both directions: an opaque file must give no alpha plane at all, not one
        // filled with 255.
        QCOMPARE(!loaded.alpha.isNull(), alpha);
        const int difference = largestChannelDifference(withAlpha(loaded), reference);
        QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
    }

    // The file's own turns are applied as libheif applies them, once: its EXIF orientation (6
    // here) is not applied on top, and is made 1 for the output.
    void turnsAreAppliedOnce_data() {
        QTest::addColumn<int>("orientation");
        QTest::newRow("none") << int(heif_orientation_normal);
        QTest::newRow("90 cw") << int(heif_orientation_rotate_90_cw);
        QTest::newRow("mirrored") << int(heif_orientation_flip_horizontally);
        QTest::newRow("270 cw") << int(heif_orientation_rotate_270_cw);
    }
    void turnsAreAppliedOnce() {
        QFETCH(int, orientation);
        if (!haveHeifTools()) QSKIP("heif-convert (libheif-examples) is not installed");
        const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_INTEL);  // orientation 6
        const QByteArray exif =
            exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
        // The sides differ, so a quarter turn shows in the size.
        const QByteArray bytes =
            turnedAvif(source(64, 40, false, false), heif_orientation(orientation), exif);
        QVERIFY(!bytes.isEmpty());
        const QString file = dir_.filePath(QStringLiteral("turned-%1.avif").arg(orientation));
        writeBytes(file, bytes);
        const QImage reference =
            libheifDecode(file, dir_.filePath(QStringLiteral("turned-%1.png").arg(orientation)));
        const LoadedImage loaded = decoded(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // libheif numbers its orientations as EXIF does, and 5 to 8 swap width and height. Of the
        // rows here, normal (1) and mirrored (2) stay 64 by 40, while 90 (6) and 270 (8) become 40
        // by 64.
        const bool transposed =
            orientation >= int(heif_orientation_rotate_90_cw_then_flip_horizontally);
        // This catches an EXIF turn applied on top: with orientation 6 added, the "none" row would
        // come out 40 by 64, and the "90 cw" row would be turned twice and be 64 by 40 again.
        QCOMPARE(loaded.image.size(), transposed ? QSize(40, 64) : QSize(64, 40));
        // The size cannot tell 90 from 270 degrees, or a mirrored picture from a plain one; the
        // pixels can.
        QCOMPARE(largestChannelDifference(withAlpha(loaded), reference), 0);
        // The header's size is the coded one turned by irot; libheif 1.15's encoder writes the
        // turned size as the coded one, so here it may come transposed.
        const std::optional<QSize> header = headerSize(file);
        QVERIFY(header == loaded.image.size() || header == loaded.image.size().transposed());
        const Exif parsedExif = parsed(loaded.exif);
        QVERIFY(parsedExif);
        QCOMPARE(text(parsedExif.get(), EXIF_IFD_0, EXIF_TAG_MAKE),
                 text(parsed(exif).get(), EXIF_IFD_0, EXIF_TAG_MAKE));
        // The qualified name is needed because the fetched local variable orientation hides the
        // function. The result must be 1, as the pixels are upright already and a viewer obeying 6
        // would turn them again.
        QCOMPARE(lumora::testing::orientation(
                     parsed(exifForOutput(loaded.exif, loaded.image.size())).get()),
                 1);
    }

    // What the writer makes: an AVIF of the picture's size, its profile and EXIF handed back
    // by the decoder, its pixels libheif's decode of it; a lower quality makes a smaller file.
    void avifOutputReadsBack_data() {
        QTest::addColumn<bool>("alpha");
        QTest::newRow("rgb") << false;
        QTest::newRow("rgba") << true;
    }
    void avifOutputReadsBack() {
        QFETCH(bool, alpha);
        const QImage image =
            alpha ? source(120, 80, true, false)
                  : source(120, 80, false, false).convertToFormat(QImage::Format_RGB32);
        const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_MOTOROLA);
        // The EXIF passes through exifForOutput before it is written, as it does for a real save,
        // so the block compared below is the one that went into the file.
        const QByteArray exif = exifForOutput(
            exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()),
            image.size());
        FileWriter high, low;
        QVERIFY(writeAvif(toPicture(image), 95, {.iccProfile = profile, .exif = exif}, high));
        QVERIFY(writeAvif(toPicture(image), 20, {}, low));
        QVERIFY(low.bytes().size() < high.bytes().size());
        const QByteArray bytes(high.bytes().data(), qsizetype(high.bytes().size()));
        const LoadedImage loaded = decoded(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.size(), image.size());
        QCOMPARE(loaded.iccProfile, profile);
        QCOMPARE(text(parsed(loaded.exif).get(), EXIF_IFD_0, EXIF_TAG_MAKE),
                 text(parsed(exif).get(), EXIF_IFD_0, EXIF_TAG_MAKE));
        QCOMPARE(!loaded.alpha.isNull(), alpha);
        // Lossy, but near: every channel within a few steps at this quality.
        QVERIFY(largestDifference(withAlpha(loaded), image.convertToFormat(QImage::Format_ARGB32)) <
                48);
        // The skip stands after the checks that need no tool, so they run on every machine and
        // only the comparison with heif-convert is lost.
        if (!haveHeifTools())
            QSKIP(
                "heif-convert (libheif-examples) is not installed: not compared with its decoding");
        const QString file = dir_.filePath(QStringLiteral("written-%1.avif").arg(alpha));
        writeBytes(file, bytes);
        const QImage reference = libheifDecode(file, file + ".png");
        // The difference is 0 although the writer is lossy, because both sides decode the same
        // written bytes.
        QCOMPARE(largestChannelDifference(withAlpha(loaded), reference), 0);
    }

    // The decoder program's decode is this process's to the byte: pixels, alpha, size,
    // profile, EXIF and XMP, or the same refusal.
    void theDecoderProgramDecodesAsThisProcess_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("keepAlpha");
        const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_INTEL);
        const PictureMetadata metadata{
            .iccProfile = QColorSpace(QColorSpace::DisplayP3).iccProfile(),
            .exif = exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()),
            .xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"};
        // One file carries a profile, EXIF and XMP, and the other is written with none, so the two
        // decodes are compared on filled fields and on absent ones.
        FileWriter rgb, rgba;
        QVERIFY(writeAvif(toPicture(source(40, 24, false, false)), 80, metadata, rgb));
        QVERIFY(writeAvif(toPicture(source(40, 24, true, false)), 80, {}, rgba));
        const QByteArray good(rgb.bytes().data(), qsizetype(rgb.bytes().size()));
        const QByteArray translucent(rgba.bytes().data(), qsizetype(rgba.bytes().size()));
        QTest::newRow("metadata, opaque") << good << false;
        QTest::newRow("alpha kept") << translucent << true;
        // The same bytes as the row above; only keepAlpha differs, so this pair covers both ways
        // of treating the alpha.
        QTest::newRow("alpha on white") << translucent << false;
        QTest::newRow("cut short") << good.left(good.size() / 2) << false;
        QTest::newRow("only its ftyp") << good.left(32) << false;
    }
    void theDecoderProgramDecodesAsThisProcess() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, keepAlpha);
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        const LoadedImage here = decodeHeif(data, bytes.size(), keepAlpha);
        const LoadedImage there = decodeHeifApart(data, bytes.size(), keepAlpha);
        // The messages are compared first, so when one side refuses a file the other takes, the
        // failure prints the reason.
        QCOMPARE(there.error, here.error);
        QCOMPARE(there.ok(), here.ok());
        QVERIFY(there.image == here.image);
        QCOMPARE(there.fullSize, here.fullSize);
        QCOMPARE(there.iccProfile, here.iccProfile);
        QCOMPARE(there.exif, here.exif);
        QCOMPARE(there.xmp, here.xmp);
    }

    // A report is read only whole: any part of one short is none.
    void aReportIsReadOnlyWhole() {
        // Each field gets its own value, so a report that swapped or dropped one would fail the
        // comparisons below.
        LoadedImage loaded;
        loaded.image = Picture(3, 2);
        loaded.fullSize = {3, 2};
        loaded.iccProfile = "profile";
        loaded.exif = "MM exif";
        loaded.xmp = "packet";
        const QByteArray report = encodeHeifReport(loaded);
        const std::optional<HeifReport> read = parseHeifReport(report);
        QVERIFY(read);
        QCOMPARE(read->size, QSize(3, 2));
        QCOMPARE(read->fullSize, QSize(3, 2));
        QCOMPARE(read->iccProfile, loaded.iccProfile);
        QCOMPARE(read->exif, loaded.exif);
        QCOMPARE(read->xmp, loaded.xmp);
        QVERIFY(read->error.isEmpty());
        // Each length from 0 to one byte short is tried, so the empty report and cuts inside a
        // length or a text are covered.
        for (qsizetype cut = 0; cut < report.size(); ++cut)
            QVERIFY2(!parseHeifReport(report.left(cut)), qPrintable(QString::number(cut)));
        // One byte too many is refused as well: the report must end exactly where its contents do.
        QVERIFY(!parseHeifReport(report + "x"));
        // A refusal is itself a whole report, so it parses, and its reason arrives in error. The
        // accented letter shows that text beyond ASCII survives the trip.
        const std::optional<HeifReport> refusal =
            parseHeifReport(encodeHeifReport(refused(QStringLiteral("damaged: \u00e9crit"))));
        QVERIFY(refusal && refusal->error == QStringLiteral("damaged: \u00e9crit"));
    }

    // Refused with a reason, none with a picture.
    void damagedFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        FileWriter out;
        QVERIFY(writeAvif(noise(64, 64, 2), 80, {}, out));
        const QByteArray good(out.bytes().data(), qsizetype(out.bytes().size()));
        QTest::newRow("cut short") << good.left(good.size() / 2) << "";
        QTest::newRow("only its ftyp") << good.left(32) << "";
    }
    void damagedFilesAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // Calls the HEIF decoder directly, so the refusal tested is its own and not that of
        // decodeImage.
        const LoadedImage loaded =
            decodeHeif(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        QVERIFY(!loaded.ok());
        // A refusal's message begins with its kind, and these three are the kinds accepted here.
        QVERIFY2(loaded.error.startsWith(QLatin1String("damaged")) ||
                     loaded.error.startsWith(QLatin1String("truncated")) ||
                     loaded.error.startsWith(QLatin1String("unsupported")),
                 qPrintable(loaded.error));
        // A row can narrow this further by giving the beginning of the message it expects.
        QVERIFY(loaded.error.startsWith(reason));
    }
};

// A class with Q_OBJECT declared in a .cpp file needs moc's output included after it; without that
// its meta-object, through which Qt Test finds the slots, would be undefined at link time.
LUMORA_REGISTER_TEST(HeifTest)
#include "test_heif.moc"
