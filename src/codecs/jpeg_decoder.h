#pragma once
// JPEG through libjpeg-turbo, straight into the RGB32 layout the canvas uses.
// Contract:
//   - Refused before any pixel memory is allocated: more than kMaxPixels (from the frame
//     header), more than kMaxJpegScans scans (a progressive file's cost grows with its scans,
//     not its size), a header the library cannot read.
//   - Refused while decoding: entropy-coded data that ends before the last MCU row of the last
//     scan it started ("truncated": judged by the data, so a file that lacks only its end
//     marker decodes, and a file cut short with an end marker put back is refused), scans that
//     together visit the picture's blocks more than kMaxJpegScanPasses times (the cost of a
//     progressive file grows with its scans, not its size; real files pass over their
//     pictures up to about 20 times, most of them 5 or 6), an error the library cannot recover
//     from, entropy-coded data the library calls corrupt (a bad Huffman or arithmetic code,
//     bytes that are no marker, a restart interval that ends early or a marker out of place:
//     "damaged: " and the library's words; it would fill in what it guesses), more than
//     kMaxJpegWarnings other warnings, a lack of memory ("out of memory").
//   - Greyscale, YCbCr, RGB, CMYK and YCCK (Adobe's inverted CMYK too) are accepted.
//   - The EXIF orientation is applied; the pixels come out upright.
//   - longSide > 0 asks for a smaller picture for a preview: the smallest of libjpeg's DCT
//     scales (1/8, 1/4, 1/2, 1) whose long side is still at least longSide.
//   - cancel, when given and set by another thread, stops the decode early ("cancelled").
#include <QtGlobal>
#include <algorithm>
#include <atomic>

#include <memory>

#include "codecs/decoded_picture.h"
#include "codecs/strip_source.h"
#include "system/limits.h"
#include "system/picture_memory.h"

namespace lumora {

// The block visits the scans of a picture of `blocks` blocks may make: kMaxJpegScanPasses times
// its blocks, and for small pictures as much as a picture of a million blocks, which costs
// little whatever its scans.
inline qint64 scanVisitBudget(qint64 blocks) {
    return kMaxJpegScanPasses * std::max<qint64>(blocks, 1 << 20);
}

LoadedImage decodeJpeg(const uchar* data, qint64 size, int longSide = 0,
                       const std::atomic<bool>* cancel = nullptr);

// The file's bytes as a strip source (strip_source.h), when the picture needs nothing of the
// whole: upright as stored, not CMYK or YCCK, no grey profile; nullptr otherwise, and for a
// file that decodeJpeg would refuse from its headers or its scans' plan.
std::unique_ptr<StripSource> openJpegStripSource(ByteBuffer bytes, qint64 size);

}  // namespace lumora
