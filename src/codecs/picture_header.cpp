#include "codecs/picture_header.h"

#include <unistd.h>

#include <QtEndian>
#include <functional>
#include <vector>

#include "codecs/exif_orientation.h"
#include "system/file_read.h"

namespace lumora {
namespace {

using Reader = std::function<QByteArray(qint64 offset, qint64 size)>;

// The bytes read at once from a file's start for its header.
constexpr qint64 kHeaderPrefix = 16 << 10;

// Takes 64-bit sides so that unsigned 32-bit fields arrive whole: a PNG width of 2147483648 is
// refused here instead of turning negative.
std::optional<QSize> positive(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QSize> bmpSize(const QByteArray& head, bool* alpha) {
    if (head.size() < 26) return std::nullopt;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(h + 14);
    // An alpha mask, as the decoder reads it: with BITFIELDS in a header of 56 bytes or more, or
    // with ALPHABITFIELDS.
    if (head.size() >= 70) {
        const quint32 compression = qFromLittleEndian<quint32>(h + 30);
        *alpha = qFromLittleEndian<quint32>(h + 66) != 0 &&
                 (compression == 6 || (compression == 3 && headerSize >= 56));
    }
    if (headerSize == 12)  // the OS/2 header: 16-bit sides
        return positive(qFromLittleEndian<quint16>(h + 18), qFromLittleEndian<quint16>(h + 20));
    const qint64 height = qFromLittleEndian<qint32>(h + 22);
    return positive(qFromLittleEndian<qint32>(h + 18), height < 0 ? -height : height);
}

// The chunks before the first IDAT are walked for a tRNS.
std::optional<QSize> pngSize(const Reader& read, bool* alpha) {
    const QByteArray head = read(0, 32);
    if (head.size() < 26 || head.mid(12, 4) != "IHDR") return std::nullopt;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    *alpha = h[25] == 4 || h[25] == 6;
    for (qint64 at = 8, chunks = 0; !*alpha && chunks < 256; ++chunks) {
        const QByteArray chunk = read(at, 8);
        if (chunk.size() < 8 || chunk.mid(4, 4) == "IDAT") break;
        *alpha = chunk.mid(4, 4) == "tRNS";
        at += 12 + qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(chunk.constData()));
    }
    return positive(qFromBigEndian<quint32>(h + 16), qFromBigEndian<quint32>(h + 20));
}

// The blocks to the first image are walked for a graphic control extension's transparent colour;
// a first image that does not cover the screen leaves the rest transparent. A walk longer than
// 4096 reads is given up, the picture taken to have alpha.
std::optional<QSize> gifSize(const Reader& read, bool* alpha) {
    const QByteArray head = read(0, 13);
    if (head.size() < 10) return std::nullopt;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const std::optional<QSize> screen =
        positive(qFromLittleEndian<quint16>(h + 6), qFromLittleEndian<quint16>(h + 8));
    qint64 at = 13 + (head.size() == 13 && (h[10] & 0x80) ? 3 << ((h[10] & 7) + 1) : 0);
    int reads = 0;
    while (screen && !*alpha) {
        if (++reads > 4096) {
            *alpha = true;
            break;
        }
        const QByteArray block = read(at, 10);
        if (block.size() >= 10 && uchar(block[0]) == 0x2C) {
            const auto* b = reinterpret_cast<const uchar*>(block.constData());
            *alpha = qFromLittleEndian<quint16>(b + 1) || qFromLittleEndian<quint16>(b + 3) ||
                     qFromLittleEndian<quint16>(b + 5) < screen->width() ||
                     qFromLittleEndian<quint16>(b + 7) < screen->height();
        }
        if (block.size() < 3 || uchar(block[0]) != 0x21) break;  // an image, the end, or damage
        if (uchar(block[1]) == 0xF9 && block.size() >= 4) *alpha = (block[3] & 1) != 0;
        at += 2;  // the sub-blocks, to their terminator
        for (QByteArray length = read(at, 1); !length.isEmpty() && reads <= 4096;
             length = read(at, 1), ++reads) {
            at += 1 + uchar(length[0]);
            if (!uchar(length[0])) break;
        }
    }
    return screen;
}

// RIFF....WEBP, then the first chunk: VP8X (the canvas), VP8L (lossless) or VP8 (lossy).
std::optional<QSize> webpSize(const QByteArray& head, bool* alpha) {
    if (head.size() < 30) return std::nullopt;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const QByteArray chunk = head.mid(12, 4);
    *alpha = (chunk == "VP8X" && (h[20] & 0x10)) ||
             (chunk == "VP8L" && (qFromLittleEndian<quint32>(h + 21) >> 28 & 1));
    if (chunk == "VP8X")
        return positive(1 + (h[24] | h[25] << 8 | h[26] << 16),
                        1 + (h[27] | h[28] << 8 | h[29] << 16));
    if (chunk == "VP8L") {
        if (h[20] != 0x2F) return std::nullopt;
        const quint32 bits = qFromLittleEndian<quint32>(h + 21);
        return positive(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF));
    }
    if (chunk == "VP8 ") {
        if (h[23] != 0x9D || h[24] != 0x01 || h[25] != 0x2A) return std::nullopt;
        return positive(qFromLittleEndian<quint16>(h + 26) & 0x3FFF,
                        qFromLittleEndian<quint16>(h + 28) & 0x3FFF);
    }
    return std::nullopt;
}

// IFD0's ImageWidth and ImageLength (classic TIFF or BigTIFF), turned by its Orientation.
std::optional<QSize> tiffSize(const Reader& read, bool* alpha) {
    const QByteArray head = read(0, 16);
    if (head.size() < 8) return std::nullopt;
    const bool little = head.startsWith("II");
    const auto number = [little](const QByteArray& b, int at, int bytes) -> quint64 {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint64 byte = uchar(b[at + (little ? bytes - 1 - i : i)]);
            v = v << 8 | byte;
        }
        return v;
    };
    const bool big = number(head, 2, 2) == 43;
    if (big && head.size() < 16) return std::nullopt;
    const quint64 ifd = big ? number(head, 8, 8) : number(head, 4, 4);
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueAt = big ? 12 : 8;
    const QByteArray countField = read(qint64(ifd), countBytes);
    if (countField.size() < countBytes || ifd > quint64(1) << 62) return std::nullopt;
    const quint64 count = std::min<quint64>(number(countField, 0, countBytes), 4096);
    const QByteArray entries = read(qint64(ifd) + countBytes, qint64(count) * entryBytes);
    qint64 width = 0, height = 0, orientation = 1;
    for (qsizetype at = 0; at + entryBytes <= entries.size(); at += entryBytes) {
        const quint64 tag = number(entries, int(at), 2), type = number(entries, int(at) + 2, 2);
        if (tag == 338) *alpha = true;  // ExtraSamples
        const int bytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (!bytes) continue;
        const qint64 value = qint64(
            std::min<quint64>(number(entries, int(at) + valueAt, bytes), quint64(INT_MAX) + 1));
        if (tag == 256) width = value;
        if (tag == 257) height = value;
        if (tag == 274) orientation = value;
    }
    return orientation >= 5 && orientation <= 8 ? positive(height, width) : positive(width, height);
}

// A HEIC's or AVIF's primary item as libheif gives it: its ispe property, turned by its irot
// (a clap crop aside). The meta box is read whole, up to 4 MB.
std::optional<QSize> heifSize(const Reader& read, bool* alpha) {
    const auto u32 = [](const QByteArray& b, qint64 at) -> qint64 {
        if (at < 0 || at + 4 > b.size()) return -1;
        return qint64(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at));
    };
    const auto u16 = [](const QByteArray& b, qint64 at) -> qint64 {
        if (at < 0 || at + 2 > b.size()) return -1;
        return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
    };
    // The top-level boxes, to meta.
    QByteArray meta;
    for (qint64 at = 0, boxes = 0; boxes < 64; ++boxes) {
        const QByteArray head = read(at, 16);
        qint64 size = u32(head, 0);
        if (size == 1)
            size = qint64(
                qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(head.constData()) + 8));
        if (head.size() < 8 || size < 8) return std::nullopt;
        if (head.mid(4, 4) == "meta") {
            if (size > (4 << 20)) return std::nullopt;
            meta = read(at, size);
            break;
        }
        at += size;
    }
    // The children of a box [begin, end): type and [payload, end) each.
    const auto children = [&](qint64 begin, qint64 end, const auto& visit) {
        for (qint64 at = begin; at + 8 <= end;) {
            const qint64 size = u32(meta, at);
            if (size < 8 || at + size > end) return;
            visit(meta.mid(at + 4, 4), at + 8, at + size);
            at += size;
        }
    };
    qint64 primary = -1;
    std::vector<std::pair<qint64, qint64>> properties;  // [payload, end) of each, 1-indexed
    std::vector<qint64> primaryProperties;
    QByteArray ipma;
    children(12, meta.size(), [&](const QByteArray& type, qint64 payload, qint64 end) {
        if (type == "pitm")
            primary = meta[payload] == 0 ? u16(meta, payload + 4) : u32(meta, payload + 4);
        if (type != "iprp") return;
        children(payload, end, [&](const QByteArray& inner, qint64 from, qint64 to) {
            if (inner == "ipco")
                children(from, to, [&](const QByteArray&, qint64 a, qint64 b) {
                    properties.emplace_back(a - 8, b);
                });
            if (inner == "ipma" && ipma.isEmpty()) ipma = meta.mid(from, to - from);
        });
    });
    if (primary < 0 || ipma.size() < 8) return std::nullopt;
    // An auxiliary item of alpha: HEVC's or AVIF's name for it in an auxC property.
    *alpha = meta.contains("auxC") &&
             (meta.contains("urn:mpeg:hevc:2015:auxid:1") || meta.contains(":auxiliary:alpha"));
    const int version = ipma[0];
    const bool wide = (ipma[3] & 1) != 0;
    const qint64 entries = u32(ipma, 4);
    for (qint64 e = 0, at = 8; e < entries && at < ipma.size(); ++e) {
        const qint64 item = version < 1 ? u16(ipma, at) : u32(ipma, at);
        at += version < 1 ? 2 : 4;
        if (at >= ipma.size()) break;
        const int count = uchar(ipma[at++]);
        for (int i = 0; i < count; ++i) {
            const qint64 index = wide ? (u16(ipma, at) & 0x7FFF) : (uchar(ipma[at]) & 0x7F);
            at += wide ? 2 : 1;
            if (item == primary) primaryProperties.push_back(index);
        }
    }
    qint64 width = 0, height = 0;
    bool transposed = false;
    for (const qint64 index : primaryProperties) {
        if (index < 1 || index > qint64(properties.size())) continue;
        const auto [box, end] = properties[size_t(index - 1)];
        const QByteArray type = meta.mid(box + 4, 4);
        if (type == "ispe" && end - box >= 20) {
            width = u32(meta, box + 12);
            height = u32(meta, box + 16);
        }
        if (type == "irot" && end - box >= 9) transposed = (meta[box + 8] & 1) != 0;
    }
    return transposed ? positive(height, width) : positive(width, height);
}

// Walks the markers to the first frame header, noting the EXIF orientation on the way.
std::optional<QSize> jpegSize(const Reader& read, bool* progressive = nullptr) {
    qint64 at = 2;
    int orientation = 1;
    // The limit ends the walk on a file made of endless tiny segments. Fill bytes and runs of
    // stray bytes count towards it too.
    for (int markers = 0; markers < 1000; ++markers) {
        const QByteArray m = read(at, 4);
        if (m.size() < 4) return std::nullopt;
        if (uchar(m[0]) != 0xFF) {
            // Stray bytes before a marker: the decoder skips them to the next 0xFF, and so do we.
            const QByteArray stray = read(at, 1 << 16);
            // At least 1 when found, as the byte at this position is known not to be 0xFF, so the
            // walk moves forward. A window of 64 KiB without any 0xFF ends the search.
            const qsizetype next = stray.indexOf(char(0xFF));
            if (next < 0) return std::nullopt;
            at += next;
            continue;
        }
        const uchar marker = uchar(m[1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const int length = (uchar(m[2]) << 8) | uchar(m[3]);
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the range of the frame markers but are Huffman tables, a reserved
        // code and arithmetic conditioning.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // One byte of sample precision, then the height before the width, two bytes each.
            const QByteArray f = read(at + 4, 5);
            if (f.size() < 5) return std::nullopt;
            const int height = (uchar(f[1]) << 8) | uchar(f[2]);
            const int width = (uchar(f[3]) << 8) | uchar(f[4]);
            if (progressive) *progressive = (marker & 0x03) == 0x02;  // SOF2, 6, 10, 14
            // Orientations 5 to 8 include a quarter turn: a frame stored as 4000 x 3000 with
            // orientation 6 is reported as 3000 x 4000.
            if (orientation >= 5) return positive(height, width);
            return positive(width, height);
        }
        // Once an orientation other than 1 is found, later APP1 segments are not read.
        if (marker == 0xE1 && orientation == 1) {
            const QByteArray payload = read(at + 4, length - 2);
            orientation = exifOrientation(reinterpret_cast<const uchar*>(payload.constData()),
                                          payload.size());
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // no frame before the scan
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<QSize> sizeFrom(const Reader& read, PictureHeader& header) {
    const QByteArray head = read(0, 72);
    // The loader's own sniff: a header is read as the format the loader will decode it as.
    const ImageFormat format = sniffImageFormat(head);
    header.format = format;
    bool* alpha = &header.mayHaveAlpha;
    switch (format) {
        case ImageFormat::Bmp:
            return bmpSize(head, alpha);
        case ImageFormat::Png:
            return pngSize(read, alpha);
        case ImageFormat::Gif:
            return gifSize(read, alpha);
        case ImageFormat::Jpeg:
            return jpegSize(read, &header.progressiveJpeg);
        case ImageFormat::Webp:
            return webpSize(head, alpha);
        case ImageFormat::Tiff:
            return tiffSize(read, alpha);
        case ImageFormat::Heif:
            return heifSize(read, alpha);
        case ImageFormat::Unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PictureHeader> pictureHeader(const QString& path) {
    // Only a regular file is opened, as the loader opens only one: a FIFO or a device standing
    // in for a picture is not opened at all (its open may wait, or do something).
    const OpenedFile file = OpenedFile::open(path);
    if (!file.ok()) return std::nullopt;
    return pictureHeader(file);
}

std::optional<PictureHeader> pictureHeader(const OpenedFile& file) {
    if (!file.ok() || file.fd() < 0) return std::nullopt;
    const int fd = file.fd();
    // The file's first bytes in one read, which hold the whole header of most pictures (a JPEG's
    // markers up to its frame, a TIFF's first directory); what lies beyond is read where asked.
    const auto readAt = [fd](qint64 offset, qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        const ssize_t n = ::pread(fd, bytes.data(), size_t(size), off_t(offset));
        bytes.resize(n > 0 ? qsizetype(n) : 0);
        return bytes;
    };
    const QByteArray first = readAt(0, kHeaderPrefix);
    const bool whole = first.size() < kHeaderPrefix;  // the file ended within it
    PictureHeader header;
    const std::optional<QSize> size = sizeFrom(
        [&](qint64 offset, qint64 size) {
            if (offset >= 0 && size >= 0 && (whole || offset + size <= first.size()))
                return first.mid(offset, size);
            return readAt(offset, size);
        },
        header);
    if (!size) return std::nullopt;
    header.size = *size;
    return header;
}

}  // namespace lumora
