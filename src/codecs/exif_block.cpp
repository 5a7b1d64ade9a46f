#include "codecs/exif_block.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <vector>

namespace lumora {
namespace {

enum : quint16 {
    kImageWidth = 0x0100,
    kImageLength = 0x0101,
    kOrientation = 0x0112,
    kXResolution = 0x011A,
    kYResolution = 0x011B,
    kResolutionUnit = 0x0128,
    kExifIfd = 0x8769,
    kGpsIfd = 0x8825,
    kThumbnailOffset = 0x0201,
    kThumbnailLength = 0x0202,
    kPixelX = 0xA002,
    kPixelY = 0xA003,
    kInteropIfd = 0xA005,
    kShort = 3,
    kLong = 4,
    kRational = 5,
};

// Bytes a value of each type takes (0: not a type of the format).
constexpr int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// Bounds-checked reads and writes of the block in its byte order.
class Tiff {
  public:
    // Refers to the caller's array rather than copying it, so the array must outlive this object
    // and the put methods change it directly. The byte order has to be settled before the 42 is
    // read, since u16 depends on it.
    explicit Tiff(QByteArray& bytes) : b_(bytes) {
        if (b_.size() < 8) return;
        if (b_.startsWith("II"))
            little_ = true;
        else if (!b_.startsWith("MM"))
            return;
        valid_ = u16(2) == 42;
    }
    bool valid() const { return valid_; }
    qint64 size() const { return b_.size(); }
    bool fits(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at + length <= size();
    }
    // This and the other three accessors below do no bounds check: the caller must have
    // established the range with fits, or through entries or find.
    quint32 u16(qint64 at) const {
        const auto* p = reinterpret_cast<const uchar*>(b_.constData()) + at;
        return little_ ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    }
    quint32 u32(qint64 at) const {
        const auto* p = reinterpret_cast<const uchar*>(b_.constData()) + at;
        return little_ ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    }
    void put16(qint64 at, quint16 v) {
        auto* p = reinterpret_cast<uchar*>(b_.data()) + at;
        little_ ? qToLittleEndian(v, p) : qToBigEndian(v, p);
    }
    void put32(qint64 at, quint32 v) {
        auto* p = reinterpret_cast<uchar*>(b_.data()) + at;
        little_ ? qToLittleEndian(v, p) : qToBigEndian(v, p);
    }
    // The IFD at offset: its entry count, 0 when it does not fit the block.
    qint64 entries(qint64 ifd) const {
        if (ifd < 8 || !fits(ifd, 2)) return 0;
        const qint64 count = u16(ifd);
        // The 4 extra bytes are the offset of the next IFD, so a non-zero count also vouches for
        // that field. With ifd 8 and 2 entries, 2 + 24 + 4 bytes must fit, up to byte 38.
        return fits(ifd + 2, count * 12 + 4) ? count : 0;
    }
    // The entry of tag in the IFD, or -1.
    qint64 find(qint64 ifd, quint16 tag) const {
        const qint64 count = entries(ifd);
        for (qint64 i = 0; i < count; ++i)
            if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
        return -1;
    }
    // A one-valued SHORT or LONG entry's value, or -1.
    qint64 number(qint64 entry) const {
        // The result is 64-bit so that a LONG of 0x80000000 or more stays positive and cannot be
        // confused with -1.
        if (entry < 0 || u32(entry + 4) != 1) return -1;
        const quint32 type = u16(entry + 2);
        if (type == kShort) return u16(entry + 8);
        if (type == kLong) return u32(entry + 8);
        return -1;
    }
    void setNumber(qint64 entry, quint32 value) {
        if (entry < 0 || u32(entry + 4) != 1) return;
        const quint32 type = u16(entry + 2);
        // The entry keeps its type, so a value above 65535 is not put into a SHORT and the old one
        // stays.
        if (type == kShort && value <= 0xFFFF) {
            put16(entry + 8, quint16(value));
            // A SHORT fills only the first half of the 4-byte value field; the rest is cleared.
            put16(entry + 10, 0);
        } else if (type == kLong) {
            put32(entry + 8, value);
        }
    }
    // A RATIONAL entry's value, or -1.
    double rational(qint64 entry) const {
        if (entry < 0 || u16(entry + 2) != kRational || u32(entry + 4) != 1) return -1;
        const qint64 at = u32(entry + 8);
        // A rational is two LONGs, numerator then denominator, stored elsewhere in the block; a
        // zero denominator counts as no value.
        if (!fits(at, 8) || u32(at + 4) == 0) return -1;
        return double(u32(at)) / u32(at + 4);
    }

    // Sets a RATIONAL entry's value in place; false when it is not one whose value fits.
    bool setRational(qint64 entry, std::pair<quint32, quint32> value) {
        if (entry < 0 || u16(entry + 2) != kRational || u32(entry + 4) != 1) return false;
        const qint64 at = u32(entry + 8);
        if (at < 8 || !fits(at, 8)) return false;
        put32(at, value.first);
        put32(at + 4, value.second);
        return true;
    }
    // Where an entry's value lies when it is not inside the entry: {offset, bytes}, else
    // {-1, 0} (also for a value that does not fit the block).
    std::pair<qint64, qint64> valueOutside(qint64 entry) const {
        const quint32 type = u16(entry + 2);
        if (type >= std::size(kTypeSize) || kTypeSize[type] == 0) return {-1, 0};
        const qint64 bytes = qint64(u32(entry + 4)) * kTypeSize[type];
        const qint64 at = u32(entry + 8);
        if (bytes <= 4 || at < 8 || !fits(at, bytes)) return {-1, 0};
        return {at, bytes};
    }
    // The bytes an IFD's table takes: count, entries, next offset.
    qint64 tableBytes(qint64 ifd) const {
        const qint64 count = entries(ifd);
        return count ? 2 + 12 * count + 4 : 0;
    }
    QByteArray& bytes() { return b_; }

    bool little() const { return little_; }

  private:
    QByteArray& b_;
    bool little_ = false;
    bool valid_ = false;
};

// IFD0's XResolution and YResolution in dots per inch; empty when it does not say.
QSizeF resolutionOf(const Tiff& tiff) {
    const qint64 ifd0 = tiff.u32(4);
    const double x = tiff.rational(tiff.find(ifd0, kXResolution));
    const double y = tiff.rational(tiff.find(ifd0, kYResolution));
    if (x <= 0 || y <= 0) return {};
    const qint64 unit = tiff.number(tiff.find(ifd0, kResolutionUnit));
    if (unit == 3) return {x * 2.54, y * 2.54};  // per centimetre
    if (unit == 2 || unit == -1) return {x, y};  // per inch, the default
    return {};                                   // "no unit": an aspect ratio only
}

// IFD0's resolution made the output's, when it states another.
void setResolution(Tiff& tiff, QSizeF dotsPerInch) {
    const QSizeF stated = resolutionOf(tiff);
    if (!stated.isEmpty() && std::abs(stated.width() - dotsPerInch.width()) < 0.005 &&
        std::abs(stated.height() - dotsPerInch.height()) < 0.005)
        return;
    const qint64 ifd0 = tiff.u32(4);
    if (tiff.setRational(tiff.find(ifd0, kXResolution), resolutionFraction(dotsPerInch.width())) &&
        tiff.setRational(tiff.find(ifd0, kYResolution), resolutionFraction(dotsPerInch.height())))
        tiff.setNumber(tiff.find(ifd0, kResolutionUnit), 2);  // inch
}

}  // namespace

std::pair<quint32, quint32> resolutionFraction(qreal dotsPerInch) {
    const qint64 den = 10000;
    const qint64 num = std::clamp<qint64>(qRound64(dotsPerInch * den), 1, 0xFFFFFFFFll);
    const qint64 divisor = std::gcd(num, den);
    return {quint32(num / divisor), quint32(den / divisor)};
}

QByteArray exifFromApp1(const uchar* payload, qint64 size) {
    // Six bytes of signature and at least the 8-byte TIFF header are needed. The result is a copy
    // without the signature, so that offsets in it count from its first byte.
    if (!payload || size < 6 + 8 || std::memcmp(payload, "Exif\0\0", 6) != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(payload) + 6, qsizetype(size - 6));
}

QByteArray exifForOutput(const QByteArray& block, QSize picture, QSizeF dotsPerInch) {
    QByteArray out = block;
    Tiff tiff(out);
    if (!tiff.valid()) return {};
    const qint64 ifd0 = tiff.u32(4);
    const qint64 count = tiff.entries(ifd0);
    if (count == 0) return {};
    const qint64 orientation = tiff.find(ifd0, kOrientation);
    if (tiff.number(orientation) > 1) tiff.setNumber(orientation, 1);
    tiff.setNumber(tiff.find(ifd0, kImageWidth), quint32(picture.width()));
    tiff.setNumber(tiff.find(ifd0, kImageLength), quint32(picture.height()));
    const qint64 exif = tiff.number(tiff.find(ifd0, kExifIfd));
    if (exif > 0) {
        tiff.setNumber(tiff.find(exif, kPixelX), quint32(picture.width()));
        tiff.setNumber(tiff.find(exif, kPixelY), quint32(picture.height()));
    }
    if (!dotsPerInch.isEmpty()) setResolution(tiff, dotsPerInch);
    // The thumbnail's IFD is the one after IFD0.
    const qint64 next = ifd0 + 2 + 12 * count;
    const qint64 ifd1 = tiff.u32(next);
    tiff.put32(next, 0);
    if (ifd1 > 0) {
        const qint64 offset = tiff.number(tiff.find(ifd1, kThumbnailOffset));
        const qint64 length = tiff.number(tiff.find(ifd1, kThumbnailLength));
        if (offset > 8 && length > 0 && offset + length == tiff.size()) out.truncate(offset);
    }
    return out;
}

QByteArray exifCameraEntries(const QByteArray& block) {
    QByteArray copy = block;
    const Tiff tiff(copy);
    if (!tiff.valid()) return {};
    // In ascending order, as the entries of an IFD must be.
    static constexpr quint16 kKept[] = {
        0x010E,    // ImageDescription
        0x010F,    // Make
        0x0110,    // Model
        0x0131,    // Software
        0x0132,    // DateTime
        0x013B,    // Artist
        0x013C,    // HostComputer
        0x4746,    // Rating
        0x4749,    // RatingPercent
        0x8298,    // Copyright
        kExifIfd,  // the Exif IFD
        kGpsIfd,   // the GPS IFD
        0x9C9B,    // XPTitle
        0x9C9C,    // XPComment
        0x9C9D,    // XPAuthor
        0x9C9E,    // XPKeywords
        0x9C9F,    // XPSubject
    };
    const qint64 ifd0 = tiff.u32(4);
    QByteArray entries;
    for (const quint16 tag : kKept) {
        const qint64 entry = tiff.find(ifd0, tag);
        if (entry < 0) continue;
        const quint32 type = tiff.u16(entry + 2);
        const qint64 count = tiff.u32(entry + 4);
        if (type >= std::size(kTypeSize) || kTypeSize[type] == 0) continue;
        const qint64 bytes = count * kTypeSize[type];
        if (tag == kExifIfd || tag == kGpsIfd) {
            const qint64 at = tiff.u32(entry + 8);
            if ((type != kLong && type != 13) || count != 1 || at < 8 || !tiff.fits(at, 2))
                continue;  // one LONG or IFD, pointing into the block
        } else if (bytes > 4 &&
                   (tiff.u32(entry + 8) < 8 || !tiff.fits(tiff.u32(entry + 8), bytes))) {
            continue;
        }
        entries += copy.mid(qsizetype(entry), 12);
    }
    return entries;
}

QSizeF exifResolution(const QByteArray& block) {
    QByteArray copy = block;
    const Tiff tiff(copy);
    return tiff.valid() ? resolutionOf(tiff) : QSizeF();
}

QByteArray exifWithoutLocation(const QByteArray& block) {
    QByteArray out = block;
    Tiff tiff(out);
    if (!tiff.valid()) return {};
    const qint64 ifd0 = tiff.u32(4);
    const qint64 pointer = tiff.find(ifd0, kGpsIfd);
    if (pointer < 0) return out;
    const qint64 gps = tiff.u32(pointer + 8);
    // What the other directories use: their tables and values (a maker note among them).
    std::vector<std::pair<qint64, qint64>> used;
    const auto useDirectory = [&](qint64 ifd) {
        if (tiff.entries(ifd) == 0) return;
        used.push_back({ifd, tiff.tableBytes(ifd)});
        for (qint64 i = 0; i < tiff.entries(ifd); ++i)
            if (const auto value = tiff.valueOutside(ifd + 2 + 12 * i); value.first >= 0)
                used.push_back(value);
    };
    useDirectory(ifd0);
    const qint64 exif = tiff.number(tiff.find(ifd0, kExifIfd));
    useDirectory(exif);
    if (exif > 0) useDirectory(tiff.number(tiff.find(exif, kInteropIfd)));
    const qint64 ifd1 = tiff.u32(ifd0 + tiff.tableBytes(ifd0) - 4);
    useDirectory(ifd1);
    const qint64 thumbnail = tiff.number(tiff.find(ifd1, kThumbnailOffset));
    const qint64 thumbnailBytes = tiff.number(tiff.find(ifd1, kThumbnailLength));
    if (thumbnail > 0 && thumbnailBytes > 0) used.push_back({thumbnail, thumbnailBytes});
    const auto blank = [&](std::pair<qint64, qint64> range) {
        for (const auto& [at, bytes] : used)
            if (range.first < at + bytes && at < range.first + range.second) return;
        std::memset(out.data() + range.first, 0, size_t(range.second));
    };
    if (gps != ifd0 && tiff.entries(gps) > 0) {
        for (qint64 i = 0; i < tiff.entries(gps); ++i)
            if (const auto value = tiff.valueOutside(gps + 2 + 12 * i); value.first >= 0)
                blank(value);
        blank({gps, tiff.tableBytes(gps)});
    }
    // The pointer out of IFD0: the entries after it and the next-IFD offset move up.
    const qint64 end = ifd0 + tiff.tableBytes(ifd0);
    char* bytes = out.data();
    std::memmove(bytes + pointer, bytes + pointer + 12, size_t(end - pointer - 12));
    std::memset(bytes + end - 12, 0, 12);
    tiff.put16(ifd0, quint16(tiff.entries(ifd0) - 1));
    return out;
}

}  // namespace lumora
