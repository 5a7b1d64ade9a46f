#pragma once
// The off-screen copy an effect works on: a w x h bitmap of the drawn image's pixel format with
// the per-pixel reads and writes the runner relies on. A read outside the bitmap gives the
// invalid colour 0xFFFFFFFF and a write outside it does nothing. The pixels live in a QImage so
// that the finished bitmap can become the canvas's picture without another copy.
#include <QImage>
#include <optional>

#include "model/colour_word.h"
#include "system/picture_memory.h"

namespace lumora {

class OffscreenBitmap {
  public:
    // Fails (nullopt) when the allocator cannot provide the pixels.
    static std::optional<OffscreenBitmap> create(int width, int height,
                                                 const BitmapAllocator& allocate = allocateBitmap);

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

    ColourWord getPixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width() || y >= height()) return kInvalidColour;
        return colourWordOfRgb(reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x]);
    }
    void setPixelV(int x, int y, ColourWord w) {
        if (x < 0 || y < 0 || x >= width() || y >= height()) return;
        reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = rgbOfColourWord(w);
    }

    // Block copy of the top-left width x height pixels of source into the bitmap.
    void copyFrom(const QImage& source);

    QImage& image() { return image_; }
    const QImage& image() const { return image_; }

  private:
    explicit OffscreenBitmap(QImage image) : image_(std::move(image)) {}
    QImage image_;
};

}  // namespace lumora
