#pragma once
// The off-screen copy an effect works on: a w x h bitmap of the drawn image's pixel format with
// the per-pixel reads and writes the runner relies on. A read outside the bitmap gives the
// invalid colour 0xFFFFFFFF and a write outside it does nothing. The pixels live in a QImage so
// that the finished bitmap can become the canvas's picture without another copy.
#include <QImage>
#include <functional>
#include <optional>

#include "model/colour_word.h"

namespace lumora {

// Allocates an uninitialised RGB32 image, or returns a null image when memory cannot be had.
// Large buffers are mapped with transparent huge pages advised, which cuts the page faults of
// the first touch by a factor of 512, and the last one freed is kept for the next of about its
// size, its pages handed back to the kernel only under memory pressure: its old contents may
// show, so every caller writes every pixel.
QImage allocateBitmap(int width, int height);

using BitmapAllocator = std::function<QImage(int width, int height)>;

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
