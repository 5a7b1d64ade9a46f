#pragma once
// Memory for large pictures: uninitialised RGB32 images, mapped with transparent huge pages
// advised and the last large one freed kept for the next of about its size.
#include <QImage>
#include <functional>

namespace lumora {

// Allocates an uninitialised RGB32 image, or returns a null image when memory cannot be had.
// Large buffers are mapped with transparent huge pages advised, which cuts the page faults of
// the first touch by a factor of 512, and the last one freed is kept for the next of about its
// size, its pages handed back to the kernel only under memory pressure: its old contents may
// show, so every caller writes every pixel.
QImage allocateBitmap(int width, int height);

using BitmapAllocator = std::function<QImage(int width, int height)>;

}  // namespace lumora
