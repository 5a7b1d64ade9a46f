#pragma once
// The engine's pictures as the toolkit's images and back, sharing the pixels: each side holds a
// reference to the other's memory until its own last copy goes, and either copies only when it
// writes to pixels the other still holds.
#include <QImage>

#include "system/picture.h"

namespace lumora {

// Rgb32 as Format_RGB32, Argb32 as Format_ARGB32, Alpha8 as Format_Alpha8.
QImage imageOf(const Picture& picture);
// The image in the engine's formats: Format_RGB32 and Format_ARGB32 shared, any other format
// converted first (to ARGB32 where it has alpha, else RGB32).
Picture pictureOf(const QImage& image);

}  // namespace lumora
