#pragma once
// The first frame of a GIF through giflib, composed onto its logical screen.
// Contract:
//   - The logical screen and the frame's extent are checked against kMaxPixels before any
//     pixel memory is allocated; the picture covers the screen and the frame both.
//   - The background, and every transparent pixel, is white; a colour index beyond the frame's
//     colour table is black. Nothing is read from memory that nothing wrote.
//   - Refused: no frame, no colour table, a frame of no pixels, LZW data that ends before the
//     frame does ("truncated") or cannot be decoded.
#include <QtGlobal>

#include "codecs/decoded_picture.h"

namespace lumora {

// keepAlpha: the background and transparent pixels are white with alpha 0 in the image's alpha
// byte (the loader separates it), instead of opaque white.
LoadedImage decodeGif(const uchar* data, qint64 size, bool keepAlpha = false);

}  // namespace lumora
