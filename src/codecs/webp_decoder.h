#pragma once
// The WebP decoder (libwebp), for lumora-fx's inputs.
//
// Accepts: lossy and lossless WebP, with or without alpha; an animation gives its first frame.
// The ICC profile (ICCP chunk) and the EXIF block (EXIF chunk) are handed back. Transparent
// pixels are laid on white unless keepAlpha (then the alpha stays in the image's alpha byte for
// the loader to separate).
// Refuses: a picture larger than kMaxPixels (read from the header, before any pixel is decoded),
// and data libwebp cannot decode ("damaged", or "truncated" when it ends early).
#include "codecs/decoded_picture.h"

namespace lumora {

LoadedImage decodeWebp(const uchar* data, qint64 size, bool keepAlpha = false);

}  // namespace lumora
