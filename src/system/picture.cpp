/*
 * Builds pictures, gives out their pixels and compares them, with all state in one
 * reference-counted record. Both ways of making a picture, heap memory of its own or pixels handed
 * in, end in share(), and a picture that cannot be made keeps a null record. Writers go through
 * bits(), which calls detach() and so copy() when the record is shared or read-only; readers go
 * straight to the rows. Detaching can change the row stride as well as the address, so neither may
 * be kept across it.
 */
#include "system/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace lumora {
namespace {

void freeHeap(void* info) {
    std::free(info);
}

}  // namespace

// Runs when the last picture holding the record goes; a view into pixels owned elsewhere may have
// no cleanup.
Picture::Data::~Data() {
    if (cleanup) cleanup(info);
}

// The shared record of pixels already had: made in one allocation, which throws bad_alloc as
// the toolkit's images do when even that cannot be had (the callers' "out of memory"); the
// pixels are then handed back through cleanup, never leaked.
std::shared_ptr<Picture::Data> Picture::share(uchar* bits, int width, int height,
                                              qsizetype bytesPerLine, PixelFormat format,
                                              Cleanup cleanup, void* info) {
    std::shared_ptr<Data> data;
    try {
        data = std::make_shared<Data>();
    } catch (...) {
        if (cleanup) cleanup(info);
        throw;
    }
    data->bits = bits;
    data->width = width;
    data->height = height;
    data->bytesPerLine = bytesPerLine;
    data->format = format;
    data->cleanup = cleanup;
    data->info = info;
    return data;
}

Picture::Picture(int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0) return;
    // Rows start on 4-byte boundaries, as a BMP's and the toolkit's do; the block on 64.
    const qsizetype bytesPerLine = (qsizetype(width) * bytesPerPixel(format) + 3) & ~qsizetype(3);
    // The 64 held back leaves room for the rounding up below, which adds at most 63.
    if (qsizetype(height) > std::numeric_limits<qsizetype>::max() / bytesPerLine - 64) return;
    // aligned_alloc wants a size that is a multiple of the alignment: 5 x 3 in Alpha8 has rows of
    // 8 bytes, 24 in all, rounded up to 64.
    const size_t bytes = size_t((bytesPerLine * height + 63) & ~qsizetype(63));
    void* memory = std::aligned_alloc(64, bytes);
    if (!memory) return;  // no memory for the pixels: a null picture
    d_ = share(static_cast<uchar*>(memory), width, height, bytesPerLine, format, freeHeap, memory);
}

Picture::Picture(uchar* bits, int width, int height, qsizetype bytesPerLine, PixelFormat format,
                 Cleanup cleanup, void* info) {
    const bool valid =
        bits && width > 0 && height > 0 && bytesPerLine >= qsizetype(width) * bytesPerPixel(format);
    // The caller has given up info by calling, so a refusal must release it here too.
    if (!valid) {
        if (cleanup) cleanup(info);
        return;
    }
    d_ = share(bits, width, height, bytesPerLine, format, cleanup, info);
}

Picture::Picture(const uchar* bits, int width, int height, qsizetype bytesPerLine,
                 PixelFormat format, Cleanup cleanup, void* info)
    : Picture(const_cast<uchar*>(bits), width, height, bytesPerLine, format, cleanup, info) {
    // This flag keeps isDetached() false even for a sole owner, so bits() copies before the
    // cast-away const could matter.
    if (d_) d_->readOnly = true;
}

uchar* Picture::bits() {
    if (!d_) return nullptr;
    if (!isDetached() && !detach()) return nullptr;
    return d_->bits;
}

bool Picture::detach() {
    // A null picture gives false, one that already owns its pixels true.
    if (!d_ || isDetached()) return bool(d_);
    *this = copy();
    return !isNull();
}

bool Picture::reinterpretAsFormat(PixelFormat format) {
    if (!d_) return false;
    if (format == d_->format) return true;
    if (format == PixelFormat::Alpha8 || d_->format == PixelFormat::Alpha8) return false;
    // The format lives in the shared record, so changing it without detaching would change every
    // other copy's format.
    if (!detach()) return false;
    d_->format = format;
    return true;
}

void Picture::fill(Rgb value) {
    // Must come before bytesPerLine() is read: the detached copy packs its rows and may have a
    // shorter stride.
    uchar* data = bits();
    if (!data) return;
    for (int y = 0; y < height(); ++y) {
        uchar* row = data + bytesPerLine() * y;
        if (format() == PixelFormat::Alpha8)
            std::memset(row, int(value & 0xFFu), size_t(width()));
        else
            std::fill_n(reinterpret_cast<Rgb*>(row), width(), value);
    }
}

Rgb Picture::pixel(int x, int y) const {
    if (!rect().contains(x, y)) return 0;
    const uchar* row = constScanLine(y);
    if (format() == PixelFormat::Alpha8) return row[x];
    return reinterpret_cast<const Rgb*>(row)[x];
}

void Picture::setPixel(int x, int y, Rgb value) {
    // Checked before bits(), so that a point outside costs no copy of the pixels.
    if (!rect().contains(x, y)) return;
    uchar* data = bits();
    if (!data) return;
    uchar* row = data + bytesPerLine() * y;
    if (format() == PixelFormat::Alpha8)
        row[x] = uchar(value);
    else
        reinterpret_cast<Rgb*>(row)[x] = value;
}

Picture Picture::copy(QRect area) const {
    // Clipping moves the origin: from a 10 x 10 picture, an area at x = -2, 5 wide, gives 3
    // columns starting at x = 0.
    const QRect from = area.intersected(rect());
    if (from.isEmpty()) return {};
    Picture out(from.width(), from.height(), format());
    if (out.isNull()) return out;
    const int pixelBytes = bytesPerPixel(format());
    // Row by row, since the source's stride may be longer than the new picture's.
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(out.d_->bits + out.d_->bytesPerLine * y,
                    constScanLine(from.top() + y) + qsizetype(from.left()) * pixelBytes,
                    size_t(from.width()) * size_t(pixelBytes));
    return out;
}

bool operator==(const Picture& a, const Picture& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    if (a.d_ == b.d_) return true;
    const bool opaque = a.format() == PixelFormat::Rgb32;
    // Leaves out the padding at the end of rows, which is never initialised.
    const size_t rowBytes = size_t(a.width()) * size_t(bytesPerPixel(a.format()));
    for (int y = 0; y < a.height(); ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        if (!opaque) {
            if (std::memcmp(ra, rb, rowBytes) != 0) return false;
            continue;
        }
        const auto* pa = reinterpret_cast<const Rgb*>(ra);
        const auto* pb = reinterpret_cast<const Rgb*>(rb);
        // 0xFF102030 and 0x00102030 differ by 0xFF000000, which the mask clears, so they count as
        // equal.
        for (int x = 0; x < a.width(); ++x)
            if (((pa[x] ^ pb[x]) & 0x00FFFFFFu) != 0) return false;
    }
    return true;
}

}  // namespace lumora
