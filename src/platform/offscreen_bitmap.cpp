/*
 * Allocates RGB32 pixel buffers, wraps them in a checked bitmap and copies pictures into it. Small
 * buffers are QImage's own, while large ones are anonymous mappings that the image gives back
 * through a cleanup callback. A null image stands for failure, and the bitmap's factory turns it
 * into nullopt.
 */
#include "platform/offscreen_bitmap.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>

namespace lumora {
namespace {

constexpr qsizetype kHugePageThreshold = 8 << 20;

struct Mapping {
    void* address;
    size_t length;
};

// Qt calls this once the last QImage sharing the pixels is gone, so the heap-allocated record has
// to live as long as the mapping.
void unmap(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    munmap(mapping->address, mapping->length);
    delete mapping;
}

}  // namespace

QImage allocateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    // Dividing first keeps the product below from overflowing.
    if (qsizetype(height) > std::numeric_limits<qsizetype>::max() / bytesPerLine) return {};
    const qsizetype bytes = bytesPerLine * height;
    // 1920 x 1080 needs 8294400 bytes and stays with QImage; 2048 x 1024 is exactly 8 MiB and is
    // mapped.
    if (bytes < kHugePageThreshold) {
        QImage image(width, height, QImage::Format_RGB32);
        return image;  // null when the allocation failed
    }
    void* address = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (address == MAP_FAILED) return {};
    madvise(address, size_t(bytes), MADV_HUGEPAGE);
    auto* mapping = new Mapping{address, size_t(bytes)};
    QImage image(static_cast<uchar*>(address), width, height, bytesPerLine, QImage::Format_RGB32,
                 unmap, mapping);
    // A null image never took the mapping over, so its callback will not run.
    if (image.isNull()) unmap(mapping);
    return image;
}

std::optional<OffscreenBitmap> OffscreenBitmap::create(int width, int height,
                                                       const BitmapAllocator& allocate) {
    QImage image = allocate(width, height);
    if (image.isNull() || image.width() != width || image.height() != height ||
        image.format() != QImage::Format_RGB32)
        return std::nullopt;
    return OffscreenBitmap(std::move(image));
}

void OffscreenBitmap::copyFrom(const QImage& source) {
    const QImage rgb = source.format() == QImage::Format_RGB32
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
    // Pixels outside the overlap keep their former contents.
    const int w = std::min(width(), rgb.width());
    const int h = std::min(height(), rgb.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(image_.scanLine(y), rgb.constScanLine(y), size_t(w) * 4);
}

}  // namespace lumora
