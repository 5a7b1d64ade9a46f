#include "model/offscreen_bitmap.h"

#include <cstring>
#include <utility>

namespace lumora {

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
    const int w = std::min(width(), rgb.width());
    const int h = std::min(height(), rgb.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(image_.scanLine(y), rgb.constScanLine(y), size_t(w) * 4);
}

}  // namespace lumora
