#pragma once
// Writes a picture as an 8-bit RGB PNG (no alpha, not interlaced), with the ICC profile when one
// is given. The rows are filtered and deflated in bands by the worker pool; each band's deflate
// stream starts from the last 32 KB of the band before as its dictionary and ends on a byte
// boundary, so that the bands join into the one zlib stream the format asks for, compressed
// about as well as a single-threaded encoder would.
#include <QByteArray>
#include <QImage>

#include "platform/new_file.h"

namespace lumora {

inline constexpr int kPngCompressionLevel = 6;  // zlib's own default

bool writePng(const QImage& image, const QByteArray& iccProfile, FileWriter& out);

}  // namespace lumora
