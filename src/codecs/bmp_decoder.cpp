#include "codecs/bmp_decoder.h"

#include "system/picture_memory.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "system/file_read.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr Rgb kBlack = 0xFF000000u;

// Bounds-checked little-endian reads.
struct Bytes {
    // May be null when only has() is used, to test a range against a file's size without holding
    // its bytes.
    const uchar* data;
    qint64 size;
    // Written without at + count, which could overflow: with a size of 100, 4 bytes at 98 fail
    // because 4 > 100 - 98.
    bool has(qint64 at, qint64 count) const {
        return at >= 0 && count >= 0 && at <= size && count <= size - at;
    }
    // Reads outside the data give 0, so a caller that must tell a missing field from a zero one
    // asks has() first.
    quint16 u16(qint64 at) const { return has(at, 2) ? qFromLittleEndian<quint16>(data + at) : 0; }
    quint32 u32(qint64 at) const { return has(at, 4) ? qFromLittleEndian<quint32>(data + at) : 0; }
    qint32 i32(qint64 at) const { return qint32(u32(at)); }
};

// One colour channel of a BITFIELDS pixel, scaled to 8 bits by exact rounding.
class Channel {
  public:
    Channel() = default;
    // The mask 0x07E0 gives a shift of 5, 6 bits, a maximum of 63 and a table of 64 entries.
    explicit Channel(quint32 mask) : mask_(mask) {
        if (!mask) return;
        shift_ = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        // Shifting a 32-bit 1 by 32 is undefined, hence the separate case for a full mask.
        max_ = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // Up to 16 bits the table has at most 65,536 entries; a wider channel leaves it empty, and
        // each pixel is then scaled on its own.
        if (bits <= 16) {
            table_.resize(size_t(max_) + 1);
            for (quint32 v = 0; v <= max_; ++v)
                table_[v] = scale(v);
        }
    }
    // Moved down to bit 0, a mask without gaps shares no bit with itself plus one: 0x3F & 0x40 is
    // 0, while 0x05 & 0x06 is 4. A zero mask passes as an absent channel.
    bool contiguous() const { return !mask_ || ((mask_ >> shift_) & ((mask_ >> shift_) + 1)) == 0; }
    bool present() const { return mask_ != 0; }
    uchar operator()(quint32 pixel) const {
        if (!mask_) return 0;
        const quint32 v = (pixel & mask_) >> shift_;
        // The table is as long as the mask has bits for, so the value is in range only for a mask
        // without gaps; readLayout refuses the others before any pixel is converted.
        return table_.empty() ? scale(v) : table_[v];
    }

  private:
    // This is v * 255 / max rounded to nearest, in 64 bits because v can fill 32. With 5 bits, 16
    // gives (8160 + 31) / 62 = 132; 0 stays 0 and the maximum gives 255.
    uchar scale(quint32 v) const { return uchar((quint64(v) * 510 + max_) / (quint64(max_) * 2)); }
    quint32 mask_ = 0;
    int shift_ = 0;
    quint32 max_ = 1;
    std::vector<uchar> table_;
};

struct Layout {
    qint64 width = 0, height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    quint32 compression = 0;  // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS
    quint32 pixelOffset = 0;
    std::vector<Rgb> palette;         // as many entries as the depth can index, missing ones black
    std::array<Channel, 4> channels;  // red, green, blue, alpha
    bool alpha = false;
};

Rgb onWhite(uchar r, uchar g, uchar b, uchar a) {
    const auto mix = [a](uchar c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return rgbOf(mix(r), mix(g), mix(b));
}

// Reads the headers; an empty string when the picture can be decoded. `in` holds the file's
// first bytes, at least its headers and colour table; fileSize is the whole file's.
QString readLayout(const Bytes& in, qint64 fileSize, Layout& out) {
    if (!in.has(0, 18)) return QStringLiteral("truncated: the header ends early");
    out.pixelOffset = in.u32(10);
    const quint32 headerSize = in.u32(14);
    const bool os2v1 = headerSize == 12;
    const bool os2v2 = headerSize == 16 || headerSize == 64;
    if (!os2v1 && !os2v2 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
        headerSize != 108 && headerSize != 124)
        return QStringLiteral("unsupported: a BMP header of %1 bytes").arg(headerSize);
    if (!in.has(14, headerSize)) return QStringLiteral("truncated: the header ends early");
    int planes = 0;
    quint32 colorsUsed = 0;
    if (os2v1) {
        out.width = in.u16(18);
        out.height = in.u16(20);
        planes = in.u16(22);
        out.bitsPerPixel = in.u16(24);
    } else {
        out.width = in.i32(18);
        const qint64 height = in.i32(22);
        out.topDown = height < 0;
        out.height = height < 0 ? -height : height;
        planes = in.u16(26);
        out.bitsPerPixel = in.u16(28);
        if (headerSize >= 20) out.compression = in.u32(30);
        if (headerSize >= 36) colorsUsed = in.u32(46);
    }
    const quint32 c = out.compression;
    if (!os2v2 && (c == 4 || c == 5))
        return QStringLiteral("unsupported: a BMP that holds a %1")
            .arg(c == 4 ? QStringLiteral("JPEG") : QStringLiteral("PNG"));
    if (planes != 1) return QStringLiteral("damaged: %1 colour planes").arg(planes);
    const int bpp = out.bitsPerPixel;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return QStringLiteral("damaged: %1 bits per pixel").arg(bpp);
    if (out.width <= 0 || out.height <= 0)
        return QStringLiteral("damaged: the picture has no pixels");
    if (!fitsLimit(out.width, out.height)) return tooLargeReason(out.width, out.height);

    if (os2v2 && (c == 3 || c == 4))
        return QStringLiteral("unsupported: an OS/2 %1 picture")
            .arg(c == 3 ? QStringLiteral("Huffman") : QStringLiteral("RLE24"));
    if (c > 3 && c != 6) return QStringLiteral("unsupported: BMP compression %1").arg(c);
    if ((c == 1 && bpp != 8) || (c == 2 && bpp != 4) ||
        ((c == 3 || c == 6) && bpp != 16 && bpp != 32))
        return QStringLiteral("damaged: compression %1 with %2 bits per pixel").arg(c).arg(bpp);
    if ((c == 1 || c == 2) && out.topDown)
        return QStringLiteral("damaged: a run-length picture stored top-down");

    // Colour masks: in the header from 52 bytes on, else right after a 40-byte header.
    qint64 tableStart = 14 + qint64(headerSize);
    quint32 masks[4] = {0, 0, 0, 0};
    if (c == 3 || c == 6) {
        const int count = c == 6 || headerSize >= 56 ? 4 : 3;
        if (headerSize == 40) tableStart += 4 * count;
        if (!in.has(54, 4 * count))
            return QStringLiteral("truncated: the colour masks are missing");
        for (int i = 0; i < count; ++i)
            masks[i] = in.u32(54 + 4 * i);
        out.alpha = masks[3] != 0 && (c == 6 || headerSize >= 56);
        if (!out.alpha) masks[3] = 0;
    }
    if (!(c == 3 || c == 6) || (!masks[0] && !masks[1] && !masks[2])) {
        if (bpp == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else if (bpp == 32) {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        }
    }
    for (int i = 0; i < 4; ++i) {
        out.channels[size_t(i)] = Channel(masks[i]);
        if (!out.channels[size_t(i)].contiguous())
            return QStringLiteral("damaged: a colour mask with gaps");
    }

    if (out.pixelOffset < tableStart)
        return QStringLiteral("damaged: the pixel data starts inside the header");
    if (bpp <= 8) {
        const qint64 indexes = qint64(1) << bpp;
        const qint64 entrySize = os2v1 ? 3 : 4;
        const qint64 declared = colorsUsed ? std::min<qint64>(colorsUsed, indexes) : indexes;
        // The table ends where the pixels begin, whatever the header says.
        qint64 entries = std::min(declared, (qint64(out.pixelOffset) - tableStart) / entrySize);
        if (entries == 0) {
            // An offset that leaves no room for the table at all comes from a writer that
            // counted the table out of it. When the declared table and the pixels both fit in
            // the file, they follow each other there; without them every pixel would be black.
            const qint64 pixelsAt = tableStart + declared * entrySize;
            const qint64 stride = (out.width * bpp + 31) / 32 * 4;
            const bool runLength = c == 1 || c == 2;
            if (!Bytes{nullptr, fileSize}.has(pixelsAt, runLength ? 2 : stride * out.height))
                return QStringLiteral("damaged: the colour table overlaps the pixel data");
            entries = declared;
            out.pixelOffset = quint32(pixelsAt);
        }
        if (!in.has(tableStart, entries * entrySize))
            return QStringLiteral("truncated: the colour table ends early");
        out.palette.assign(size_t(indexes), kBlack);
        for (qint64 i = 0; i < entries; ++i) {
            const uchar* e = in.data + tableStart + i * entrySize;
            out.palette[size_t(i)] = rgbOf(e[2], e[1], e[0]);
        }
    }
    return {};
}

// Whether any 16- or 32-bit pixel has a non-zero alpha value.
bool anyAlpha(const uchar* pixels, qint64 stride, int width, int height, int bpp,
              const Channel& alpha) {
    // Lets the other threads stop early, at their next row; the answer is read after parallelRows
    // returns.
    std::atomic<bool> found{false};
    parallelRows(height, defaultThreadCount(), [&](int begin, int end) {
        for (int y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
            const uchar* row = pixels + stride * y;
            for (int x = 0; x < width; ++x) {
                const quint32 p = bpp == 16 ? qFromLittleEndian<quint16>(row + 2 * x)
                                            : qFromLittleEndian<quint32>(row + 4 * x);
                // The value is already scaled to 8 bits, so an alpha of a wide mask that rounds to
                // 0 counts as none, just as it would in the converted pixel.
                if (alpha(p)) {
                    found = true;
                    return;
                }
            }
        }
    });
    return found;
}

// One uncompressed row of the file into one row of the picture.
class RowConverter {
  public:
    // alphaUsed: the picture has transparency, laid on white, or with keepAlpha kept in the
    // pixels' top byte for the caller to take apart.
    RowConverter(const Layout& layout, bool alphaUsed, bool keepAlpha = false)
        : l_(layout),
          alphaUsed_(alphaUsed),
          keepAlpha_(keepAlpha),
          plain32_(layout.bitsPerPixel == 32 && !layout.alpha &&
                   layout.channels[0](0xFF0000) == 255 && layout.channels[1](0xFF00) == 255 &&
                   layout.channels[2](0xFF) == 255 && layout.channels[0](0xFF00FFFF) == 0 &&
                   layout.channels[1](0xFFFF00FF) == 0 && layout.channels[2](0xFFFFFF00) == 0) {}

    void operator()(const uchar* row, Rgb* out) const {
        const int width = int(l_.width);
        const int bpp = l_.bitsPerPixel;
        if (bpp <= 8) {
            const int perByte = 8 / bpp;
            const int mask = (1 << bpp) - 1;
            for (int x = 0; x < width; ++x) {
                const int shift = 8 - bpp * (x % perByte + 1);
                out[x] = l_.palette[size_t((row[x / perByte] >> shift) & mask)];
            }
        } else if (bpp == 24) {
            for (int x = 0; x < width; ++x, row += 3)
                out[x] = kBlack | quint32(row[2]) << 16 | quint32(row[1]) << 8 | row[0];
        } else if (plain32_) {
            for (int x = 0; x < width; ++x, row += 4)
                out[x] = kBlack | quint32(row[2]) << 16 | quint32(row[1]) << 8 | row[0];
        } else {
            const Channel& red = l_.channels[0];
            const Channel& green = l_.channels[1];
            const Channel& blue = l_.channels[2];
            const Channel& alpha = l_.channels[3];
            for (int x = 0; x < width; ++x) {
                const quint32 p = bpp == 16 ? qFromLittleEndian<quint16>(row + 2 * x)
                                            : qFromLittleEndian<quint32>(row + 4 * x);
                out[x] = !alphaUsed_  ? rgbOf(red(p), green(p), blue(p))
                         : keepAlpha_ ? rgbaOf(red(p), green(p), blue(p), alpha(p))
                                      : onWhite(red(p), green(p), blue(p), alpha(p));
            }
        }
    }

  private:
    // Held by reference, so the Layout must outlive the converter and stay where it is.
    const Layout& l_;
    bool alphaUsed_;
    bool keepAlpha_;
    bool plain32_;
};

// Rows are padded to 4 bytes: 3 pixels at 24 bits are 9 bytes, stored in 12. The result is at
// least 4, which lets decodeBmpFile divide by it.
qint64 rowStride(const Layout& l) {
    return (l.width * l.bitsPerPixel + 31) / 32 * 4;
}

// Uncompressed rows, split across threads for large pictures.
LoadedImage decodeRows(const Bytes& in, const Layout& l, bool keepAlpha) {
    const qint64 stride = rowStride(l);
    if (!in.has(l.pixelOffset, stride * l.height))
        return refused(QStringLiteral("truncated: the pixel data ends early"));
    Picture image = allocateBitmap(int(l.width), int(l.height));
    if (image.isNull()) return refused(outOfMemoryReason());
    const int width = int(l.width);
    const int height = int(l.height);
    const uchar* pixels = in.data + l.pixelOffset;
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    // Rows of alpha that is zero throughout are a writer's unused channel, not a picture that
    // is transparent everywhere: then the colours show as they are.
    const bool alphaUsed =
        l.alpha && anyAlpha(pixels, stride, width, height, l.bitsPerPixel, l.channels[3]);
    const RowConverter convert(l, alphaUsed, keepAlpha);
    parallelRows(height, defaultThreadCount(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            convert(pixels + stride * (l.topDown ? y : height - 1 - y),
                    reinterpret_cast<Rgb*>(bits + bytesPerLine * y));
    });
    return {image, {}, image.size(), {}};
}

// RLE8 and RLE4: the stream is walked with every read checked; writes outside the picture are
// dropped. Pixels never written keep colour index 0.
LoadedImage decodeRunLength(const Bytes& in, const Layout& l) {
    if (l.pixelOffset >= quint64(in.size))
        return refused(QStringLiteral("truncated: the pixel data is missing"));
    Picture image = allocateBitmap(int(l.width), int(l.height));
    if (image.isNull()) return refused(outOfMemoryReason());
    image.fill(l.palette[0]);
    const bool four = l.compression == 2;
    const qint64 width = l.width, height = l.height;
    qint64 x = 0, y = 0;  // y counts from the bottom row
    auto put = [&](int index) {
        if (x < width && y < height)
            reinterpret_cast<Rgb*>(image.scanLine(int(height - 1 - y)))[x] =
                l.palette[size_t(index)];
        ++x;
    };
    qint64 at = l.pixelOffset;
    const qint64 end = in.size;
    while (y < height) {
        if (at + 2 > end) return refused(QStringLiteral("truncated: the pixel data ends early"));
        const int count = in.data[at];
        const int code = in.data[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(four ? (i % 2 ? code & 15 : code >> 4) : code);
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (at + 2 > end)
                return refused(QStringLiteral("truncated: the pixel data ends early"));
            x += in.data[at];
            y += in.data[at + 1];
            at += 2;
        } else {
            const qint64 bytes = four ? (code + 1) / 2 : code;
            if (at + bytes > end)
                return refused(QStringLiteral("truncated: the pixel data ends early"));
            for (int i = 0; i < code; ++i) {
                const uchar b = in.data[at + (four ? i / 2 : i)];
                put(four ? (i % 2 ? b & 15 : b >> 4) : b);
            }
            at += bytes + (bytes & 1);
        }
    }
    return {image, {}, image.size(), {}};
}

}  // namespace

// The buffer is the whole file here, so its size serves readLayout both as the bytes at hand and
// as the file's size. keepAlpha matters only for uncompressed pictures; run-length ones have no
// alpha.
LoadedImage decodeBmp(const uchar* data, qint64 size, bool keepAlpha) {
    const Bytes in{data, size};
    if (!in.has(0, 2) || data[0] != 'B' || data[1] != 'M')
        return refused(QStringLiteral("damaged: not a BMP file"));
    Layout layout;
    const QString problem = readLayout(in, size, layout);
    if (!problem.isEmpty()) return refused(problem);
    if (layout.compression == 1 || layout.compression == 2) return decodeRunLength(in, layout);
    return decodeRows(in, layout, keepAlpha);
}

// The converter refers to the layout beside it, so a Parts must not be copied or moved once it is
// made; BmpFileRows holds it by shared pointer. The descriptor is not closed here and has to stay
// open as long as rows are read.
struct BmpFileRows::Parts {
    int fd = -1;
    Layout layout;
    qint64 stride = 0;
    std::optional<RowConverter> convert;  // made once the layout is read
};

// Nothing returned means only that this path does not take the file, not that the file is bad.
std::optional<BmpFileRows> BmpFileRows::open(const OpenedFile& file) {
    constexpr qint64 kHead = 64 << 10;  // more than any header and colour table
    if (!file.ok()) return std::nullopt;
    std::vector<uchar> head;
    try {
        head.resize(size_t(std::min(file.size(), kHead)));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // A head that cannot be read is left to the whole-file read, which says why.
    const qint64 got = readFileRange(file.fd(), head.data(), 0, qint64(head.size()));
    // Covers a failed read, a short one, and a file too small for the fields looked at next.
    if (got < 18 || got < qint64(head.size())) return std::nullopt;
    auto parts = std::make_shared<Parts>();
    Layout& l = parts->layout;
    const Bytes in{head.data(), got};
    // Whatever is not taken here, refusals included, the whole-file decode does.
    if (head[0] != 'B' || head[1] != 'M' || !readLayout(in, file.size(), l).isEmpty() ||
        l.compression == 1 || l.compression == 2 || l.alpha)
        return std::nullopt;
    parts->stride = rowStride(l);
    // Holds for the size at opening; a file that gets shorter later is noticed in read().
    if (!Bytes{nullptr, file.size()}.has(l.pixelOffset, parts->stride * l.height))
        return std::nullopt;
    // No alpha to handle: such layouts were turned away above, because whether their alpha counts
    // is known only after looking through all the pixels.
    parts->convert.emplace(l, false);
    parts->fd = file.fd();
    BmpFileRows rows;
    rows.parts_ = std::move(parts);
    return rows;
}

QSize BmpFileRows::size() const {
    return QSize(int(parts_->layout.width), int(parts_->layout.height));
}

qint64 BmpFileRows::storedRowBytes() const {
    return parts_->stride;
}

int BmpFileRows::read(int firstRow, int rows, uchar* into, qsizetype bytesPerLine) const {
    const Layout& l = parts_->layout;
    const qint64 stride = parts_->stride;
    if (firstRow < 0 || rows <= 0 || firstRow + qint64(rows) > l.height) return EINVAL;
    // The rows lie together in the file, in one order or the other.
    const qint64 firstStored = l.topDown ? firstRow : l.height - firstRow - rows;
    const qint64 bytes = stride * rows;
    // A buffer of the read's own (no thread_local one: on a pool thread its first use would
    // register a destructor with the C library, which ends the process when it has no memory
    // for that); the C library's allocator hands the same memory back read after read.
    const std::unique_ptr<uchar[]> scratch(new (std::nothrow) uchar[size_t(bytes)]);
    if (!scratch) return ENOMEM;
    const qint64 n =
        readFileRange(parts_->fd, scratch.get(), l.pixelOffset + firstStored * stride, bytes);
    if (n < 0) return int(-n);
    if (n < bytes) return kShrank;
    for (int i = 0; i < rows; ++i) {
        const uchar* row = scratch.get() + stride * (l.topDown ? i : rows - 1 - i);
        (*parts_->convert)(row, reinterpret_cast<Rgb*>(into + bytesPerLine * i));
    }
    return 0;
}

std::optional<LoadedImage> decodeBmpFile(const OpenedFile& file, const std::atomic<bool>* cancel) {
    constexpr qint64 kSmallest = 4 << 20;   // below this, one read of the whole file is as quick
    constexpr qint64 kBandBytes = 1 << 20;  // a band read and converted while it is in the cache
    if (!file.ok() || file.size() < kSmallest) return std::nullopt;
    const std::optional<BmpFileRows> rows = BmpFileRows::open(file);
    if (!rows) return std::nullopt;
    const QSize size = rows->size();
    Picture image = allocateBitmap(size.width(), size.height());
    if (image.isNull()) return refused(outOfMemoryReason());
    const int height = size.height();
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    const int rowsPerBand = int(std::clamp<qint64>(kBandBytes / rows->storedRowBytes(), 1, height));
    const int bands = (height + rowsPerBand - 1) / rowsPerBand;
    std::atomic<int> error{0};
    std::atomic<bool> stopped{false};
    parallelTasks(bands, defaultThreadCount(), [&](int band) {
        if (cancel && cancel->load(std::memory_order_relaxed)) stopped = true;
        if (stopped || error.load(std::memory_order_relaxed)) return;
        const int first = band * rowsPerBand;
        const int count = std::min(rowsPerBand, height - first);
        if (const int failed =
                rows->read(first, count, bits + bytesPerLine * first, bytesPerLine)) {
            int none = 0;
            error.compare_exchange_strong(none, failed);
        }
    });
    if (stopped) return refused(QStringLiteral("cancelled"));
    if (error == ENOMEM) return refused(outOfMemoryReason());
    if (error == BmpFileRows::kShrank) return refused(shrankReason());
    if (error) return refused(unreadableReason(error));
    if (file.changedSinceOpened()) return refused(changedReason());
    return LoadedImage{image, {}, image.size(), {}};
}

}  // namespace lumora
