// The metadata blocks carried from input to output: the XMP packet's few values patched and its
// GPS fields taken out, the EXIF's GPS directory made inert, Photoshop's resources without their
// thumbnails, colour profiles checked.
#include <lcms2.h>
#include <QColorSpace>
#include <QTest>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A packet as cameras and editors write it: the tiff and exif values in the form asked, padding
// before the end.
QByteArray packet(const QByteArray& description, int padding = 40) {
    // The begin attribute holds the three bytes of a UTF-8 byte order mark. The text before and
    // after the description is the same for every call, so two packets with equal padding differ
    // in size by just the difference of their descriptions.
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           description + "\n</rdf:RDF></x:xmpmeta>\n" + QByteArray(padding, ' ') +
           "\n<?xpacket end='w'?>";
}

// Builds one resource block: signature, big-endian id, name, big-endian 32-bit size, data. The
// size counts the data without its pad byte: "older" is stated as 5 but takes 6 bytes, and its
// whole block is 4 + 2 + 2 + 4 + 6 = 18 bytes. A reader that steps by the stated size alone would
// land one byte before the next signature.
QByteArray resource(quint16 id, const QByteArray& data) {
    QByteArray block("8BIM");
    block.append(char(id >> 8)).append(char(id & 0xFF));
    block.append(2, '\0');  // an empty name, padded
    const quint32 size = quint32(data.size());
    for (int shift : {24, 16, 8, 0})
        block.append(char((size >> shift) & 0xFF));
    block += data;
    if (data.size() % 2) block.append('\0');
    return block;
}

// Serialises a Little CMS profile in two calls: with a null buffer the first just reports the size
// needed, and the second fills a buffer of that size. It takes over the handle and closes it, so a
// caller can pass a freshly created profile and must not use it afterwards.
QByteArray profileOf(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, and the column
// names there must match the QFETCH names. As Q_OBJECT stands in a .cpp file, the .moc include at
// the end must stay, or the class has no meta-object code to link with.
class MetadataBlocksTest : public QObject {
    Q_OBJECT

  private slots:
    // The out column assumes the arguments of the test below: 30 wide, 40 high, 300 by 300 per
    // inch. Change those and the expected values here must follow. The orientation becomes 1 in
    // the expected output whatever it was.
    void xmpForOutputPatchesOnlyWhatTheOutputChanges_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        const QByteArray tiff = " xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";
        const QByteArray exif = " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
        QTest::newRow("attributes")
            << "<rdf:Description" + tiff + exif +
                   " tiff:Orientation='6' tiff:ImageWidth='4000' exif:PixelXDimension=\"4000\" "
                   "exif:PixelYDimension=\"3000\" xmp:Rating='4'/>"
            << "<rdf:Description" + tiff + exif +
                   " tiff:Orientation='1' tiff:ImageWidth='30' exif:PixelXDimension=\"30\" "
                   "exif:PixelYDimension=\"40\" xmp:Rating='4'/>";
        // The same properties written as elements. The input has no width and the expected output
        // has none either: values present are patched and absent ones are not added.
        QTest::newRow("elements")
            << "<rdf:Description" + tiff + exif +
                   ">\n <tiff:Orientation>8</tiff:Orientation>\n "
                   "<tiff:ImageLength>3000</tiff:ImageLength>\n "
                   "<exif:PixelYDimension>3000</exif:PixelYDimension>\n</rdf:Description>"
            << "<rdf:Description" + tiff + exif +
                   ">\n <tiff:Orientation>1</tiff:Orientation>\n "
                   "<tiff:ImageLength>40</tiff:ImageLength>\n "
                   "<exif:PixelYDimension>40</exif:PixelYDimension>\n</rdf:Description>";
        // The namespace is what counts, not the prefix; a name that only begins the same is
        // another property.
        QTest::newRow("another prefix")
            << QByteArray(
                   "<rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' "
                   "t:Orientation='3' t:OrientationNote='3' tiff:Orientation='3'/>")
            << QByteArray(
                   "<rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' "
                   "t:Orientation='1' t:OrientationNote='3' tiff:Orientation='3'/>");
        // Resolution and unit must change together. In TIFF unit 3 is the centimetre and 2 the
        // inch, so 300/1 beside an unchanged 3 would mean 300 per centimetre.
        QTest::newRow("resolution")
            << "<rdf:Description" + tiff + " tiff:XResolution='72/1' tiff:ResolutionUnit='3'/>"
            << "<rdf:Description" + tiff + " tiff:XResolution='300/1' tiff:ResolutionUnit='2'/>";
        // Bytes that are not UTF-8 stay as they are.
        QTest::newRow("stray bytes")
            << "<rdf:Description" + tiff + " dc:title='caf\xE9 \xFF' tiff:Orientation='6'/>"
            << "<rdf:Description" + tiff + " dc:title='caf\xE9 \xFF' tiff:Orientation='1'/>";
        // With neither namespace declared there is nothing to patch, and the description comes
        // back with its rating untouched.
        QTest::newRow("no tiff or exif") << QByteArray("<rdf:Description xmp:Rating='5'/>")
                                         << QByteArray("<rdf:Description xmp:Rating='5'/>");
    }
    void xmpForOutputPatchesOnlyWhatTheOutputChanges() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const QByteArray patched = xmpForOutput(packet(in), QSize(30, 40), QSizeF(300, 300));
        // The padding takes up the change of length.
        QCOMPARE(patched.size(), packet(in).size());
        // simplified() trims the ends and folds each run of whitespace into one space, so the
        // comparison ignores how much padding is left. In the attributes row three values of four
        // digits become two digits, 6 bytes less, and the equal sizes checked above mean the
        // whitespace grew by 6. In the resolution row 72/1 becomes 300/1, and it shrinks by 1.
        QCOMPARE(patched.simplified(), packet(out).simplified());
    }

    // A field goes when its name begins with GPS and its prefix stands for the EXIF namespace.
    // What surrounds it must survive, including the city, which is a place name but not a GPS
    // field.
    void xmpWithoutLocationTakesOutTheGpsFields_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        const QByteArray exif = " xmlns:exif='http://ns.adobe.com/exif/1.0/'";
        QTest::newRow("attributes")
            << "<rdf:Description" + exif +
                   " exif:GPSLatitude='48,51.5N' exif:DateTimeOriginal='2026' "
                   "exif:GPSLongitude=\"2,17.7E\" photoshop:City='Paris'/>"
            << "<rdf:Description" + exif + " exif:DateTimeOriginal='2026' photoshop:City='Paris'/>";
        // Covers three shapes of element: with text, self-closing, and with an attribute in its
        // start tag. Each must go up to its own end and leave the exposure time between them
        // whole.
        QTest::newRow("elements")
            << "<rdf:Description" + exif +
                   ">\n  <exif:GPSLatitude>48,51.5N</exif:GPSLatitude>\n"
                   "  <exif:GPSVersionID/>\n  <exif:ExposureTime>1/250</exif:ExposureTime>\n"
                   "  <exif:GPSDestBearing rdf:parseType='Resource'>x</exif:GPSDestBearing>\n"
                   "</rdf:Description>"
            << "<rdf:Description" + exif +
                   ">\n  <exif:ExposureTime>1/250</exif:ExposureTime>\n</rdf:Description>";
        // The local name matches but the namespace is not the EXIF one, so the field is kept.
        QTest::newRow("another namespace's GPS")
            << QByteArray("<rdf:Description xmlns:my='urn:mine' my:GPSLatitude='1'/>")
            << QByteArray("<rdf:Description xmlns:my='urn:mine' my:GPSLatitude='1'/>");
    }
    void xmpWithoutLocationTakesOutTheGpsFields() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        const QByteArray stripped = xmpWithoutLocation(packet(in, 200));
        // The packet keeps its length although fields are gone. In the attributes row the two
        // fields with their leading spaces are 28 bytes each, so 56 bytes must come back as
        // whitespace.
        QCOMPARE(stripped.size(), packet(in, 200).size());
        QCOMPARE(stripped.simplified(), packet(out).simplified());
        // Looks for the raw name anywhere in the packet, with the default padding this time, so
        // that a half-removed field or a leftover end tag would show.
        QVERIFY(!xmpWithoutLocation(packet(in)).contains("exif:GPS"));
    }

    void xmpFromApp1TakesOnlyXmp() {
        const QByteArray xmp = packet("<rdf:Description/>");
        // The length is given by sizeof so that the constant's whole array is copied. Building
        // from the pointer alone would stop at the first zero byte.
        const QByteArray app1 = QByteArray(kXmpApp1Namespace, sizeof kXmpApp1Namespace) + xmp;
        QCOMPARE(xmpFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()), xmp);
        // EXIF travels in the same APP1 marker as XMP, so the header at the start has to tell them
        // apart. The explicit length of 10 keeps the zero bytes inside the literal.
        const QByteArray exif("Exif\0\0MM\0*", 10);
        QVERIFY(
            xmpFromApp1(reinterpret_cast<const uchar*>(exif.constData()), exif.size()).isEmpty());
    }

    // An extension is taken only whole, of the GUID the packet names, its MD5 right.
    void anExtendedXmpIsAssembledOnlyWhole_data() {
        QTest::addColumn<int>("fault");  // 0 none, 1 a part missing, 2 another GUID, 3 altered
        QTest::newRow("whole") << 0;
        QTest::newRow("a part missing") << 1;
        QTest::newRow("another GUID named") << 2;
        QTest::newRow("a byte altered") << 3;
    }
    void anExtendedXmpIsAssembledOnlyWhole() {
        QFETCH(int, fault);
        // A JPEG segment holds less than 64 KB, so a value of 150000 bytes forces the extension
        // into three parts. That gives the test a middle part to drop.
        const QByteArray extension = packet(
            "<rdf:Description xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
            "photoshop:History='" +
            QByteArray(150000, 'h') + "'/>");
        QList<QByteArray> parts = xmpExtensionParts(extension);
        QCOMPARE(parts.size(), 3);
        // Each part starts with the GUID as 32 characters. It is copied here before any fault is
        // applied, so the packet names the right extension unless fault 2 alters it.
        QByteArray guid = parts.front().left(32);
        if (fault == 1) parts.removeAt(1);
        // Picks a digit that differs from the present one, whichever it is; writing a fixed letter
        // could leave the GUID as it was.
        if (fault == 2) guid[0] = guid[0] == 'A' ? 'B' : 'A';
        // Byte 50 lies beyond the GUID, among the repeated 'h' of the long value, so 'x' is a real
        // change. The length and the number of parts stay right, which leaves the checksum to find
        // it.
        if (fault == 3) parts[2][50] = 'x';
        const QByteArray main = packet(
            "<rdf:Description xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
            "xmpNote:HasExtendedXMP='" +
            guid + "'/>");
        // Any fault gives an empty result, not the pieces that could still be read.
        QCOMPARE(xmpExtensionOf(main, parts), fault ? QByteArray() : extension);
        // Named anew, the packet names the extension's own GUID.
        QVERIFY(xmpNamingExtension(main, "0123456789ABCDEF0123456789ABCDEF")
                    .contains("HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'"));
    }

    // Merged, the extension's descriptions join the packet's, with the namespaces they need.
    void anExtendedXmpMergesIntoThePacket() {
        const QByteArray main = packet(
            "<rdf:Description xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
            "xmpNote:HasExtendedXMP='X' xmp:Rating='4'/>");
        // The ps prefix is declared on rdf:RDF, not on the description that uses it. Moving the
        // description alone would leave its prefix undeclared, so the merge has to bring the
        // declaration along.
        const QByteArray extension =
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
            "xmlns:ps='http://ns.adobe.com/photoshop/1.0/'><rdf:Description ps:History='long'/>"
            "</rdf:RDF></x:xmpmeta>";
        const QByteArray merged = xmpMerged(main, extension);
        QVERIFY(merged.contains("<rdf:Description ps:History='long'/>"));
        QVERIFY(merged.contains("xmlns:ps='http://ns.adobe.com/photoshop/1.0/'"));
        // Once the content is inside the packet, the reference to a separate extension must go, or
        // readers would look for parts that are no longer there.
        QVERIFY(!merged.contains("HasExtendedXMP"));
        QVERIFY(merged.contains("xmp:Rating='4'"));
        // The description must land inside the RDF element; after its end tag it would not be part
        // of the RDF.
        QVERIFY(merged.indexOf("ps:History") < merged.indexOf("</rdf:RDF>"));
        // A prefix that means another namespace in the packet: not merged.
        QByteArray clash = extension;
        // packet() already binds x to adobe:ns:meta/, so this declaration gives one prefix two
        // meanings. The merge answers with an empty result rather than rebinding or renaming it.
        clash.replace("xmlns:ps='http://ns.adobe.com/photoshop/1.0/'", "xmlns:x='urn:other'");
        QVERIFY(xmpMerged(main, clash).isEmpty());
        QVERIFY(xmpMerged(main, "not RDF").isEmpty());
    }

    // The GPS pointer goes and the GPS values are zeros; nothing else moves, so the maker
    // note's bytes sit where they were.
    void exifWithoutLocationLeavesNoPlaceAndMovesNothing_data() {
        QTest::addColumn<int>("order");
        QTest::newRow("Intel") << int(EXIF_BYTE_ORDER_INTEL);
        QTest::newRow("Motorola") << int(EXIF_BYTE_ORDER_MOTOROLA);
    }
    void exifWithoutLocationLeavesNoPlaceAndMovesNothing() {
        QFETCH(int, order);
        const QByteArray app1 = cameraExif(ExifByteOrder(order));
        const QByteArray block =
            exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
        // Makes sure the sample has GPS entries to begin with; without them the count of 0
        // expected later would prove nothing.
        QVERIFY(parsed(block)->ifd[EXIF_IFD_GPS]->count > 0);
        const QByteArray stripped = exifWithoutLocation(block);
        // TIFF directories refer to their values by offset, so an equal length is the first sign
        // that nothing was shifted.
        QCOMPARE(stripped.size(), block.size());
        const Exif back = parsed(stripped);
        QVERIFY(back);
        QCOMPARE(back->ifd[EXIF_IFD_GPS]->count, 0u);
        QCOMPARE(text(back.get(), EXIF_IFD_0, EXIF_TAG_MAKE), QString("Lumora Test Camera"));
        QCOMPARE(text(back.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), QString("1/250 sec."));
        const qsizetype note = block.indexOf(kCameraMakerNote);
        // indexOf gives -1 for a missing note, and -1 before and after would compare equal. This
        // check rules that out.
        QVERIFY(note > 0);
        QCOMPARE(stripped.indexOf(kCameraMakerNote), note);
        // The latitude's seconds (2200/100) are nowhere in the block.
        QByteArray seconds(8, '\0');
        // Writes the numerator and then the denominator, 4 bytes each, in the block's own byte
        // order. For Intel 2200/100 is 98 08 00 00 64 00 00 00. Searching in the wrong order would
        // find nothing even in the untouched block.
        exif_set_rational(reinterpret_cast<uchar*>(seconds.data()), ExifByteOrder(order),
                          {2200, 100});
        QVERIFY(block.contains(seconds));
        QVERIFY(!stripped.contains(seconds));
        // A block without GPS comes back as it was.
        QCOMPARE(exifWithoutLocation(stripped), stripped);
        // Input that cannot be read as EXIF gives an empty block, so a caller must tell that apart
        // from a block returned unchanged.
        QVERIFY(exifWithoutLocation("not a TIFF").isEmpty());
    }

    // The EXIF states the resolution the output is written with.
    void exifForOutputStatesTheWrittenResolution() {
        const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_INTEL);
        const QByteArray block =
            exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
        QCOMPARE(exifResolution(block), QSizeF(300, 300));
        // Different values across and down, so that swapping the two would fail.
        QCOMPARE(exifResolution(exifForOutput(block, QSize(30, 40), QSizeF(72, 96))),
                 QSizeF(72, 96));
        // The same resolution: the bytes as they were.
        QCOMPARE(exifForOutput(block, QSize(30, 40), QSizeF(300, 300)),
                 exifForOutput(block, QSize(30, 40)));
    }

    void photoshopResourcesLoseOnlyTheirThumbnails() {
        // One IPTC record: the 1C marker, record 2, dataset 25, a length of 00 05 and five
        // letters. The explicit size keeps the zero byte in the length from ending the string.
        const QByteArray iptc("\x1C\x02\x19\x00\x05paris", 10);
        // 0x040C and 0x0409 are the two thumbnail resources. They sit between the ones to keep,
        // and some data has an odd length, so the walk must step over pad bytes to reach the last
        // block.
        const QByteArray resources = resource(0x0404, iptc) + resource(0x040C, "old pixels") +
                                     resource(0x0409, "older") + resource(0x040A, "\x01");
        const QByteArray kept = photoshopForOutput(resources);
        QCOMPARE(kept, resource(0x0404, iptc) + resource(0x040A, "\x01"));
        // iptcRecords gives the bare records without the resource header, and photoshopFromIptc
        // wraps them again, so together they restore the 0x0404 block exactly.
        QCOMPARE(iptcRecords(resources), iptc);
        QCOMPARE(photoshopFromIptc(iptc), resource(0x0404, iptc));
        QVERIFY(photoshopForOutput("8BIM\x04\x04").isEmpty());  // cut short
        // Trailing bytes that are no resource make the whole input rejected, though every block
        // before them is well formed.
        QVERIFY(photoshopForOutput(resources + "junk").isEmpty());
        QVERIFY(iptcRecords(resource(0x040A, "\x01")).isEmpty());
        const QByteArray app13 = QByteArray(kPhotoshopApp13, sizeof kPhotoshopApp13) + resources;
        QCOMPARE(
            photoshopFromApp13(reinterpret_cast<const uchar*>(app13.constData()), app13.size()),
            resources);
    }

    // Photoshop's ResolutionInfo says the written resolution, as the EXIF and XMP do.
    void photoshopResolutionIsTheOutputs() {
        // 72 per inch across, 28.3465 per centimetre (72 per inch) down: for each a 16.16
        // resolution, its unit and the width's or height's unit.
        const QByteArray info = QByteArray::fromHex("0048000000010001001c589100020002");
        // 300 is 0x012c, so the horizontal field changes from 0048 to 012c. The vertical one stays
        // as it was: 0x001c5891 is about 28.346 per centimetre, times 2.54 about 71.999 per inch.
        // The comparison with 72 must therefore allow for rounding, and a matching value keeps its
        // own unit.
        const QByteArray kept = photoshopForOutput(resource(0x03ED, info), QSizeF(300, 72));
        QCOMPARE(kept, resource(0x03ED, QByteArray::fromHex("012c000000010001001c589100020002")));
        QCOMPARE(photoshopForOutput(resource(0x03ED, info), QSizeF(72, 72)),
                 resource(0x03ED, info));
        // With no resolution passed, the resource is kept byte for byte.
        QCOMPARE(photoshopForOutput(resource(0x03ED, info)), resource(0x03ED, info));
    }

    // The text form a PNG keeps them in: hex in lines after the type and the count.
    void photoshopResourcesAsPngText() {
        const QByteArray bytes = resource(0x0404, QByteArray(100, '\x1C'));
        const QByteArray text = rawProfileText(bytes, "8bim");
        // The count is 12 bytes of header plus 100 of data, 112, right-aligned in eight columns.
        // The hex then opens with 8BIM, the id 0404 and the empty name.
        QVERIFY(text.startsWith("\n8bim\n     112\n3842494d04040000"));
        QCOMPARE(rawProfileBytes(text), bytes);
        // The count must agree with the data: 113 stated over 112 bytes gives an empty result, as
        // do digits that are not hex in the next check.
        QCOMPARE(rawProfileBytes(QByteArray(text).replace("     112", "     113")), QByteArray());
        QCOMPARE(rawProfileBytes(QByteArray(text).replace("3842", "zz42")), QByteArray());
        // A huge count over a single byte of data must be refused, and so must text without the
        // line breaks the form requires.
        QCOMPARE(rawProfileBytes("\n8bim\n99999999\n00"), QByteArray());
        QCOMPARE(rawProfileBytes("8bim 4 00000000"), QByteArray());
    }

    void aProfileIsKeptOnlyWholeAndForRgb_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<bool>("fits");
        const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        // A fixed formula instead of a random generator, so each run tests the same bytes. At 600
        // bytes it is longer than the 128-byte ICC header, so size alone does not rule it out.
        QByteArray noise(600, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) & 0xFF);
        QByteArray lying = adobe;  // a header that says it is longer than it is
        // The first four bytes of an ICC profile are its size, big-endian. Adding 1 to the third
        // byte claims 256 bytes more than there are.
        lying[2] = char(lying[2] + 1);
        QByteArray broken = adobe;  // whole, but its tag table points nowhere
        // After the 128-byte header come a 4-byte tag count and then 12-byte entries of signature,
        // offset and size. Bytes 132 to 143 are the first entry, so its offset becomes 0xFFFFFFFF
        // while the header and the total size stay right.
        for (int i = 132; i < 144; ++i)
            broken[i] = '\xFF';
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        const QByteArray grey = profileOf(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
        // The curve belongs to this function, not to the profile, and is released once the profile
        // has been saved and closed.
        cmsFreeToneCurve(gamma);
        // clang-format off
        QTest::newRow("Adobe RGB")       << adobe << true;
        QTest::newRow("Display P3")      << QColorSpace(QColorSpace::DisplayP3).iccProfile() << true;
        QTest::newRow("600 random bytes") << noise << false;
        QTest::newRow("cut to half")     << adobe.left(adobe.size() / 2) << false;
        QTest::newRow("length misstated") << lying << false;
        QTest::newRow("broken tags")     << broken << false;
        QTest::newRow("CMYK")            << readAll("/usr/share/color/icc/ghostscript/default_cmyk.icc") << false;
        // The Lab and grey profiles are complete and well formed, so their colour space alone is
        // the reason to refuse them.
        QTest::newRow("Lab")             << profileOf(cmsCreateLab4Profile(nullptr)) << false;
        QTest::newRow("grey")            << grey << false;
        QTest::newRow("empty")           << QByteArray() << false;
        // clang-format on
    }
    void aProfileIsKeptOnlyWholeAndForRgb() {
        QFETCH(QByteArray, profile);
        QFETCH(bool, fits);
        QCOMPARE(profileFitsRgb(profile), fits);
    }
};

LUMORA_REGISTER_TEST(MetadataBlocksTest)
#include "test_metadata_blocks.moc"
