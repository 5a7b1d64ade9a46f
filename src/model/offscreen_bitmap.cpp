/*
 * Makes the bitmap an effect works on, accepting the allocator's picture only if it is non-null,
 * Rgb32 and exactly the requested size; otherwise nullopt.
 */
#include "model/offscreen_bitmap.h"

#include <utility>

namespace lumora {

std::optional<OffscreenBitmap> OffscreenBitmap::create(int width, int height,
                                                       const BitmapAllocator& allocate) {
    Picture image = allocate(width, height);
    if (image.isNull() || image.width() != width || image.height() != height ||
        image.format() != PixelFormat::Rgb32)
        return std::nullopt;
    return OffscreenBitmap(std::move(image));
}

}  // namespace lumora
