#pragma once
// The off-screen copy an effect works on: a w x h bitmap of the drawn image's pixel format. The
// scans read and write its rows directly (tests/support/bitmap_calls.h has the per-pixel calls
// the runner's steps are written in). The pixels live in a Picture so that the finished bitmap
// can become the canvas's picture without another copy.
#include <optional>

#include "system/picture.h"
#include "system/picture_memory.h"

namespace lumora {

class OffscreenBitmap {
  public:
    // Fails (nullopt) when the allocator cannot provide the pixels.
    static std::optional<OffscreenBitmap> create(int width, int height,
                                                 const BitmapAllocator& allocate = allocateBitmap);

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

    Picture& image() { return image_; }
    const Picture& image() const { return image_; }

  private:
    explicit OffscreenBitmap(Picture image) : image_(std::move(image)) {}
    Picture image_;
};

}  // namespace lumora
