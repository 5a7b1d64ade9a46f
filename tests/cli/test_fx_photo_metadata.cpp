// A photographer's pictures through lumora-fx: XMP and IPTC kept where the output has a place
// for them, --strip and --strip-location, the resolution, colour profiles checked. Read back
// with exiftool, a reader of its own.
#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "cli/fx_process.h"
#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/png_writer.h"
#include "codecs/webp_writer.h"
#include "codecs/xmp_packet.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/images.h"
#include "support/png_chunks.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// The values in both forms RDF allows: the tiff and exif ones as attributes, the rest as
// elements.
const QByteArray kXmp =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
    " xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
    " xmlns:dc='http://purl.org/dc/elements/1.1/' xmp:Rating='4' tiff:Orientation='6'"
    " exif:PixelXDimension='40' exif:PixelYDimension='30' exif:GPSLatitude='35,41.3667N'>\n"
    " <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>dawn</rdf:li></rdf:Bag></dc:subject>\n"
    " <dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Boats at dawn</rdf:li></rdf:Alt>"
    "</dc:description>\n"
    " <dc:creator><rdf:Seq><rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator>\n"
    "</rdf:Description>\n</rdf:RDF></x:xmpmeta>\n" +
    QByteArray(200, ' ') + "\n<?xpacket end='w'?>";

// Builds one IPTC dataset of record 2: the marker byte, the record number, the dataset number, a
// big-endian 16-bit length, then the value. iimRecord(25, "dawn") gives 1C 02 19 00 04 and the
// four letters. Values must stay under 32768 bytes, as a set top bit in the length means the
// extended form.
QByteArray iimRecord(uchar dataset, const QByteArray& value) {
    return QByteArray("\x1C\x02", 2) + char(dataset) + char(value.size() >> 8) +
           char(value.size() & 0xFF) + value;
}

// Wraps data as one Photoshop image resource: the signature, a 16-bit id, an empty name, a 32-bit
// length and the data, numbers big-endian. Blocks built this way can simply be joined, as
// photoshopResources() does.
QByteArray resource(quint16 id, const QByteArray& data) {
    QByteArray block("8BIM");
    // The two zero bytes are the empty name: a length byte of 0 and the padding that brings the
    // name to an even size.
    block.append(char(id >> 8)).append(char(id & 0xFF)).append(2, '\0');
    for (int shift : {24, 16, 8, 0})
        block.append(char((data.size() >> shift) & 0xFF));
    // The data is padded to an even size, but the length written above stays the unpadded one. 13
    // bytes of data are stated as 13 and take up 14, so that the next signature is found where a
    // reader looks for it.
    return block + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// IPTC keywords, caption and creator, and a Photoshop thumbnail that must not survive.
QByteArray photoshopResources() {
    // The length 2 is passed because the literal begins with a NUL; without it the array would be
    // built as a C string and come out empty. The keyword dataset, 25, is repeated once for each
    // keyword.
    const QByteArray iptc = iimRecord(0, QByteArray("\0\4", 2)) + iimRecord(25, "harbour") +
                            iimRecord(25, "dawn") + iimRecord(120, "Boats at dawn") +
                            iimRecord(80, "A. Photographer");
    // Photoshop's resolution, 72 per inch, where the camera says 300.
    const QByteArray resolution = QByteArray::fromHex("00480000000100010048000000010001");
    return resource(0x0404, iptc) + resource(0x040C, QByteArray(64, 'T')) +
           resource(0x03ED, resolution);
}

// A small JPEG without any metadata segments of its own, to which the builders below add theirs
// with withSegment() and withIccProfile().
QByteArray plainJpeg() {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    toImage(noise(40, 30, 4)).save(&buffer, "jpeg", 95);
    // A camera's file has no JFIF segment (Qt writes one right after the start).
    const int length = (uchar(jpeg[4]) << 8) | uchar(jpeg[5]);
    // Bytes 0 and 1 are the start marker, 2 and 3 the first segment's marker, 4 and 5 its length,
    // which counts itself but not the marker. The next segment is therefore at 4 + length: a
    // length of 16 resumes at byte 20.
    return jpeg.left(2) + jpeg.mid(4 + length);
}

// An extended XMP of more than one segment: instructions, a long history, an altitude.
QByteArray extendedXmp() {
    // The history alone is longer than the 65000 bytes jpegWithExtendedXmp() puts in a segment, so
    // the packet takes two. Instructions and altitude are found nowhere in kXmp, so a test that
    // sees them knows that the extension was read, and --strip-location has to reach into it.
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
           "<rdf:Description rdf:about='' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'"
           " photoshop:Instructions='Keep dry'>\n <photoshop:History>" +
           QByteArray(70000, 'h') +
           "</photoshop:History>\n</rdf:Description>\n"
           "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
           " exif:GPSAltitude='120/1'/>\n</rdf:RDF></x:xmpmeta>";
}

// A JPEG whose XMP has an extension, in segments of 65000 bytes, named by its MD5.
QByteArray jpegWithExtendedXmp() {
    const QByteArray extension = extendedXmp();
    // 32 uppercase hex digits over the whole extension, before it is split. The same text goes
    // into the main packet and into each segment, which is how a reader pairs them, so the
    // extension must not change after this.
    const QByteArray guid =
        QCryptographicHash::hash(extension, QCryptographicHash::Md5).toHex().toUpper();
    QByteArray main = kXmp;
    // This depends on kXmp holding exactly this attribute text. If it were written differently
    // there, nothing would be replaced and the main packet would not name its extension.
    main.replace("xmp:Rating='4'",
                 "xmp:Rating='4' xmlns:xmpNote='http://ns.adobe.com/xmp/note/'"
                 " xmpNote:HasExtendedXMP='" +
                     guid + "'");
    QByteArray jpeg = plainJpeg();
    // Runs from the last piece back to the first. For a little over 70000 bytes, at is 65000 and
    // then 0. The size - 1 keeps an exact multiple from giving an empty piece: 130000 starts at
    // 65000, not 130000. The loop ends because qsizetype is signed and goes below 0.
    for (qsizetype at = (extension.size() - 1) / 65000 * 65000; at >= 0; at -= 65000) {
        uchar numbers[8];
        // Each segment carries the size of the whole extension and then the offset of its own
        // piece, both big-endian, so a reader can put the pieces together in whatever order they
        // come.
        qToBigEndian(quint32(extension.size()), numbers);
        qToBigEndian(quint32(at), numbers + 4);
        // Digest, numbers and data come to at most 32 + 8 + 65000 = 65040 bytes, which leaves room
        // for the namespace within a JPEG segment's 16-bit length.
        jpeg = withSegment(jpeg, 0xE1,
                           QByteArray(kXmpExtensionNamespace, sizeof kXmpExtensionNamespace) +
                               guid + QByteArray(reinterpret_cast<const char*>(numbers), 8) +
                               extension.mid(at, 65000));
    }
    return withSegment(jpeg, 0xE1, QByteArray(kXmpApp1Namespace, sizeof kXmpApp1Namespace) + main);
}

// A camera's JPEG: EXIF (orientation 6, 300 dpi, GPS, a maker note), XMP, IPTC, Adobe RGB.
QByteArray photographersJpeg(const QByteArray& profile) {
    QByteArray jpeg = plainJpeg();
    jpeg = withSegment(jpeg, 0xED,
                       QByteArray(kPhotoshopApp13, sizeof kPhotoshopApp13) + photoshopResources());
    // An empty profile means a JPEG without one, as the relay test asks for.
    if (!profile.isEmpty()) jpeg = withIccProfile(jpeg, profile);
    jpeg = withSegment(jpeg, 0xE1, QByteArray(kXmpApp1Namespace, sizeof kXmpApp1Namespace) + kXmp);
    // Big-endian EXIF here and little-endian in exifBlock(), so the tests put both byte orders
    // through the program.
    return withSegment(jpeg, 0xE1, cameraExif(EXIF_BYTE_ORDER_MOTOROLA));
}

// The same camera's EXIF taken out of its JPEG APP1 form, for the PNG and WebP containers, which
// have a chunk of their own for it.
QByteArray exifBlock() {
    const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_INTEL);
    return exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
}

// A PNG with its XMP in an iTXt chunk, and EXIF, without pHYs.
QByteArray phonePng() {
    FileWriter out;
    if (!writePng(noise(40, 30, 5), {}, out)) return {};
    // The bytes are copied with an explicit size: they contain NULs, and out is gone once the
    // function returns.
    const QByteArray png(out.bytes().data(), qsizetype(out.bytes().size()));
    // The five zero bytes are the rest of the iTXt header: the end of the keyword, compression
    // flag 0, compression method 0, an empty language tag and an empty translated keyword. The XMP
    // follows uncompressed.
    return withPngChunk(
        withPngChunk(png, "iTXt", QByteArray(kXmpPngKeyword) + QByteArray(5, '\0') + kXmp), "eXIf",
        exifBlock());
}

// Here the EXIF and XMP are handed to the writer with the picture, where phonePng() adds its
// chunks to a finished file. The result is empty if writing fails.
QByteArray webpWithXmp() {
    FileWriter out;
    PictureMetadata metadata;
    metadata.exif = exifBlock();
    metadata.xmp = kXmp;
    if (!writeWebp(noise(40, 30, 6), 90, false, metadata, out)) return {};
    return QByteArray(out.bytes().data(), qsizetype(out.bytes().size()));
}

// exiftool's reading of a file, tags by group ("XMP-xmp:Rating"), values as numbers.
QJsonObject exiftool(const QString& path) {
    QProcess process;
    // -j gives JSON, -n plain numbers (an orientation of 6, not its wording), -G1 the specific
    // group in front of each name, -a duplicate tags too. The tests look tags up by names in
    // exactly this form.
    process.start("exiftool", {"-j", "-n", "-G1", "-a", path});
    // A tool that does not start, takes over a minute or reports an error gives an empty object,
    // in which every tag reads as missing.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    // exiftool writes an array with one object per file; one path is passed, so the first object
    // is the answer.
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

// exiftool writes a tag with several values as an array and one with a single value as a plain
// value. Both become a list here, and a missing tag an empty one: two keywords give two items, one
// caption gives one.
QStringList list(const QJsonObject& tags, const QString& name) {
    const QJsonValue value = tags.value(name);
    return value.isArray()       ? value.toVariant().toStringList()
           : value.isUndefined() ? QStringList()
                                 : QStringList{value.toVariant().toString()};
}

}  // namespace

// Each slot with a _data function runs once per row of that table: it writes an input into the
// shared temporary directory, runs the program on it and checks the output's tags. The directory
// and all files in it go when the object is destroyed.
class FxPhotoMetadataTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The name carries no row tag, so a later row writes over the input of an earlier one; rows
    // run one after another.
    QString input(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeBytes(path, bytes);
        return path;
    }
    // The row's tag goes in front, so rows do not share an output: "png to jpg" with "phone.jpg"
    // gives png_to_jpg-phone.jpg. The replacing runs over the whole path, so the temporary
    // directory's own path must hold no space or comma.
    QString output(const QString& name) {
        const QString path =
            dir_.filePath(QStringLiteral("%1-%2").arg(QTest::currentDataTag(), name));
        return QString(path).replace(' ', '_').replace(',', '_');
    }

  private slots:
    void initTestCase() {
        // A skip in initTestCase() skips all tests of the class, not just this function.
        if (QStandardPaths::findExecutable("exiftool").isEmpty()) QSKIP("no exiftool");
    }

    // Every format keeps what it has a place for and the run names what it left out; the
    // values that change with the output (orientation, size) are the written picture's.
    void aCameraJpegKeepsXmpAndIptc_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("xmp");
        QTest::addColumn<bool>("iptc");
        QTest::addColumn<QString>("said");
        // clang-format off
        QTest::newRow("jpg")  << "jpg"  << true  << true  << "";
        // An empty last column means that the run must print nothing to stderr; otherwise it holds
        // the words expected after the input's path.
        QTest::newRow("png")  << "png"  << true  << true  << "";
        QTest::newRow("tif")  << "tif"  << true  << true  << "";
        QTest::newRow("webp") << "webp" << true  << false << "written without its IPTC (WebP has no place for it)";
        QTest::newRow("bmp")  << "bmp"  << false << false << "written without its EXIF, XMP and IPTC (BMP has no place for it)";
        QTest::newRow("avif") << "avif" << true  << false << "written without its IPTC (AVIF has no place for it)";
        // clang-format on
    }
    void aCameraJpegKeepsXmpAndIptc() {
        QFETCH(QString, extension);
        QFETCH(bool, xmp);
        QFETCH(bool, iptc);
        QFETCH(QString, said);
        const QString in =
            input("camera.jpg", photographersJpeg(QColorSpace(QColorSpace::AdobeRgb).iccProfile()));
        const QString out = output("camera." + extension);
        // An effect is applied here, so the metadata has to survive an edited picture and not just
        // a change of format.
        const FxRun run = lumoraFx({"--circle", "50%,50%,40%", "--effect", "LitRed", in, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The whole of stderr is compared, so one warning too many fails the row as much as a
        // missing one.
        QCOMPARE(run.err.trimmed(), said.isEmpty() ? QString() : "lumora-fx: " + in + ": " + said);
        const QJsonObject tags = exiftool(out);
        // Must come first: an empty object would also satisfy the checks that expect a tag to be
        // absent.
        QVERIFY(!tags.isEmpty());
        // The default of -1 tells a missing rating from a rating of 0.
        QCOMPARE(tags.value("XMP-xmp:Rating").toInt(-1), xmp ? 4 : -1);
        QCOMPARE(list(tags, "XMP-dc:Subject"),
                 xmp ? QStringList({"harbour", "dawn"}) : QStringList());
        QCOMPARE(list(tags, "XMP-dc:Description"),
                 xmp ? QStringList("Boats at dawn") : QStringList());
        QCOMPARE(list(tags, "XMP-dc:Creator"),
                 xmp ? QStringList("A. Photographer") : QStringList());
        QCOMPARE(list(tags, "IPTC:Keywords"),
                 iptc ? QStringList({"harbour", "dawn"}) : QStringList());
        QCOMPARE(list(tags, "IPTC:Caption-Abstract"),
                 iptc ? QStringList("Boats at dawn") : QStringList());
        QCOMPARE(list(tags, "IPTC:By-line"), iptc ? QStringList("A. Photographer") : QStringList());
        // Checked for every format: a thumbnail carried over would still show the picture from
        // before the effect.
        QVERIFY(!tags.contains("Photoshop:PhotoshopThumbnail"));
        // One resolution wherever the output states it.
        if (iptc) QCOMPARE(tags.value("Photoshop:XResolution").toDouble(), 300.0);
        // Every format holds the profile, BMP in a V5 header.
        QCOMPARE(tags.value("ICC_Profile:ProfileDescription").toString(), "Adobe RGB");
        // Only the BMP row ends here. It has lost its EXIF as well, so neither the XMP nor the
        // EXIF checks below could apply to it.
        if (!xmp) return;
        // Upright, 30 x 40: the XMP says so as the EXIF does, and keeps the place.
        QCOMPARE(tags.value("XMP-tiff:Orientation").toInt(), 1);
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        // exiftool's names for exif:PixelXDimension and PixelYDimension. The input's packet says
        // 40 and 30 with orientation 6, so a packet copied unchanged would fail here.
        QCOMPARE(tags.value("XMP-exif:ExifImageWidth").toInt(), 30);
        QCOMPARE(tags.value("XMP-exif:ExifImageHeight").toInt(), 40);
        QVERIFY(tags.contains("XMP-exif:GPSLatitude"));
        QVERIFY(tags.contains("GPS:GPSLatitude"));
    }

    // A PNG's iTXt XMP and a WebP's XMP chunk reach every output that holds XMP.
    void xmpFromPngAndWebpIsKept_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("extension");
        // Two sources by four outputs make eight rows, each named like "png to jpg".
        for (const char* from : {"png", "webp"})
            for (const char* to : {"jpg", "png", "tif", "webp"})
                QTest::addRow("%s to %s", from, to) << from << to;
    }
    void xmpFromPngAndWebpIsKept() {
        QFETCH(QString, from);
        QFETCH(QString, extension);
        const QString in =
            input("phone." + from, from == QLatin1String("png") ? phonePng() : webpWithXmp());
        const QString out = output("phone." + extension);
        // No effect is asked for: converting alone must bring the XMP up to date too.
        const FxRun run = lumoraFx({in, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QJsonObject tags = exiftool(out);
        QCOMPARE(tags.value("XMP-xmp:Rating").toInt(-1), 4);
        QCOMPARE(list(tags, "XMP-dc:Subject"), (QStringList{"harbour", "dawn"}));
        QCOMPARE(tags.value("XMP-tiff:Orientation").toInt(), 1);
        // Turned upright by its EXIF's orientation 6: 30 x 40.
        QCOMPARE(tags.value("XMP-exif:ExifImageWidth").toInt(), 30);
    }

    // A PNG's IPTC in a text chunk as image programs write it, the records alone in hex.
    void iptcFromAPngTextChunkIsRead() {
        FileWriter bare;
        QVERIFY(writePng(noise(40, 30, 5), {}, bare));
        // Neither a Photoshop resource around the records nor a version dataset in front of them,
        // unlike photoshopResources().
        const QByteArray records = iimRecord(25, "harbour") + iimRecord(80, "A. Photographer");
        const QString in = input(
            "text-iptc.png",
            withPngChunk(QByteArray(bare.bytes().data(), qsizetype(bare.bytes().size())), "tEXt",
                         QByteArray(kPngIptcKeyword) + '\0' + rawProfileText(records, "iptc")));
        // This test has no table and so no row tag; the part of the name before the hyphen is
        // empty.
        const QString out = output("text-iptc.jpg");
        const FxRun run = lumoraFx({in, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject tags = exiftool(out);
        QCOMPARE(list(tags, "IPTC:Keywords"), QStringList("harbour"));
        QCOMPARE(list(tags, "IPTC:By-line"), QStringList("A. Photographer"));
    }

    // A TIFF's XMP (tag 700) and IPTC (tags 34377 and 33723), a PNG's IPTC text chunk and an
    // AVIF's XMP item are read as a JPEG's are: a camera's JPEG written as each, then back.
    void xmpAndIptcAreReadFromTiffAndAvif_data() {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("iptc");
        // clang-format off
        QTest::newRow("tif to jpg")  << "tif"  << "jpg" << true;
        QTest::newRow("tif to tif")  << "tif"  << "tif" << true;
        QTest::newRow("png to jpg")  << "png"  << "jpg" << true;
        // No IPTC is expected because the first step, into AVIF, already leaves it out.
        QTest::newRow("avif to jpg") << "avif" << "jpg" << false;
        // clang-format on
    }
    void xmpAndIptcAreReadFromTiffAndAvif() {
        QFETCH(QString, via);
        QFETCH(QString, extension);
        QFETCH(bool, iptc);
        const QString camera = input("relayed.jpg", photographersJpeg({}));
        const QString relay = output("relay." + via);
        // The first run only has to succeed; what it prints is not looked at.
        QCOMPARE(lumoraFx({"--quiet", camera, relay}).exitCode, 0);
        const QString out = output("relayed." + extension);
        // The input is now a file the program wrote itself, so a failure here may lie in writing
        // the relay or in reading it. aCameraJpegKeepsXmpAndIptc() checks the writing alone.
        const FxRun run = lumoraFx({relay, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject tags = exiftool(out);
        QCOMPARE(tags.value("XMP-xmp:Rating").toInt(-1), 4);
        QCOMPARE(list(tags, "XMP-dc:Subject"), (QStringList{"harbour", "dawn"}));
        QCOMPARE(list(tags, "IPTC:Keywords"),
                 iptc ? QStringList({"harbour", "dawn"}) : QStringList());
        QCOMPARE(list(tags, "IPTC:By-line"), iptc ? QStringList("A. Photographer") : QStringList());
    }

    // The extension goes into a JPEG as segments of its own, into other formats within the one
    // packet; without the place, it is made anew (and named anew).
    void extendedXmpIsKept_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("option");
        QTest::newRow("jpg") << "jpg"
                             << "";
        QTest::newRow("png") << "png"
                             << "";
        QTest::newRow("tif") << "tif"
                             << "";
        QTest::newRow("jpg, --strip-location") << "jpg"
                                               << "--strip-location";
        QTest::newRow("webp, --strip-location") << "webp"
                                                << "--strip-location";
    }
    void extendedXmpIsKept() {
        QFETCH(QString, extension);
        QFETCH(QString, option);
        const QString in = input("extended.jpg", jpegWithExtendedXmp());
        const QString out = output("extended." + extension);
        QStringList arguments{in, out};
        // Added only if there is one, since an empty string would be passed on as an argument of
        // its own.
        if (!option.isEmpty()) arguments.prepend(option);
        const FxRun run = lumoraFx(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QJsonObject tags = exiftool(out);
        QCOMPARE(tags.value("XMP-xmp:Rating").toInt(-1), 4);
        QCOMPARE(tags.value("XMP-photoshop:Instructions").toString(), "Keep dry");
        // Longer than one segment of the input, so the full length shows that both pieces were
        // joined.
        QCOMPARE(tags.value("XMP-photoshop:History").toString().size(), 70000);
        // The altitude must be there without the option and gone with it, while the checks around
        // this one hold in both cases.
        QCOMPARE(tags.contains("XMP-exif:GPSAltitude"), option.isEmpty());
        // exiftool reports trouble in reading a file as a tag of this name.
        QVERIFY(!tags.contains("ExifTool:Warning"));
    }

    // --strip keeps only the profile (and the resolution); --strip-location takes only the
    // place, from the EXIF and from the XMP.
    void stripAndStripLocation_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("location");
        QTest::addColumn<bool>("rest");
        // Three options by two formats. Only --strip takes the rest as well, so no row has the
        // location without the rest.
        for (const char* extension : {"jpg", "tif"}) {
            QTest::addRow("none, %s", extension) << "" << extension << true << true;
            QTest::addRow("--strip-location, %s", extension)
                << "--strip-location" << extension << false << true;
            QTest::addRow("--strip, %s", extension) << "--strip" << extension << false << false;
        }
    }
    void stripAndStripLocation() {
        QFETCH(QString, option);
        QFETCH(QString, extension);
        QFETCH(bool, location);
        QFETCH(bool, rest);
        const QString in =
            input("camera.jpg", photographersJpeg(QColorSpace(QColorSpace::AdobeRgb).iccProfile()));
        const QString out = output("stripped." + extension);
        QStringList arguments{in, out};
        if (!option.isEmpty()) arguments.prepend(option);
        const FxRun run = lumoraFx(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QJsonObject tags = exiftool(out);
        QCOMPARE(tags.contains("GPS:GPSLatitude"), location);
        QCOMPARE(tags.contains("XMP-exif:GPSLatitude"), location);
        // A missing tag reads as an empty string, which is what the --strip rows expect.
        QCOMPARE(tags.value("IFD0:Make").toString(), rest ? "Lumora Test Camera" : "");
        QCOMPARE(tags.contains("ExifIFD:ExposureTime"), rest);
        // exiftool names a maker note it does not know in one of these two ways, so either counts
        // as kept.
        QCOMPARE(tags.contains("ExifIFD:MakerNoteUnknownText") ||
                     tags.contains("ExifIFD:MakerNoteUnknown"),
                 rest);
        QCOMPARE(tags.value("XMP-xmp:Rating").toInt(-1), rest ? 4 : -1);
        QCOMPARE(list(tags, "IPTC:Keywords").size(), rest ? 2 : 0);
        QVERIFY(tags.contains("ICC_Profile:ProfileDescription"));
        // Without its EXIF a JPEG states the resolution in its JFIF segment alone.
        const bool jfif = extension == QLatin1String("jpg") && !rest;
        // The input has no JFIF segment, so the 300 comes from its EXIF and must outlast it under
        // --strip. A TIFF keeps it in IFD0 in every row, as that is the file's own directory.
        QCOMPARE(tags.value(jfif ? "JFIF:XResolution" : "IFD0:XResolution").toDouble(), 300.0);
    }

    // A profile that is damaged, cut short or not for RGB is not written; the run says so.
    void aBadProfileIsDroppedAndSaid_data() {
        QTest::addColumn<QByteArray>("profile");
        QByteArray random(600, '\0');
        // Computed rather than drawn, so each run gets the same bytes: 13, 252 and so on.
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 7919 + 13) & 0xFF);
        const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QTest::newRow("600 random bytes") << random;
        // The header survives and still states the full size, which the data no longer reaches.
        QTest::newRow("cut to half") << adobe.left(adobe.size() / 2);
        QTest::newRow("CMYK") << readAll("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    }
    void aBadProfileIsDroppedAndSaid() {
        QFETCH(QByteArray, profile);
        // Without a profile to embed the row would prove nothing. The CMYK one comes from a file
        // on the system, which may not be installed.
        QVERIFY(!profile.isEmpty());
        const QString in = input("profiled.jpg", withIccProfile(plainJpeg(), profile));
        for (const char* extension : {"jpg", "png", "tif", "webp"}) {
            const QString out = output(QStringLiteral("profiled.%1").arg(extension));
            const FxRun run = lumoraFx({in, out});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(
                run.err.trimmed(),
                "lumora-fx: " + in + ": written without its colour profile (damaged or not RGB)");
            const QJsonObject tags = exiftool(out);
            // A header field is looked for rather than the description, since a damaged profile
            // might have been written without a readable description. The message names the format
            // that failed.
            QVERIFY2(!tags.contains("ICC-header:ProfileFileSignature"), extension);
        }
        const QString batch = dir_.filePath(QStringLiteral("batch-%1").arg(QTest::currentDataTag()))
                                  .replace(' ', '_');
        QVERIFY(QDir().mkpath(batch));
        // The same input with a directory as its output: the program words the drop differently
        // here and adds a summary. Losing the profile is no failure, so the exit code stays 0.
        const FxRun run = lumoraFx({"--format", "png", in, "-o", batch});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err.trimmed(),
                 "lumora-fx: " + in +
                     ": its colour profile dropped (damaged or not RGB)\n"
                     "lumora-fx: 1 written; colour profile dropped in 1 (damaged or not RGB)");
    }

    // The resolution: the file's, else its EXIF's, the same in every place the output states
    // it; none where the input states none.
    void theResolutionIsOneAndNeverMadeUp_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<double>("dpi");  // 0: none
        // clang-format off
        QTest::newRow("WebP's EXIF into TIFF")      << "webp" << "tif" << 300.0;
        QTest::newRow("PNG's EXIF into TIFF")       << "png"  << "tif" << 300.0;
        QTest::newRow("PNG's EXIF into BMP")        << "png"  << "bmp" << 300.0;
        QTest::newRow("PNG's EXIF into JPEG")       << "png"  << "jpg" << 300.0;
        QTest::newRow("nothing into BMP")           << "bare" << "bmp" << 0.0;
        QTest::newRow("nothing into TIFF")          << "bare" << "tif" << 0.0;
        // clang-format on
    }
    void theResolutionIsOneAndNeverMadeUp() {
        QFETCH(QString, from);
        QFETCH(QString, extension);
        QFETCH(double, dpi);
        FileWriter bare;
        // Made in every row but used only by the "bare" ones: neither EXIF nor a resolution is
        // given to the writer.
        QVERIFY(writePng(noise(40, 30, 5), {}, bare));
        const QString in = from == QLatin1String("webp") ? input("res.webp", webpWithXmp())
                           : from == QLatin1String("png")
                               ? input("res.png", phonePng())
                               : input("bare.png", QByteArray(bare.bytes().data(),
                                                              qsizetype(bare.bytes().size())));
        const QString out = output("res." + extension);
        const FxRun run = lumoraFx({in, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject tags = exiftool(out);
        if (extension == QLatin1String("bmp")) {
            // BMP counts pixels per metre: 300 / 0.0254 = 11811.02, so 11811. With dpi 0 the field
            // must be there and hold 0; the -1 would show it missing.
            QCOMPARE(tags.value("File:PixelsPerMeterX").toInt(-1), qRound(dpi / 0.0254));
            QCOMPARE(tags.value("File:PixelsPerMeterY").toInt(-1), qRound(dpi / 0.0254));
            return;
        }
        if (extension == QLatin1String("jpg")) {
            // A JPEG states the resolution twice, so after the JFIF segment, with unit 1 for
            // inches, it goes on to the EXIF checks below.
            QCOMPARE(tags.value("JFIF:XResolution").toDouble(), dpi);
            QCOMPARE(tags.value("JFIF:ResolutionUnit").toInt(), 1);
        }
        // A missing tag reads as 0.0, so the same comparison serves the row in which a TIFF must
        // state nothing; the unit below must then be absent too.
        QCOMPARE(tags.value("IFD0:XResolution").toDouble(), dpi);
        QCOMPARE(tags.value("IFD0:YResolution").toDouble(), dpi);
        QCOMPARE(tags.contains("IFD0:ResolutionUnit"), dpi > 0);
    }
};

// The include that follows is needed because a class with Q_OBJECT is defined in this .cpp file,
// and must stay below the class.
LUMORA_REGISTER_TEST(FxPhotoMetadataTest)
#include "test_fx_photo_metadata.moc"
