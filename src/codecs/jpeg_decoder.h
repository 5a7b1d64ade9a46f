#pragma once
// JPEG through libjpeg-turbo, straight into the RGB32 layout the canvas uses.
// Contract:
//   - Refused before any pixel memory is allocated: more than kMaxPixels (from the frame
//     header), more than kMaxJpegScans scans (a progressive file's cost grows with its scans,
//     not its size), a header the library cannot read.
//   - Refused while decoding: data that ends before the picture does ("truncated"), an error
//     the library cannot recover from, more than kMaxJpegWarnings corrupt-data warnings. Data
//     the library recovers from decodes, and the same way every time.
//   - Greyscale, YCbCr, RGB, CMYK and YCCK (Adobe's inverted CMYK too) are accepted.
//   - The EXIF orientation is applied; the pixels come out upright.
//   - longSide > 0 asks for a smaller picture for a preview: the smallest of libjpeg's DCT
//     scales (1/8, 1/4, 1/2, 1) whose long side is still at least longSide.
//   - cancel, when given and set by another thread, stops the decode early ("cancelled").
#include <QtGlobal>
#include <atomic>

#include "codecs/decoded_picture.h"

namespace lumora {

inline constexpr int kMaxJpegScans = 500;
inline constexpr int kMaxJpegWarnings = 10000;

LoadedImage decodeJpeg(const uchar* data, qint64 size, int longSide = 0,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
