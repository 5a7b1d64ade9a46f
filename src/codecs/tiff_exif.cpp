#include "codecs/tiff_exif.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "codecs/exif_block.h"
#include "system/limits.h"

namespace lumora {
namespace {

enum : quint16 { kExifIfd = 0x8769, kGpsIfd = 0x8825, kInteropIfd = 0xA005 };

// Bytes a value of each type takes (0: not a type of the format).
constexpr int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

class Reader {
  public:
    Reader(const uchar* data, qint64 size, bool little) : d_(data), size_(size), little_(little) {}
    bool fits(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at <= size_ && length <= size_ - at;
    }
    quint32 u16(const uchar* p) const {
        return little_ ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    }
    quint32 u32(const uchar* p) const {
        return little_ ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    }
    void put32(uchar* p, quint32 v) const { little_ ? qToLittleEndian(v, p) : qToBigEndian(v, p); }
    const uchar* at(qint64 offset) const { return d_ + offset; }

  private:
    const uchar* d_;
    qint64 size_;
    bool little_;
};

struct Range {
    qint64 begin;
    qint64 end;
};

// An entry's value when it lies outside the entry: its offset field's place and its bytes.
bool outOfLine(const Reader& r, const uchar* entry, Range* value) {
    const quint32 type = r.u16(entry + 2);
    if (type >= std::size(kTypeSize) || kTypeSize[type] == 0) return false;
    const qint64 bytes = qint64(r.u32(entry + 4)) * kTypeSize[type];
    if (bytes <= 4) return false;
    const qint64 offset = r.u32(entry + 8);
    if (!r.fits(offset, bytes)) return false;
    *value = {offset, offset + bytes};
    return true;
}

// A directory's place, its entries' values, and the places of the offsets within it that point
// at them (relative to the file); false when it does not fit the file.
struct Directory {
    Range self;
    std::vector<Range> values;
    std::vector<qint64> offsetFields;
};

bool readDirectory(const Reader& r, qint64 ifd, Directory* out, qint64* interop = nullptr) {
    if (ifd < 8 || !r.fits(ifd, 2)) return false;
    const qint64 count = r.u16(r.at(ifd));
    if (!r.fits(ifd + 2, count * 12 + 4)) return false;
    out->self = {ifd, ifd + 2 + count * 12 + 4};
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = ifd + 2 + 12 * i;
        Range value;
        if (outOfLine(r, r.at(entry), &value)) {
            out->values.push_back(value);
            out->offsetFields.push_back(entry + 8);
        }
        if (interop && r.u16(r.at(entry)) == kInteropIfd) {
            *interop = r.u32(r.at(entry + 8));
            out->offsetFields.push_back(entry + 8);
        }
    }
    return true;
}

}  // namespace

QByteArray exifFromTiff(const uchar* file, qint64 size, qint64 exifIfd, TiffByteRange* madeOf) {
    if (madeOf) *madeOf = {};
    if (!file || size < 8 || exifIfd <= 0) return {};
    const bool little = std::memcmp(file, "II", 2) == 0;
    const Reader r(file, size, little);
    if (r.u16(file + 2) != 42) return {};  // BigTIFF's are of another shape
    const QByteArray whole = QByteArray::fromRawData(reinterpret_cast<const char*>(file), size);
    const QByteArray entries = exifCameraEntries(whole);
    // The directories, the camera entries' values, and where their offsets are written.
    std::vector<Directory> directories;
    Directory camera;
    for (qsizetype e = 0; e + 12 <= entries.size(); e += 12) {
        const auto* entry = reinterpret_cast<const uchar*>(entries.constData()) + e;
        const quint32 tag = r.u16(entry);
        if (tag == kExifIfd || tag == kGpsIfd) {
            Directory sub;
            qint64 interop = 0;
            if (!readDirectory(r, r.u32(entry + 8), &sub, tag == kExifIfd ? &interop : nullptr))
                continue;
            directories.push_back(sub);
            Directory inner;
            if (interop > 0 && readDirectory(r, interop, &inner)) directories.push_back(inner);
        } else {
            Range value;
            if (outOfLine(r, entry, &value)) camera.values.push_back(value);
        }
    }
    if (directories.empty()) return {};
    qint64 begin = size, end = 0;
    const auto cover = [&](const Range& range) {
        begin = std::min(begin, range.begin);
        end = std::max(end, range.end);
    };
    for (const Directory& d : directories) {
        cover(d.self);
        std::for_each(d.values.begin(), d.values.end(), cover);
    }
    std::for_each(camera.values.begin(), camera.values.end(), cover);
    // Kept where they are when they begin near the head (a block at the file's start: the
    // bytes before them are its own), else moved to just after the header.
    const qint64 shift = begin - 8 <= kMaxTiffExifGap ? 0 : begin - 8;
    if (madeOf) *madeOf = {shift == 0 ? 0 : begin, end};
    if (end - shift > kMaxTiffExifBytes) return {};
    QByteArray block(reinterpret_cast<const char*>(file), 8);
    if (shift == 0)
        block = QByteArray(reinterpret_cast<const char*>(file), qsizetype(end));
    else
        block += QByteArray(reinterpret_cast<const char*>(file) + begin, qsizetype(end - begin));
    auto* b = reinterpret_cast<uchar*>(block.data());
    const auto moved = [&](qint64 fieldInFile) {
        uchar* field = b + (fieldInFile - shift);
        r.put32(field, quint32(qint64(r.u32(field)) - shift));
    };
    if (shift != 0)
        for (const Directory& d : directories)
            std::for_each(d.offsetFields.begin(), d.offsetFields.end(), moved);
    // The new IFD0: the camera entries, their offsets moved too.
    if (block.size() % 2) block.append('\0');
    const qint64 ifd0 = block.size();
    uchar count[2];
    little ? qToLittleEndian(quint16(entries.size() / 12), count)
           : qToBigEndian(quint16(entries.size() / 12), count);
    block.append(reinterpret_cast<const char*>(count), 2);
    QByteArray newEntries = entries;
    for (qsizetype e = 0; shift != 0 && e + 12 <= newEntries.size(); e += 12) {
        auto* entry = reinterpret_cast<uchar*>(newEntries.data()) + e;
        Range value;
        const quint32 tag = r.u16(entry);
        if (tag == kExifIfd || tag == kGpsIfd || outOfLine(r, entry, &value))
            r.put32(entry + 8, quint32(qint64(r.u32(entry + 8)) - shift));
    }
    block += newEntries;
    block.append(4, '\0');  // no next directory
    r.put32(reinterpret_cast<uchar*>(block.data()) + 4, quint32(ifd0));
    return block;
}

}  // namespace lumora
