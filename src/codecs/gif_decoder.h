#pragma once
// The first frame of a GIF, read and LZW-decoded by our own code, composed onto its logical
// screen.
// Contract:
//   - The logical screen and the frame's extent are checked against kMaxPixels before any
//     pixel memory is allocated; the picture covers the screen and the frame both.
//   - The background, and every transparent pixel, is white; a colour index beyond the frame's
//     colour table is black. Nothing is read from memory that nothing wrote.
//   - LZW minimum code sizes from 1 to 11 (above the usual 8 too: such data holds indexes up to
//     2047, and those beyond the table are black), and a full code table that goes on without
//     a clear code (the "deferred clear": codes stay at 12 bits and the table stays as it is).
//   - A frame with no colour table at all, neither its own nor the screen's, shows its indexes
//     as a grey ramp from black to white over the values its code size can hold.
//   - Refused: no frame, a frame of no pixels, LZW data that ends (the file's end, the block
//     terminator or an end code) before the frame's last pixel ("truncated"), codes that name
//     no entry of the table ("damaged").
#include <QtGlobal>

#include "codecs/decoded_picture.h"

namespace lumora {

// keepAlpha: the background and transparent pixels are white with alpha 0 in the image's alpha
// byte (the loader separates it), instead of opaque white.
LoadedImage decodeGif(const uchar* data, qint64 size, bool keepAlpha = false);

}  // namespace lumora
