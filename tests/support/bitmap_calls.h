#pragma once
// The per-pixel calls of the off-screen bitmap that the effect runner's steps are written in:
// GetPixel (the invalid colour 0xFFFFFFFF outside the bitmap), SetPixelV (nothing outside it)
// and BitBlt of the top-left corner. The program's scans work on whole rows; the literal
// reference scan and the bitmap's own tests use these.
#include <cstring>

#include "model/colour_word.h"
#include "model/offscreen_bitmap.h"
#include "system/picture.h"

namespace lumora::testing {

inline ColourWord getPixel(const OffscreenBitmap& bitmap, int x, int y) {
    if (x < 0 || y < 0 || x >= bitmap.width() || y >= bitmap.height()) return kInvalidColour;
    return colourWordOfRgb(reinterpret_cast<const Rgb*>(bitmap.image().constScanLine(y))[x]);
}

inline void setPixelV(OffscreenBitmap& bitmap, int x, int y, ColourWord w) {
    if (x < 0 || y < 0 || x >= bitmap.width() || y >= bitmap.height()) return;
    reinterpret_cast<Rgb*>(bitmap.image().scanLine(y))[x] = rgbOfColourWord(w);
}

// Block copy of the top-left width x height pixels of source into the bitmap.
inline void bitBlt(OffscreenBitmap& bitmap, const Picture& rgb) {
    const int w = std::min(bitmap.width(), rgb.width());
    const int h = std::min(bitmap.height(), rgb.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.image().scanLine(y), rgb.constScanLine(y), size_t(w) * 4);
}

}  // namespace lumora::testing
