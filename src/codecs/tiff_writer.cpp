/*
 * Lays an uncompressed TIFF around a picture's rows. tiffHead makes all that precedes the pixels,
 * tiffRowBytes packs a row, and tiffStripSink joins the two in a RowFormat for rowStripSink;
 * writeTiff checks the picture and feeds it through that sink. IfdBuilder gathers entries in
 * whatever order they are added, then sorts them and places their values. The strip offsets depend
 * on the length of the IFD that holds them, so tiffHead builds it twice. One byte order, taken
 * from the EXIF block when there is one, holds for the whole head.
 */
#include "codecs/tiff_writer.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <numeric>
#include <vector>

#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/row_strip_sink.h"
#include "codecs/strip_pipeline.h"
#include "system/limits.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

// Divided by a row's bytes to give the rows of a strip, so a strip holds whole rows and usually a
// little less than this.
constexpr qint64 kStripBytes = 64 << 10;  // a strip's pixels in the file, about

// TIFF's codes for the type of an entry's values. One item takes 1, 2, 4, 8 and 1 bytes in this
// order, and an entry's count is in items, not bytes.
enum : quint16 { kByte = 1, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// Numbers in the file's byte order.
class Bytes {
  public:
    explicit Bytes(bool little) : little_(little) {}
    // Only the low 16 bits of v are written, so the caller must pass a value that fits.
    void u16(QByteArray& to, quint32 v) const {
        uchar b[2];
        little_ ? qToLittleEndian(quint16(v), b) : qToBigEndian(quint16(v), b);
        to.append(reinterpret_cast<const char*>(b), 2);
    }
    void u32(QByteArray& to, quint32 v) const {
        uchar b[4];
        little_ ? qToLittleEndian(v, b) : qToBigEndian(v, b);
        to.append(reinterpret_cast<const char*>(b), 4);
    }
    // Reads back the tag that opens a finished entry, so that build can sort verbatim entries
    // among its own.
    quint16 tagOf(const char* entry) const {
        const auto* p = reinterpret_cast<const uchar*>(entry);
        return little_ ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    }

  private:
    bool little_;
};

// One entry before its place is known: the head is final, while the value stays apart until build
// decides between inlining it and writing an offset.
struct Entry {
    quint16 tag = 0;
    QByteArray head;   // tag, type, count: 8 bytes
    QByteArray value;  // in the file's byte order; inline when at most 4 bytes
};

class IfdBuilder {
  public:
    explicit IfdBuilder(bool little) : bytes_(little) {}
    void shorts(quint16 tag, const std::vector<quint32>& values) {
        QByteArray value;
        for (quint32 v : values)
            bytes_.u16(value, v);
        add(tag, kShort, quint32(values.size()), value);
    }
    void longs(quint16 tag, const std::vector<quint32>& values) {
        QByteArray value;
        for (quint32 v : values)
            bytes_.u32(value, v);
        add(tag, kLong, quint32(values.size()), value);
    }
    // Numerator, then denominator: eight bytes, so build puts the value after the IFD, but the
    // count is 1.
    void rational(quint16 tag, std::pair<quint32, quint32> r) {
        QByteArray value;
        bytes_.u32(value, r.first);
        bytes_.u32(value, r.second);
        add(tag, kRational, 1, value);
    }
    void undefined(quint16 tag, const QByteArray& value) {
        add(tag, kUndefined, quint32(value.size()), value);
    }
    void bytes(quint16 tag, const QByteArray& value) {
        add(tag, kByte, quint32(value.size()), value);
    }
    // Whole 12-byte entries in this byte order, their values already in place.
    void verbatim(const QByteArray& entries) {
        for (qsizetype at = 0; at + 12 <= entries.size(); at += 12)
            verbatim_.push_back(entries.mid(at, 12));
    }
    // The IFD at offset at (even) with its values after it, in tag order.
    QByteArray build(quint32 at) const {
        struct Row {
            quint16 tag;
            QByteArray entry;
        };
        // The tag is kept as a number beside the bytes because little-endian entries would not
        // sort by tag if their bytes were compared.
        std::vector<Row> rows;
        const quint32 count = quint32(entries_.size() + verbatim_.size());
        // The IFD is a 2-byte count, 12 bytes an entry and a 4-byte link to the next IFD. With at
        // = 8 and 12 entries the values start at 8 + 2 + 144 + 4 = 158; an even at gives an even
        // start.
        quint32 valuesAt = at + 2 + 12 * count + 4;
        QByteArray values;
        for (const Entry& e : entries_) {
            QByteArray entry = e.head;
            // A short value is left-justified in the 4-byte field: a single short 8 in
            // little-endian becomes 08 00 00 00. Three shorts take 6 bytes and go after the IFD.
            if (e.value.size() <= 4) {
                entry += e.value;
                entry.append(4 - e.value.size(), '\0');
            } else {
                // The size is taken before the value is appended, so the offset is that of its
                // first byte. Offsets count from the file's start, so sorting the entries later
                // does not disturb them.
                bytes_.u32(entry, valuesAt + quint32(values.size()));
                values += e.value;
                if (values.size() % 2) values.append('\0');  // values start on a word
            }
            rows.push_back({e.tag, entry});
        }
        for (const QByteArray& entry : verbatim_)
            rows.push_back({bytes_.tagOf(entry.constData()), entry});
        // TIFF wants entries in ascending tag order, and the camera's entries can fall anywhere
        // between the picture's.
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return a.tag < b.tag; });
        QByteArray ifd;
        bytes_.u16(ifd, count);
        for (const Row& row : rows)
            ifd += row.entry;
        bytes_.u32(ifd, 0);  // no IFD after it
        return ifd + values;
    }

  private:
    void add(quint16 tag, quint16 type, quint32 count, const QByteArray& value) {
        Entry e;
        e.tag = tag;
        bytes_.u16(e.head, tag);
        bytes_.u16(e.head, type);
        bytes_.u32(e.head, count);
        e.value = value;
        entries_.push_back(std::move(e));
    }
    Bytes bytes_;
    std::vector<Entry> entries_;
    std::vector<QByteArray> verbatim_;
};

// Eight bytes are a whole TIFF header, and tiffHead overwrites bytes 4 to 7 of it. The explicit
// lengths keep the zero byte in each signature, which would otherwise end the string.
bool usableExif(const QByteArray& exif) {
    return exif.size() >= 8 &&
           (exif.startsWith(QByteArray("II*\0", 4)) || exif.startsWith(QByteArray("MM\0*", 4)));
}

}  // namespace

// Needs a width and height of at least 1: the row size is a divisor, and the clamp needs an upper
// bound no lower than 1.
std::optional<QByteArray> tiffHead(QSize size, bool alpha, const PictureMetadata& metadata) {
    const QByteArray& iccProfile = metadata.iccProfile;
    const QSizeF dotsPerInch = metadata.dotsPerInch;
    const QByteArray iptc = iptcRecords(metadata.iptc);
    const int channels = alpha ? 4 : 3;
    const qint64 width = size.width(), height = size.height();
    const qint64 rowBytes = width * channels;
    const qint64 pixelBytes = rowBytes * height;
    // A 4000-pixel RGB row is 12000 bytes, so 65536 / 12000 gives 5 rows. A row longer than
    // kStripBytes gives 0, raised to 1, and a low picture is a single strip.
    const qint64 rowsPerStrip = std::clamp<qint64>(kStripBytes / rowBytes, 1, height);
    // Rounded up, so leftover rows get a strip: 3002 rows at 5 a strip make 601 strips.
    const qint64 strips = (height + rowsPerStrip - 1) / rowsPerStrip;

    // A block without a TIFF header counts as none, and the file is then little-endian.
    const QByteArray exif = usableExif(metadata.exif) ? metadata.exif : QByteArray();
    const bool little = exif.isEmpty() || exif.startsWith("II");
    const Bytes bytes(little);
    QByteArray head;
    if (exif.isEmpty()) {
        head = QByteArray("II*\0\0\0\0\0", 8);
    } else {
        head = exif;
        // The padding goes at the end, so no byte of the block changes its offset.
        if (head.size() % 2) head.append('\0');  // the IFD starts on a word
    }
    const quint32 ifdAt = quint32(head.size());
    QByteArray firstIfd;
    bytes.u32(firstIfd, ifdAt);
    head.replace(4, 4, firstIfd);  // the header points at the picture's IFD0

    // The IFD for pixels starting at pixelsAt; built once to measure, once for real.
    const auto ifdFor = [&](quint32 pixelsAt) {
        IfdBuilder ifd(little);
        ifd.longs(256, {quint32(width)});                            // ImageWidth
        ifd.longs(257, {quint32(height)});                           // ImageLength
        ifd.shorts(258, std::vector<quint32>(size_t(channels), 8));  // BitsPerSample
        ifd.shorts(259, {1});                                        // Compression: none
        ifd.shorts(262, {2});                                        // Photometric: RGB
        std::vector<quint32> offsets(static_cast<size_t>(strips));
        std::vector<quint32> counts(static_cast<size_t>(strips));
        // The last strip may be short: with 3002 rows of 12000 bytes, strip 600 holds 2 rows, or
        // 24000 bytes. The strips follow one another without gaps, as the rows are written.
        for (qint64 i = 0; i < strips; ++i) {
            offsets[size_t(i)] = quint32(pixelsAt + i * rowsPerStrip * rowBytes);
            counts[size_t(i)] =
                quint32(std::min(rowsPerStrip, height - i * rowsPerStrip) * rowBytes);
        }
        ifd.longs(273, offsets);                  // StripOffsets
        ifd.shorts(274, {1});                     // Orientation: rows top down, as written
        ifd.shorts(277, {quint32(channels)});     // SamplesPerPixel
        ifd.longs(278, {quint32(rowsPerStrip)});  // RowsPerStrip
        ifd.longs(279, counts);                   // StripByteCounts
        // QSizeF counts as empty when either side is zero or less, so the three resolution tags
        // appear together or not at all.
        if (!dotsPerInch.isEmpty()) {
            ifd.rational(282, resolutionFraction(dotsPerInch.width()));   // XResolution
            ifd.rational(283, resolutionFraction(dotsPerInch.height()));  // YResolution
            ifd.shorts(296, {2});                                         // unit: inch
        }
        ifd.shorts(284, {1});             // PlanarConfiguration: chunky
        if (alpha) ifd.shorts(338, {2});  // ExtraSamples: unassociated alpha
        if (!metadata.xmp.isEmpty()) ifd.bytes(700, metadata.xmp);
        if (!iptc.isEmpty()) ifd.undefined(33723, iptc);
        if (!metadata.iptc.isEmpty()) ifd.undefined(34377, metadata.iptc);
        if (!iccProfile.isEmpty()) ifd.undefined(34675, iccProfile);
        if (!exif.isEmpty()) ifd.verbatim(exifCameraEntries(exif));
        QByteArray built = ifd.build(ifdAt);
        // Keeps the first pixel on an even offset; the padding is part of the measured length.
        if (built.size() % 2) built.append('\0');
        return built;
    };
    // Measuring with 0 works because offsets are longs whatever their value, so the IFD's length
    // depends on the number of strips and not on pixelsAt. Both builds must stay equally long, or
    // the offsets would miss the pixels.
    const quint32 pixelsAt = ifdAt + quint32(ifdFor(0).size());
    // Summed in 64 bits, and tested before the real build narrows the offsets to 32.
    if (qint64(pixelsAt) + pixelBytes > kMaxTiffBytes) return std::nullopt;
    return head + ifdFor(pixelsAt);
}

// Writes 3 or 4 bytes a pixel with no padding at the row's end; out must have room for width times
// that.
void tiffRowBytes(const Rgb* in, int width, bool alpha, uchar* out) {
    for (int x = 0; x < width; ++x) {
        const Rgb p = in[x];
        *out++ = uchar(redOf(p));
        *out++ = uchar(greenOf(p));
        *out++ = uchar(blueOf(p));
        if (alpha) *out++ = uchar(alphaOf(p));
    }
}

// The row size must match what tiffRowBytes writes. A width below 1 is counted as 1, so it is
// never zero.
StripShape tiffStripShape(int width, bool alpha) {
    return rowStripShape(width, qint64(std::max(1, width)) * (alpha ? 4 : 3), false);
}

// The head first (EFBIG where the format's 32-bit offsets cannot hold the file), then each
// strip's rows as tiffRowBytes makes them.
std::unique_ptr<StripSink> tiffStripSink(QSize size, bool alpha, const PictureMetadata& metadata) {
    RowFormat format;
    format.shape = tiffStripShape(size.width(), alpha);
    // Captured by value, because the returned sink outlives this call's parameters.
    format.head = [size, alpha, metadata] { return tiffHead(size, alpha, metadata); };
    format.rowBytes = [alpha](const Rgb* in, int width, uchar* out) {
        tiffRowBytes(in, width, alpha, out);
    };
    return rowStripSink(size, std::move(format));
}

// Refuses a null or Alpha8 picture with EINVAL before a sink is made, since tiffHead divides by
// the row size and tiffRowBytes reads whole Rgb pixels.
bool writeTiff(const Picture& image, FileWriter& out, const PictureMetadata& metadata) {
    if (image.isNull() || image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);
        return false;
    }
    // Formats other than Argb32 are written as three channels, without their fourth byte.
    const bool alpha = image.format() == PixelFormat::Argb32;
    return writeThroughSink(image, out, threadsForPixels(qint64(image.width()) * image.height()),
                            [&] { return tiffStripSink(image.size(), alpha, metadata); });
}

}  // namespace lumora
