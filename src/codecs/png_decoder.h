#pragma once
// PNG through libpng, into the RGB32 layout the canvas uses (lumora-fx reads it; the window
// offers BMP, JPEG and GIF only).
// Contract:
//   - Refused before any pixel memory is allocated: more than kMaxPixels (from the header), a
//     header the library cannot read, a chunk before the pixel data that states more bytes than
//     the file has left ("truncated", before the library would allocate what it states).
//   - Refused while decoding: data that ends before the picture does ("truncated"), a bad
//     checksum in a chunk the picture needs, deflate data that does not decode ("damaged").
//     Data after the last row (a missing end chunk) is not needed and not read.
//   - Every colour type and depth; 16-bit channels are rounded to 8; interlaced files too.
//     Transparent and translucent pixels are laid on white.
//   - An embedded ICC profile is handed back with the picture.
#include <QtGlobal>
#include <memory>

#include "codecs/decoded_picture.h"
#include "codecs/strip_source.h"
#include "system/file_read.h"

namespace lumora {

// keepAlpha: translucent pixels keep their own colours with their alpha in the image's alpha
// byte (the loader separates it), instead of being laid on white.
LoadedImage decodePng(const uchar* data, qint64 size, bool keepAlpha = false);

// The file as a strip source (strip_source.h), read from the top and by position (a window of
// 256 KB of the file, not the file whole), the same pixels and refusals as decodePng, when the
// picture needs nothing of the whole: not interlaced, upright by its EXIF, no grey profile to
// convert through. A picture with alpha comes laid on white (hasAlpha()). nullptr otherwise.
// The memory it holds: the window and the library's inflate state (kPngStripSourceBytes, which
// leaves a few megabytes for the chunks before the pixels, the metadata), and two rows of up to
// 16 bytes a pixel (the library's own).
std::unique_ptr<StripSource> openPngStripSource(OpenedFile file);
inline constexpr qint64 kPngStripSourceBytes = qint64(4) << 20;

}  // namespace lumora
