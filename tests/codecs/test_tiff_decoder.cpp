// The TIFF decoder against libtiff's own reading of the same files (TIFFReadRGBAImage), over
// files made here with libtiff in every layout the decoder reads; CMYK against LittleCMS; every
// TIFF the writer makes read back as it was written; and the strip source against the whole
// decode.
#include <fcntl.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>
#include <QColorSpace>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "codecs/exif_block.h"
#include "codecs/exif_orientation.h"
#include "codecs/image_loader.h"
#include "codecs/photoshop_resources.h"
#include "codecs/picture_header.h"
#include "codecs/tiff_decoder.h"
#include "codecs/tiff_writer.h"
#include "support/camera_exif.h"
#include "support/files.h"
#include "support/header_size.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A plain aggregate, so the test tables fill it by position: Layout{rgb, 3, 8, contig, jpeg, 16}
// sets tile to 16 and leaves extra, orientation and pages at their defaults. The fields are all
// int, so reordering them or putting a new one in the middle would compile and quietly change the
// meaning of the rows below.
struct Layout {
    // The bare Layout{} is thus an upright, uncompressed, 8-bit RGB file in strips, which the
    // orientation and size limit tests use as it stands.
    int photometric = PHOTOMETRIC_RGB;
    int samples = 3;
    int bits = 8;
    int planar = PLANARCONFIG_CONTIG;
    int compression = COMPRESSION_NONE;
    // TIFF asks for tile sides that are multiples of 16, which is why the rows use 16 and 32.
    int tile = 0;    // a tile's side; 0: strips
    // The alpha counts among samples too: RGB with alpha is samples 4 and extra set. The mark for
    // none is -1 because 0 is itself a valid ExtraSamples kind (unspecified).
    int extra = -1;  // the alpha's ExtraSamples kind; -1: none
    int orientation = 1;
    int pages = 1;
};

// The sample s of pixel (x, y), page p: different everywhere, the low byte of a 16-bit sample
// too.
quint32 sampleAt(int x, int y, int s, int p, int bits) {
    // The sum of products gives neighbouring pixels, samples and pages different inputs; the
    // multiplication wraps at 32 bits and the shift drops the low bits, leaving a value that looks
    // random but is the same on each run. For x = 1 and the rest 0: 37 * 2654435761 wraps to
    // 3724842645, and shifted by 7 that is 29100333.
    const quint32 v = quint32(x * 37 + y * 91 + s * 53 + p * 101) * 2654435761u >> 7;
    // Keeps the low bits of the same v, so the value above gives 2349 at 16 bits, 45 at 8 bits and
    // 13 at 4 bits.
    return bits == 16 ? v & 0xFFFF : bits == 8 ? v & 0xFF : v & ((1u << bits) - 1);
}

// The same, where colours premultiplied by the alpha (the last sample) cannot exceed it.
quint32 sampleOf(const Layout& l, int x, int y, int s, int p) {
    // The raw value stands for straight alpha, for no alpha and for the alpha sample itself; with
    // one alpha at most, that sample is the last one.
    const quint32 v = sampleAt(x, y, s, p, l.bits);
    if (l.extra != EXTRASAMPLE_ASSOCALPHA || s == l.samples - 1) return v;
    // A premultiplied colour is colour times alpha, so one above its alpha has no meaning and two
    // decoders could clip it differently. A colour of 200 under an alpha of 120 is written as 120.
    return std::min(v, sampleAt(x, y, l.samples - 1, p, l.bits));
}

// Here index counts samples from the start of the row, not bytes. The row must come in zeroed,
// because the packed branch only ORs bits in.
void putSample(std::vector<uchar>& row, size_t index, quint32 v, int bits) {
    if (bits == 16) {
        // Stored in the machine's own byte order, as libtiff expects from its callers; memcpy
        // avoids writing a quint16 through a uchar pointer.
        const quint16 wide = quint16(v);
        std::memcpy(row.data() + 2 * index, &wide, 2);
    } else if (bits == 8) {
        row[index] = uchar(v);
    } else {  // packed, most significant bits first
        // Works for sample widths that divide 8, so no sample crosses a byte. At 4 bits, index 2
        // starts at bit 8: byte 1, shifted by 4 into the high half; index 3 starts at bit 12: byte
        // 1, shift 0, the low half.
        const size_t bit = index * size_t(bits);
        row[bit / 8] |= uchar(v << (8 - bits - bit % 8));
    }
}

// A file of the layout, w x h, made with libtiff.
QByteArray makeTiff(const QString& path, const Layout& l, int w, int h,
                    const QByteArray& icc = {}) {
    // Fills a file page by page from sampleOf, so a test can work out the samples again without
    // reading the file. Returns the file's bytes, or an empty array when it cannot be opened or a
    // tile or row is not written; callers check for that.
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff) return {};
    // TIFFWriteDirectory starts the next page with a blank directory, so the tags are set again on
    // each pass.
    for (int page = 0; page < l.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
        // The samples per pixel go in before ExtraSamples and the bits per sample before the
        // colour map, because libtiff checks or sizes those later tags by them.
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.planar);
        // Must come before the JPEG settings below: libtiff knows those tags only once the JPEG
        // codec has been chosen.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, l.orientation);
        // JPEG is lossy, so the samples in such a file are no longer the ones sampleAt gives. The
        // tests therefore compare with another decode of the file, not with the pattern.
        if (l.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        // YCbCr in JPEG, subsampled, from RGB rows as cameras and scanners write it.
        if (l.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (l.extra >= 0) {
            const uint16_t kinds[] = {uint16_t(l.extra)};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        if (l.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        if (!icc.isEmpty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
        // One table each for red, green and blue, of 1 << bits entries: 16 at 4 bits, 256 at 8.
        // The entries are 16-bit whatever the pixel's depth, as TIFF has them, and come from
        // sampleAt with the index as x and the channel as y.
        std::vector<uint16_t> map[3];
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << l.bits); ++i)
                    map[c].push_back(uint16_t(sampleAt(i, c, 0, 0, 16)));
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        if (l.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, l.pages);
        }
        // With separate planes a row holds one sample per pixel and the file holds samples rows
        // for each row of the picture; otherwise a row holds the samples side by side and there is
        // a single pass with s = 0. The two counts below let the same loops write both.
        const bool planes = l.planar == PLANARCONFIG_SEPARATE;
        const int perPixel = planes ? 1 : l.samples;
        const int planeCount = planes ? l.samples : 1;
        // The tile size has to be set before TIFFTileSize is asked, which works from it.
        if (l.tile) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, l.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, l.tile);
            // Tiles start at multiples of the side until they pass the edge. A 45 x 37 picture in
            // tiles of 16 takes 3 x 3, the last column covering x 32 to 47 though the picture ends
            // at 44.
            for (int s = 0; s < planeCount; ++s)
                for (int ty = 0; ty < h; ty += l.tile)
                    for (int tx = 0; tx < w; tx += l.tile) {
                        std::vector<uchar> tile(size_t(TIFFTileSize(tiff)), 0);
                        // The bytes in one tile row, found from libtiff's own tile size so that
                        // packed samples need no sum of their own: 768 / 16 = 48 for 8-bit RGB, 8
                        // for one 4-bit sample.
                        const size_t rowBytes = tile.size() / size_t(l.tile);
                        for (int y = 0; y < l.tile; ++y) {
                            std::vector<uchar> row(rowBytes, 0);
                            // Runs over the full tile, so the padding beyond the picture's edges
                            // holds pattern samples and not zeros. Padding that leaks into a
                            // decoded picture then shows up as wrong pixels.
                            for (int x = 0; x < l.tile; ++x)
                                for (int i = 0; i < perPixel; ++i)
                                    putSample(row, size_t(x * perPixel + i),
                                              sampleOf(l, tx + x, ty + y, planes ? s : i, page),
                                              l.bits);
                            std::memcpy(tile.data() + size_t(y) * rowBytes, row.data(), rowBytes);
                        }
                        if (TIFFWriteTile(tiff, tile.data(), uint32_t(tx), uint32_t(ty), 0,
                                          uint16_t(s)) < 0)
                            return {};
                    }
        } else {
            // JPEG's strips are whole rows of its blocks.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.compression == COMPRESSION_JPEG ? 16 : 7);
            // Plane by plane, each from its top row down, because libtiff's compressed strips take
            // their rows in order. For 37 rows, strips of 7 make six with 2 rows in the last, and
            // JPEG's strips of 16 make three with 5 in the last.
            for (int s = 0; s < planeCount; ++s)
                for (int y = 0; y < h; ++y) {
                    // A fresh zeroed row each time, as putSample needs for packed samples; bits
                    // left from the row before would be ORed into this one.
                    std::vector<uchar> row(size_t(TIFFScanlineSize(tiff)), 0);
                    for (int x = 0; x < w; ++x)
                        for (int i = 0; i < perPixel; ++i)
                            putSample(row, size_t(x * perPixel + i),
                                      sampleOf(l, x, y, planes ? s : i, page), l.bits);
                    if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), uint16_t(s)) < 0)
                        return {};
                }
        }
        // Ends the page. Without it, the tags of the next pass would be set on this page's
        // directory.
        TIFFWriteDirectory(tiff);
    }
    // Closing comes before reading back, because libtiff may still hold parts of the file until
    // then.
    TIFFClose(tiff);
    return readAll(path);
}

// libtiff's own decode, premultiplied RGBA, as an ARGB32_Premultiplied picture, top row first.
// Its grey with alpha comes with straight colours (libtiff leaves the grey as it is).
QImage libtiffDecode(const QString& path, bool straight = false) {
    // Opening reads the first directory and nothing here moves on from it, so a file of two pages
    // gives its first.
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tiff) return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    // Asks for the top left as origin; the plain TIFFReadRGBAImage puts the bottom row first. The
    // final 0 tells libtiff to go on past errors in the data.
    const int ok = TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    if (!ok) return {};
    // The format only states how the values already are: setPixel stores them unchanged in both.
    // With straight set, the conversion at the end does the multiplying, so grey 200 under alpha
    // 128 becomes about 100; otherwise that conversion changes nothing.
    QImage image(int(w), int(h),
                 straight ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
            // The raster packs four channels into each word in libtiff's own order, which differs
            // from QRgb's, so they are taken out with its macros and packed again.
            const uint32_t p = raster[size_t(y) * w + size_t(x)];
            image.setPixel(x, y, qRgba(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)));
        }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The decoded picture with its alpha put back, premultiplied as libtiff gives it.
QImage premultiplied(const LoadedImage& loaded) {
    // The decoder gives opaque pixels with straight colours and the alpha as a plane of its own.
    // They must be joined in a straight format first: putting the alpha into a premultiplied
    // picture would leave its colours unmultiplied.
    QImage image = toImage(loaded.image).convertToFormat(QImage::Format_ARGB32);
    if (!loaded.alpha.isNull())
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                image.setPixel(
                    x, y, qRgba(qRed(p), qGreen(p), qBlue(p), loaded.alpha.constScanLine(y)[x]));
            }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The result is 0 when the pictures agree everywhere. It walks the size of the first, so the
// second must be at least as large. Given premultiplied pictures it compares the stored values,
// where a pixel of alpha 0 has colours 0 and whatever it hid does not count.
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

// Goes through decodeImage, which takes any format, and asks for the alpha to be kept, since
// premultiplied() and the alpha checks read it from the result.
LoadedImage decoded(const QString& path) {
    const QByteArray bytes = readAll(path);
    return decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 0, nullptr,
                       PngInput::Accepted, AlphaInput::Kept);
}

// A block that cannot be parsed gives a text of its own, so that a failed test shows the
// difference between a broken block and a wrong tag.
QString exifText(const QByteArray& block, ExifIfd ifd, ExifTag tag) {
    const Exif data = parsed(block);
    return data ? text(data.get(), ifd, tag) : QStringLiteral("(unreadable)");
}

// An empty result is taken to mean the profile is not installed: the tests that need one skip or
// leave their rows out.
QByteArray profileBytes(const char* name) {
    return readAll(QStringLiteral("/usr/share/color/icc/ghostscript/") + QLatin1String(name));
}

// Null when the file is not offered in strips. Each call opens the file afresh, which a second
// pass over the same file relies on.
std::unique_ptr<StripSource> stripSource(const QString& path) {
    return openTiffStripSource(OpenedFile::open(path));
}

// The source's rows read in strips of `rows` (the last may have fewer), as one picture: from the
// top, or from the bottom where asked; null when a read or the finish fails.
Picture readInStrips(StripSource& source, int rows, bool fromBottom = false) {
    // Follows the order a source is used in: begin once, then the reads, then finish. An error may
    // come to light only at finish, so rows already read count for nothing until it succeeds.
    Picture whole(source.size());
    if (!source.begin()) return {};
    // Rounds up so that the last few rows get a strip: 37 rows in strips of 5 give (37 + 4) / 5 =
    // 8.
    const int strips = (whole.height() + rows - 1) / rows;
    for (int k = 0; k < strips; ++k) {
        // From the bottom, the short strip comes first. With 37 rows in strips of 5, k = 0 gives
        // top 35 and a count of 2, then tops 30, 25 and so on down to 0.
        const int top = (fromBottom ? strips - 1 - k : k) * rows;
        const int count = std::min(rows, whole.height() - top);
        // No pixels of its own: the strip is laid over the rows of the whole picture, so each read
        // writes straight into its place. It needs the whole picture's bytes per line, or its
        // second row would start in the wrong place.
        Picture strip(whole.scanLine(top), whole.width(), count, whole.bytesPerLine(),
                      PixelFormat::Rgb32);
        if (!source.read(strip, top)) return {};
    }
    return source.finish() ? whole : Picture();
}

}  // namespace

// Lets QTest carry a Layout in a data column and fetch it again. It specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class TiffDecoderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // A file as libtiff writes it, width x 400, with an EXIF directory after the pixels and the
    // camera's tags (an XMP packet too); empty when libtiff could not make it.
    QString libtiffWithExif(int width) {
        // The width is in the name, so files of different widths do not overwrite each other;
        // asking twice for one width makes the same file again.
        const QString path = dir_.filePath(QStringLiteral("exif-%1.tif").arg(width));
        TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
        if (!tiff) return {};
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 400);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_MAKE, "Lumora Camera Works");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Model of a long name, out of line");
        const QByteArray xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
        // Holds the place for now: the EXIF directory's offset is known only once it has been
        // written, after the pixels, and is filled in further down.
        TIFFSetField(tiff, TIFFTAG_EXIFIFD, uint64_t(0));
        // Mid-grey, with the red of one pixel set to the row number on each row. The row is not
        // cleared between, so the marks add up: at width 40, row 41 marks pixel 1 with 41 and
        // still carries the marks of the rows above.
        std::vector<uchar> row(size_t(width) * 3, 0x80);
        bool ok = true;
        for (int y = 0; y < 400; ++y) {
            row[size_t(y % width) * 3] = uchar(y);
            ok = ok && TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) > 0;
        }
        // The order matters. The picture's directory is written first, then
        // TIFFCreateEXIFDirectory (0 means success) makes a blank EXIF directory the current one,
        // so the next two tags land there and not in the picture's.
        ok = ok && TIFFWriteDirectory(tiff) && TIFFCreateEXIFDirectory(tiff) == 0;
        TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, "2026:05:04 03:02:01");
        TIFFSetField(tiff, EXIFTAG_LENSMAKE, "Lumora Optics, a lens maker of long name");
        uint64_t exifOffset = 0;
        // Writes the EXIF directory outside the chain of pages and gives its offset, then makes
        // the first directory current again so that the offset can be set in it.
        ok = ok && TIFFWriteCustomDirectory(tiff, &exifOffset) && TIFFSetDirectory(tiff, 0);
        TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifOffset);
        // Writes the first directory again at the end of the file, now with the true offset, and
        // points the header to it.
        ok = ok && TIFFRewriteDirectory(tiff);
        TIFFClose(tiff);
        return ok ? path : QString();
    }

  private slots:
    // The tests write their files here; without the directory they would fail one by one for
    // reasons of no use.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Each layout against libtiff's decode of the same file: 8-bit samples exactly, 16-bit ones
    // and a premultiplied alpha within one step of rounding.
    void matchesLibtiff_data() {
        // The tolerance is the largest difference allowed in any channel, on the 0 to 255 scale.
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<int>("tolerance");
        const int rgb = PHOTOMETRIC_RGB, grey = PHOTOMETRIC_MINISBLACK;
        const int contig = PLANARCONFIG_CONTIG, planes = PLANARCONFIG_SEPARATE;
        const int none = COMPRESSION_NONE, lzw = COMPRESSION_LZW, zip = COMPRESSION_ADOBE_DEFLATE,
                  packbits = COMPRESSION_PACKBITS, jpeg = COMPRESSION_JPEG;
        const int unassoc = EXTRASAMPLE_UNASSALPHA, assoc = EXTRASAMPLE_ASSOCALPHA;
        // clang-format off
        QTest::newRow("rgb 8")                  << Layout{rgb, 3, 8, contig, none} << 0;
        QTest::newRow("rgb 8 lzw")              << Layout{rgb, 3, 8, contig, lzw} << 0;
        QTest::newRow("rgb 8 deflate")          << Layout{rgb, 3, 8, contig, zip} << 0;
        QTest::newRow("rgb 8 packbits")         << Layout{rgb, 3, 8, contig, packbits} << 0;
        // Exact even though JPEG loses detail, because the other side is libtiff's decode of the
        // same compressed data.
        QTest::newRow("rgb 8 jpeg")             << Layout{rgb, 3, 8, contig, jpeg} << 0;
        QTest::newRow("rgb 8 jpeg tiled")       << Layout{rgb, 3, 8, contig, jpeg, 16} << 0;
        QTest::newRow("ycbcr jpeg")             << Layout{PHOTOMETRIC_YCBCR, 3, 8, contig, jpeg} << 0;
        QTest::newRow("ycbcr jpeg tiled")       << Layout{PHOTOMETRIC_YCBCR, 3, 8, contig, jpeg, 16} << 0;
        QTest::newRow("rgb 8 planes")           << Layout{rgb, 3, 8, planes, lzw} << 0;
        QTest::newRow("rgb 8 tiled")            << Layout{rgb, 3, 8, contig, zip, 16} << 0;
        QTest::newRow("rgb 8 tiled planes")     << Layout{rgb, 3, 8, planes, none, 32} << 0;
        // From 16 bits down to 8 the two decoders may round differently, hence the 1.
        QTest::newRow("rgb 16")                 << Layout{rgb, 3, 16, contig, none} << 1;
        QTest::newRow("rgb 16 deflate tiled")   << Layout{rgb, 3, 16, contig, zip, 16} << 1;
        QTest::newRow("rgb 16 lzw planes")      << Layout{rgb, 3, 16, planes, lzw} << 1;
        // The colours are multiplied by the alpha by Qt on one side and by libtiff on the other,
        // so the last step may differ by one.
        QTest::newRow("rgba 8 unassociated")    << Layout{rgb, 4, 8, contig, lzw, 0, unassoc} << 1;
        QTest::newRow("rgba 8 associated")      << Layout{rgb, 4, 8, contig, none, 0, assoc} << 1;
        QTest::newRow("rgba 16 planes")         << Layout{rgb, 4, 16, planes, zip, 0, unassoc} << 1;
        QTest::newRow("rgba 8 tiled")           << Layout{rgb, 4, 8, contig, none, 16, unassoc} << 1;
        QTest::newRow("grey 8")                 << Layout{grey, 1, 8, contig, packbits} << 0;
        QTest::newRow("grey 16")                << Layout{grey, 1, 16, contig, lzw} << 1;
        QTest::newRow("grey 8 min-is-white")    << Layout{PHOTOMETRIC_MINISWHITE, 1, 8, contig, none} << 0;
        QTest::newRow("grey alpha 8")           << Layout{grey, 2, 8, contig, zip, 0, unassoc} << 1;
        QTest::newRow("grey 4 bits")            << Layout{grey, 1, 4, contig, none} << 0;
        QTest::newRow("bilevel")                << Layout{grey, 1, 1, contig, packbits} << 0;
        QTest::newRow("palette 8")              << Layout{PHOTOMETRIC_PALETTE, 1, 8, contig, lzw} << 0;
        QTest::newRow("palette 4 tiled")        << Layout{PHOTOMETRIC_PALETTE, 1, 4, contig, none, 16} << 0;
        QTest::newRow("cmyk 8, no profile")     << Layout{PHOTOMETRIC_SEPARATED, 4, 8, contig, lzw} << 0;
        // Spelled out to reach the last field: tile 0, extra -1, orientation 1, pages 2. The pages
        // differ in their samples, so decoding the second would show.
        QTest::newRow("two pages: the first")   << Layout{rgb, 3, 8, contig, zip, 0, -1, 1, 2} << 0;
        // clang-format on
    }
    void matchesLibtiff() {
        QFETCH(Layout, layout);
        QFETCH(int, tolerance);
        const QString path = dir_.filePath(QStringLiteral("%1.tif").arg(QTest::currentDataTag()));
        // The size fits no unit evenly. 45 is two tiles of 16 and 13 pixels more, 37 is five
        // strips of 7 and 2 rows more, and 45 one-bit pixels leave 3 spare bits in the sixth byte;
        // this brings in partial tiles, short strips and padded rows.
        const QByteArray bytes = makeTiff(path, layout, 45, 37);
        QVERIFY(!bytes.isEmpty());
        const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK;
        // Only this grey with alpha comes from libtiff unmultiplied, so only then is the reference
        // told that its colours are straight.
        const QImage reference = libtiffDecode(path, grey && layout.extra >= 0);
        QVERIFY(!reference.isNull());
        const LoadedImage loaded = decoded(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.format(), PixelFormat::Rgb32);
        QCOMPARE(loaded.image.size(), QSize(45, 37));
        // Both ways round: an alpha in the file must come out, and a file without one must not
        // gain a plane.
        QCOMPARE(loaded.alpha.isNull(), layout.extra < 0);
        const int difference = largestChannelDifference(premultiplied(loaded), reference);
        QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
        QCOMPARE(headerSize(path), std::optional<QSize>(QSize(45, 37)));
    }

    // The Orientation tag turns the picture upright as an EXIF orientation does; the size from
    // the header is the upright one.
    void orientationIsApplied_data() {
        QTest::addColumn<int>("orientation");
        // From 2, since 1 is upright already and serves as the plain picture.
        for (int o = 2; o <= 8; ++o)
            QTest::newRow(qPrintable(QString::number(o))) << o;
    }
    void orientationIsApplied() {
        QFETCH(int, orientation);
        const QString plain = dir_.filePath(QStringLiteral("plain.tif"));
        const QString turned = dir_.filePath(QStringLiteral("turned-%1.tif").arg(orientation));
        // The sides differ so that a missing swap of width and height shows up in the size.
        makeTiff(plain, Layout{}, 21, 13);
        Layout layout;
        layout.orientation = orientation;
        makeTiff(turned, layout, 21, 13);
        const LoadedImage loaded = decoded(turned);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // Both files hold the same samples in the same order and differ only in the tag, so the
        // plain one, turned by the EXIF code, is what the decoder must give.
        QCOMPARE(loaded.image, orientUpright(decoded(plain).image, orientation));
        // Orientations 5 to 8 swap the axes, so a stored 21 x 13 stands 13 wide.
        QCOMPARE(headerSize(turned)->width(), orientation >= 5 ? 13 : 21);
    }

    // CMYK goes to sRGB through its profile, exactly as LittleCMS takes it there; the profile
    // is not handed on. 16-bit inks are rounded to 8 first.
    void cmykThroughItsProfile_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("planar");
        QTest::newRow("8") << 8 << int(PLANARCONFIG_CONTIG);
        QTest::newRow("8 planes") << 8 << int(PLANARCONFIG_SEPARATE);
        QTest::newRow("16") << 16 << int(PLANARCONFIG_CONTIG);
    }
    void cmykThroughItsProfile() {
        QFETCH(int, bits);
        QFETCH(int, planar);
        const QByteArray profile = profileBytes("default_cmyk.icc");
        if (profile.isEmpty()) QSKIP("the ICC profiles of Debian's libgs-common are not installed");
        const QString path = dir_.filePath(QStringLiteral("cmyk.tif"));
        Layout layout{PHOTOMETRIC_SEPARATED, 4, bits, planar, COMPRESSION_LZW};
        QVERIFY(!makeTiff(path, layout, 19, 11, profile).isEmpty());
        const LoadedImage loaded = decoded(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // The pixels are already sRGB at this point; handing on the CMYK profile would have a
        // later reader convert them again, through a profile for four inks.
        QVERIFY(loaded.iccProfile.isEmpty());
        cmsHPROFILE in =
            cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The reference must be built as the decoder builds its own, perceptual intent and 8 bits
        // in and out, for the exact comparison below to hold.
        cmsHTRANSFORM transform =
            cmsCreateTransform(in, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        int most = 0;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19; ++x) {
                uchar ink[4], rgb[3];
                for (int s = 0; s < 4; ++s) {
                    const quint32 v = sampleAt(x, y, s, 0, bits);
                    // Divides by 257 and rounds to nearest without a division: 128 gives 65535 >>
                    // 16 = 0, 129 gives 65790 >> 16 = 1, and 65535 gives 255. The product stays
                    // well within 32 bits.
                    ink[s] = bits == 8 ? uchar(v) : uchar((v * 255 + 32895) >> 16);
                }
                cmsDoTransform(transform, ink, rgb, 1);
                const QRgb got = loaded.image.pixel(x, y);
                most = std::max({most, std::abs(qRed(got) - rgb[0]), std::abs(qGreen(got) - rgb[1]),
                                 std::abs(qBlue(got) - rgb[2])});
            }
        cmsDeleteTransform(transform);
        cmsCloseProfile(srgb);
        cmsCloseProfile(in);
        QCOMPARE(most, 0);
    }

    // What the writer makes reads back as it was: the pixels, the alpha, the profile, the
    // resolution, and the camera's EXIF (its block at the file's head keeps its offsets).
    void readsWhatTheWriterWrites_data() {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<bool>("exif");
        QTest::newRow("rgb") << false << false;
        QTest::newRow("rgba") << true << false;
        QTest::newRow("rgb, exif, profile") << false << true;
        QTest::newRow("rgba, exif, profile") << true << true;
    }
    void readsWhatTheWriterWrites() {
        QFETCH(bool, alpha);
        QFETCH(bool, exif);
        QImage image = toImage(noise(300, 200, 3));
        if (alpha) {
            // The alpha needs a format that stores it. Over 300 columns x % 256 runs through all
            // 256 values, fully clear and fully opaque among them, and starts again at column 256.
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, (image.pixel(x, y) & 0xFFFFFF) | quint32(x % 256) << 24);
        }
        const QByteArray profile = exif ? QColorSpace(QColorSpace::DisplayP3).iccProfile() : "";
        QByteArray block;
        if (exif) {
            // The block goes the way a camera's file would: the APP1 segment, the EXIF taken out
            // of it, then made ready for a picture of this size. The checks at the end compare
            // with this finished block, not with the camera's original.
            const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_MOTOROLA);
            block = exifForOutput(
                exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()),
                image.size());
        }
        // Collects the file in memory, so it can be decoded without touching the disk.
        FileWriter out;
        QVERIFY(writeTiff(toPicture(image), out,
                          {.iccProfile = profile, .exif = block, .dotsPerInch = QSizeF(300, 150)}));
        const QByteArray file(out.bytes().data(), qsizetype(out.bytes().size()));
        const LoadedImage loaded =
            decodeImage(reinterpret_cast<const uchar*>(file.constData()), file.size(), 0, nullptr,
                        PngInput::Accepted, AlphaInput::Kept);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        // Both sides are premultiplied and turned back in the same way, so they lose the same to
        // rounding, and colours under alpha 0 do not matter.
        QCOMPARE(premultiplied(loaded).convertToFormat(QImage::Format_ARGB32),
                 image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                     .convertToFormat(QImage::Format_ARGB32));
        // The comparison above has been through rounding, so the alpha is also checked on the
        // plane itself. One row is enough, as the alpha depends only on x: column 200 must hold
        // 200.
        if (alpha)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, 5)), int(loaded.alpha.constScanLine(5)[x]));
        // Without an alpha nothing needs multiplying, and the pictures must be equal as they are.
        if (!alpha) QCOMPARE(loaded.image, toPicture(image));
        QCOMPARE(loaded.iccProfile, profile);
        // The two resolutions differ so that swapping across and down would be noticed.
        QCOMPARE(loaded.dotsPerInch, QSizeF(300, 150));
        if (!exif) {
            QVERIFY(loaded.exif.isEmpty());
            return;
        }
        // The camera's tags, read by libexif from the block handed on, are the written ones.
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_0, EXIF_TAG_MAKE),
                 exifText(block, EXIF_IFD_0, EXIF_TAG_MAKE));
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                 exifText(block, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
        // The cast is needed because libexif defines its GPS tags as plain numbers, not as members
        // of ExifTag.
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)),
                 exifText(block, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)));
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE),
                 exifText(block, EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE));
    }

    // A TIFF's own EXIF directory (libtiff writes it after the pixels) is handed on as an EXIF
    // block with the camera's first-directory tags, moved to the block's start with its offsets,
    // small whatever lies before it.
    void exifDirectoriesAreHandedOn_data() {
        // The width sets how many pixel bytes lie before the EXIF directory: 40 x 3 x 400 = 48,000
        // in the first row.
        QTest::addColumn<int>("width");
        QTest::newRow("near the head") << 40;
        // 1200 x 3 x 400 = 1,440,000 bytes of pixels, uncompressed, come before the EXIF
        // directory.
        QTest::newRow("past a megabyte") << 1200;
    }
    void exifDirectoriesAreHandedOn() {
        QFETCH(int, width);
        const QString path = libtiffWithExif(width);
        QVERIFY(!path.isEmpty());
        const LoadedImage loaded = decoded(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QVERIFY(!loaded.exif.isEmpty());
        // Far below either file's pixel bytes, so the block cannot have carried along what lay
        // before the directory.
        QVERIFY(loaded.exif.size() < 4096);
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_0, EXIF_TAG_MAKE),
                 QStringLiteral("Lumora Camera Works"));
        // A value longer than four bytes is stored apart from its directory entry, behind an
        // offset. Reading the whole text back shows that the offset was moved along with the data.
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_0, EXIF_TAG_MODEL),
                 QStringLiteral("Model of a long name, out of line"));
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                 QStringLiteral("2026:05:04 03:02:01"));
        QCOMPARE(exifText(loaded.exif, EXIF_IFD_EXIF, ExifTag(0xA433)),  // LensMake
                 QStringLiteral("Lumora Optics, a lens maker of long name"));
    }

    // The strip source gives the whole decode's pixels and metadata for each layout it takes,
    // in strips of any height; the layouts that need the whole picture (an alpha, libtiff's
    // RGBA conversion, turned rows, a profile to convert through) are left to the whole decode.
    void stripsAreTheWholeDecode_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("rows");
        // Whether the strip source should offer this file at all; false means stripSource gives
        // null.
        QTest::addColumn<bool>("streams");
        const int rgb = PHOTOMETRIC_RGB, grey = PHOTOMETRIC_MINISBLACK,
                  cmyk = PHOTOMETRIC_SEPARATED;
        const int contig = PLANARCONFIG_CONTIG, planes = PLANARCONFIG_SEPARATE;
        const int none = COMPRESSION_NONE, lzw = COMPRESSION_LZW, zip = COMPRESSION_ADOBE_DEFLATE,
                  packbits = COMPRESSION_PACKBITS, jpeg = COMPRESSION_JPEG;
        const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        // Empty where the profiles are not installed; the two rows that use them are then left out
        // at the end of the table.
        const QByteArray inks = profileBytes("default_cmyk.icc");
        const QByteArray greyProfile = profileBytes("default_gray.icc");
        // clang-format off
        QTest::newRow("rgb 8, rows one by one") << Layout{rgb, 3, 8, contig, none} << p3 << 1 << true;
        QTest::newRow("rgb 8 lzw")              << Layout{rgb, 3, 8, contig, lzw} << QByteArray() << 5 << true;
        // As many rows as the picture has, so a single read takes it all.
        QTest::newRow("rgb 8 deflate, one strip") << Layout{rgb, 3, 8, contig, zip} << p3 << 37 << true;
        QTest::newRow("rgb 8 packbits")         << Layout{rgb, 3, 8, contig, packbits} << QByteArray() << 16 << true;
        QTest::newRow("rgb 8 jpeg")             << Layout{rgb, 3, 8, contig, jpeg} << QByteArray() << 5 << true;
        // Strips of 7 over tiles of 16 do not line up: the rows from 14 to 20 need the end of one
        // row of tiles and the start of the next.
        QTest::newRow("rgb 8 jpeg tiled")       << Layout{rgb, 3, 8, contig, jpeg, 16} << QByteArray() << 7 << true;
        QTest::newRow("ycbcr jpeg")             << Layout{PHOTOMETRIC_YCBCR, 3, 8, contig, jpeg} << QByteArray() << 3 << true;
        QTest::newRow("ycbcr jpeg tiled")       << Layout{PHOTOMETRIC_YCBCR, 3, 8, contig, jpeg, 16} << QByteArray() << 20 << true;
        QTest::newRow("rgb 8 planes")           << Layout{rgb, 3, 8, planes, lzw} << QByteArray() << 4 << true;
        QTest::newRow("rgb 8 tiled")            << Layout{rgb, 3, 8, contig, zip, 16} << QByteArray() << 9 << true;
        // A strip of 33 rows is taller than a tile of 32, so the first read needs two rows of
        // tiles.
        QTest::newRow("rgb 8 tiled planes")     << Layout{rgb, 3, 8, planes, none, 32} << QByteArray() << 33 << true;
        QTest::newRow("rgb 16")                 << Layout{rgb, 3, 16, contig, none} << QByteArray() << 6 << true;
        QTest::newRow("rgb 16 deflate tiled")   << Layout{rgb, 3, 16, contig, zip, 16} << QByteArray() << 5 << true;
        QTest::newRow("rgb 16 lzw planes")      << Layout{rgb, 3, 16, planes, lzw} << QByteArray() << 8 << true;
        QTest::newRow("grey 8")                 << Layout{grey, 1, 8, contig, packbits} << QByteArray() << 5 << true;
        // An RGB profile does not fit a grey picture, so there is nothing to convert through and
        // the file can still be read in strips.
        QTest::newRow("grey 16, an rgb profile dropped") << Layout{grey, 1, 16, contig, lzw} << p3 << 5 << true;
        QTest::newRow("grey 8 min-is-white")    << Layout{PHOTOMETRIC_MINISWHITE, 1, 8, contig, none} << QByteArray() << 5 << true;
        QTest::newRow("cmyk 8, no profile")     << Layout{cmyk, 4, 8, contig, lzw} << QByteArray() << 5 << true;
        QTest::newRow("cmyk 16 planes, no profile") << Layout{cmyk, 4, 16, planes, zip} << QByteArray() << 5 << true;
        QTest::newRow("two pages: the first")   << Layout{rgb, 3, 8, contig, zip, 0, -1, 1, 2} << QByteArray() << 5 << true;
        // Orientation 2 only reverses pixels within a row, so the rows keep their order and tiles
        // are no hindrance either.
        QTest::newRow("mirrored left to right") << Layout{rgb, 3, 8, contig, lzw, 0, -1, 2} << QByteArray() << 5 << true;
        QTest::newRow("mirrored, tiled")        << Layout{rgb, 3, 8, contig, none, 16, -1, 2} << QByteArray() << 5 << true;
        QTest::newRow("rgba 8: whole")          << Layout{rgb, 4, 8, contig, lzw, 0, EXTRASAMPLE_UNASSALPHA} << QByteArray() << 5 << false;
        QTest::newRow("rgba 8 associated: whole") << Layout{rgb, 4, 8, contig, none, 0, EXTRASAMPLE_ASSOCALPHA} << QByteArray() << 5 << false;
        QTest::newRow("grey alpha: whole")      << Layout{grey, 2, 8, contig, zip, 0, EXTRASAMPLE_UNASSALPHA} << QByteArray() << 5 << false;
        QTest::newRow("grey 4 bits: whole")     << Layout{grey, 1, 4, contig, none} << QByteArray() << 5 << false;
        QTest::newRow("palette: whole")         << Layout{PHOTOMETRIC_PALETTE, 1, 8, contig, lzw} << QByteArray() << 5 << false;
        // Orientations 3 and 4 put the file's last row at the top, so they depend on strips that
        // can be read in any order. The same turns with tiles or separate planes, further down,
        // are left to the whole decode.
        QTest::newRow("turned half round")      << Layout{rgb, 3, 8, contig, lzw, 0, -1, 3} << QByteArray() << 5 << true;
        QTest::newRow("mirrored top to bottom, rows one by one") << Layout{rgb, 3, 8, contig, zip, 0, -1, 4} << QByteArray() << 1 << true;
        QTest::newRow("mirrored top to bottom, one strip") << Layout{grey, 1, 16, contig, none, 0, -1, 4} << QByteArray() << 37 << true;
        QTest::newRow("turned half round, tiled: whole") << Layout{rgb, 3, 8, contig, lzw, 16, -1, 3} << QByteArray() << 5 << false;
        QTest::newRow("mirrored top to bottom, planes: whole") << Layout{rgb, 3, 8, planes, lzw, 0, -1, 4} << QByteArray() << 5 << false;
        // After a quarter turn a row of the upright picture is a column of the file, so even one
        // row needs data from the file's full height.
        QTest::newRow("turned a quarter: whole") << Layout{rgb, 3, 8, contig, lzw, 0, -1, 6} << QByteArray() << 5 << false;
        if (!inks.isEmpty())
            QTest::newRow("cmyk through its profile: whole") << Layout{cmyk, 4, 8, contig, lzw} << inks << 5 << false;
        if (!greyProfile.isEmpty())
            QTest::newRow("grey through its profile: whole") << Layout{grey, 1, 8, contig, lzw} << greyProfile << 5 << false;
        // clang-format on
    }
    void stripsAreTheWholeDecode() {
        QFETCH(Layout, layout);
        QFETCH(QByteArray, profile);
        QFETCH(int, rows);
        QFETCH(bool, streams);
        const QString path =
            dir_.filePath(QStringLiteral("strips %1.tif").arg(QTest::currentDataTag()));
        QVERIFY(!makeTiff(path, layout, 45, 37, profile).isEmpty());
        // The expected picture and metadata, from the same file by the ordinary loader. The strip
        // source is measured against this and not against libtiff, which matchesLibtiff covers.
        const LoadedImage whole = loadImageOrPng(path);
        QVERIFY2(whole.ok(), qPrintable(whole.error));
        std::unique_ptr<StripSource> source = stripSource(path);
        QCOMPARE(source != nullptr, streams);
        // The table expected no source here, and the comparison before this has confirmed it.
        if (!source) return;
        // Strips of a few rows are read in any order; tiles and planes from the top.
        QCOMPARE(source->anyOrder(), layout.tile == 0 && layout.planar == PLANARCONFIG_CONTIG);
        QCOMPARE(source->size(), whole.image.size());
        QCOMPARE(source->metadata.iccProfile, whole.iccProfile);
        QCOMPARE(source->metadata.dotsPerInch, whole.dotsPerInch);
        const Picture strips = readInStrips(*source, rows);
        QVERIFY2(!strips.isNull(), qPrintable(source->error()));
        QCOMPARE(strips, whole.image);
        if (!source->anyOrder()) return;
        // The first source has been read through and finished, so the pass from the bottom begins
        // with a new one.
        source = stripSource(path);
        const Picture fromBottom = readInStrips(*source, rows, true);
        QVERIFY2(!fromBottom.isNull(), qPrintable(source->error()));
        QCOMPARE(fromBottom, whole.image);
    }

    // The metadata the strip source hands on is the whole decode's: the writer's own file (its
    // EXIF block at the head, the profile, the resolution) and libtiff's (the EXIF after the
    // pixels, XMP, IPTC).
    void stripMetadataIsTheWholeDecodes() {
        const QByteArray app1 = cameraExif(EXIF_BYTE_ORDER_MOTOROLA);
        const Picture picture = noise(300, 200, 3);
        const QByteArray block = exifForOutput(
            exifFromApp1(reinterpret_cast<const uchar*>(app1.constData()), app1.size()),
            picture.size());
        const QByteArray iptc = photoshopFromIptc(QByteArray::fromHex("1c0250000443617421"));
        FileWriter out;
        QVERIFY(writeTiff(picture, out,
                          {.iccProfile = QColorSpace(QColorSpace::DisplayP3).iccProfile(),
                           .exif = block,
                           .xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>",
                           .iptc = iptc,
                           .dotsPerInch = QSizeF(300, 150)}));
        const QString ours = dir_.filePath(QStringLiteral("ours.tif"));
        writeBytes(ours, QByteArray(out.bytes().data(), qsizetype(out.bytes().size())));
        // One file has its EXIF before the pixels and the other after them, so both places are
        // covered by the same checks.
        for (const QString& path : {ours, libtiffWithExif(1200)}) {
            const LoadedImage whole = loadImageOrPng(path);
            QVERIFY2(whole.ok(), qPrintable(whole.error));
            std::unique_ptr<StripSource> source = stripSource(path);
            QVERIFY(source);
            // Without this, two empty blocks would count as equal.
            QVERIFY(!whole.exif.isEmpty());
            QCOMPARE(source->metadata.exif, whole.exif);
            QCOMPARE(source->metadata.iccProfile, whole.iccProfile);
            QCOMPARE(source->metadata.xmp, whole.xmp);
            QCOMPARE(source->metadata.iptc, whole.iptc);
            QCOMPARE(source->metadata.dotsPerInch, whole.dotsPerInch);
            // Strips of 64 leave a short last one in both files: 200 rows give 64, 64, 64 and 8,
            // and 400 rows end with 16.
            QCOMPARE(readInStrips(*source, 64), whole.image);
        }
        // The loop only shows that both ways of reading agree, which two empty packets would do as
        // well; this makes sure the writer's file had something to compare.
        QVERIFY(!loadImageOrPng(ours).xmp.isEmpty());
        QVERIFY(!loadImageOrPng(ours).iptc.isEmpty());
    }

    // A file that shrinks or is written to while its strips are read is refused as the whole
    // read refuses it; a file libtiff finds fault with in its strips is left to the whole decode,
    // which says why in its own words.
    void aFileChangedWhileReadIsRefused_data() {
        QTest::addColumn<QString>("change");
        // An empty reason marks the case in which the source gives no verdict of its own and asks
        // for the whole decode.
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut short") << "cut" << shrankReason();
        QTest::newRow("written over") << "written" << changedReason();
        QTest::newRow("damaged from the start") << "damaged"
                                                << "";
    }
    void aFileChangedWhileReadIsRefused() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        const QString path = dir_.filePath(QStringLiteral("changing-%1.tif").arg(change));
        const QByteArray bytes = makeTiff(
            path, Layout{PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW}, 200, 300);
        QVERIFY(!bytes.isEmpty());
        // Done before the source opens the file, so to the source the file does not change while
        // it is read; only its data is bad. The damage sits in the middle, as the first ten rows
        // must still read well.
        if (change == "damaged") {
            QByteArray damaged = bytes;
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
                damaged[i] = char(0xFF);
            writeBytes(path, damaged);
        }
        std::unique_ptr<StripSource> source = stripSource(path);
        QVERIFY(source);
        // The start must go well in all three cases: the change has to come between two reads,
        // after the source has accepted the file.
        QVERIFY(source->begin());
        Picture strip(200, 10);
        QVERIFY(source->read(strip, 0));
        if (change == "cut")
            QCOMPARE(::truncate(path.toLocal8Bit().constData(), bytes.size() / 2), 0);
        if (change == "written") {
            // Writes 16 bytes over the file, starting 100 before its end, so the length stays the
            // same and a check of the size alone would not notice.
            const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY);
            QVERIFY(fd >= 0);
            const char other[16] = "other bytes....";
            QCOMPARE(::pwrite(fd, other, sizeof other, bytes.size() - 100), qint64(sizeof other));
            ::close(fd);
        }
        bool ok = true;
        // Stops at the first read that fails. Which one that is depends on the change, so the test
        // does not say.
        for (int top = 10; top < 300 && ok; top += 10)
            ok = source->read(strip, top);
        // A change may have touched nothing the reads needed; then finish is the last place where
        // it can be refused.
        if (ok) ok = source->finish();
        QVERIFY(!ok);
        if (reason.isEmpty()) {
            QVERIFY(source->wantsWholeDecode());
            // The whole decode has to refuse the file too, or the damage would have passed
            // unnoticed by one of them.
            QVERIFY(!loadImageOrPng(path).ok());
            return;
        }
        // A file that changed is not to be tried again by the whole decode: the refusal is final
        // and carries the reason.
        QVERIFY(!source->wantsWholeDecode());
        QCOMPARE(source->error(), reason);
    }

    // Refused with a reason before any pixel memory: each a file once mishandled somewhere.
    void hostileFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The start of the expected message. An empty one fits any message, and the test then asks
        // only that there is one.
        QTest::addColumn<QString>("reason");
        const QString path = dir_.filePath(QStringLiteral("good.tif"));
        const QByteArray good = makeTiff(
            path, Layout{PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW}, 64, 64);
        QTest::newRow("cut in its strips") << good.left(good.size() / 2) << "";
        // The 8 bytes of a classic TIFF header end with the offset of the first directory, which
        // here points past the end of the data.
        QTest::newRow("header only") << good.left(8) << "damaged";
        // The length is given because the text holds a zero byte, where the array would otherwise
        // stop. The header's first four bytes are right, and the directory offset is read from the
        // word after them.
        QTest::newRow("not a tiff after all") << QByteArray("II*\0garbage!", 12) << "damaged";
        // A few hundred bytes that state a vast picture: refused without allocating it.
        const QString vast = dir_.filePath(QStringLiteral("vast.tif"));
        {
            // 9000 x 9000 is 81 megapixels, under the limit of 100, so the size check alone lets
            // it pass. It states 243,000,000 bytes of pixels and holds one strip of 100 bytes.
            TIFF* tiff = TIFFOpen(vast.toLocal8Bit().constData(), "w");
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 9000);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 9000);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 9000);
            const uchar row[27000] = {};
            // Stores the bytes as they are, past the LZW encoder, which is how so short a strip
            // can stand for all 9000 rows.
            TIFFWriteRawStrip(tiff, 0, const_cast<uchar*>(row), 100);
            TIFFClose(tiff);
        }
        QTest::newRow("vast picture, tiny strips") << readAll(vast) << "truncated";
        const QString dng = dir_.filePath(QStringLiteral("preview.dng"));
        {
            TIFF* tiff = TIFFOpen(dng.toLocal8Bit().constData(), "w");
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            const uint8_t version[4] = {1, 4, 0, 0};
            // This tag is what makes the file a DNG; the rest is an ordinary 8 x 8 RGB picture
            // that could be decoded.
            TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
            const uchar row[24] = {};
            for (uint32_t y = 0; y < 8; ++y)
                TIFFWriteScanline(tiff, const_cast<uchar*>(row), y, 0);
            TIFFClose(tiff);
        }
        QTest::newRow("a camera's raw file")
            << readAll(dng) << "unsupported: a DNG (camera raw) file";
        QByteArray huge = good;
        const QString big = dir_.filePath(QStringLiteral("big.tif"));
        makeTiff(big, Layout{}, 16, 16);
        // 20000 x 20000 over the default limit, stated in the first directory.
        QByteArray bigBytes = readAll(big);
        // Changes a tag of the first directory in a copy of the bytes. The header holds the
        // directory's offset at byte 4; there a 2-byte count is followed by 12-byte entries of
        // tag, type, count and value, so entry 1 starts 14 bytes in. It reads little-endian, so
        // the file must have been made on such a machine. A tag that is not there leaves the bytes
        // as they were.
        const auto patched = [](QByteArray b, quint16 tag, quint32 value) {
            const quint32 ifd = qFromLittleEndian<quint32>(b.constData() + 4);
            const int count = qFromLittleEndian<quint16>(b.constData() + ifd);
            for (int i = 0; i < count; ++i) {
                char* entry = b.data() + ifd + 2 + 12 * i;
                if (qFromLittleEndian<quint16>(entry) != tag) continue;
                // The type is set along with the value, because libtiff stores small sizes as
                // 16-bit SHORTs and four bytes are written here.
                qToLittleEndian<quint16>(4, entry + 2);  // LONG
                qToLittleEndian<quint32>(value, entry + 8);
            }
            return b;
        };
        // Tags 256 and 257 are TIFF's ImageWidth and ImageLength. The file now claims 400
        // megapixels and still holds 16 x 16, so the limit has to be applied to the stated size.
        bigBytes = patched(patched(bigBytes, 256, 20000), 257, 20000);
        QTest::newRow("over the limit") << bigBytes
                                        << "too large: 20000 x 20000 pixels, more than the 100 "
                                           "megapixels the window holds";
    }
    void hostileFilesAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // Calls the TIFF decoder directly, so the refusal is its own, whatever the general loader
        // would make of such bytes.
        const LoadedImage loaded =
            decodeTiff(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error.startsWith(reason), qPrintable(loaded.error));
        QVERIFY(!loaded.error.isEmpty());
        // The strip source refuses none on its own words: it does not offer the file, or leaves
        // it to the whole decode once libtiff finds the fault.
        const QString path =
            dir_.filePath(QStringLiteral("hostile %1.tif").arg(QTest::currentDataTag()));
        // The strip source works from an opened file, so the bytes go to disk under the row's
        // name.
        writeBytes(path, bytes);
        std::unique_ptr<StripSource> source = stripSource(path);
        if (!source) return;
        // It does not matter whether begin, a read or finish fails, as all of them give a null
        // picture.
        QVERIFY(readInStrips(*source, 8).isNull());
        QVERIFY(source->wantsWholeDecode());
    }
};

// The class is declared in a .cpp file, so the code moc makes for it has to be included here at
// the end, where the class is complete.
LUMORA_REGISTER_TEST(TiffDecoderTest)
#include "test_tiff_decoder.moc"
