#pragma once
// Writes a picture as an 8-bit RGB PNG, or RGBA for a Argb32 picture (straight alpha),
// not interlaced, with the ICC profile when one is given. The rows are filtered and deflated in
// bands by the worker pool; each band's deflate stream starts from the last 32 KB of the band
// before as its dictionary and ends on a byte boundary, so that the bands join into the one zlib
// stream the format asks for, compressed about as well as a single-threaded encoder would.
//
// The rows are Paeth-filtered and deflated with zlib's run-length strategy: on the filtered
// bytes of photographs it compresses better than zlib's default strategy at any level (a 24 MP
// photo: 25.4 % of the raw size against 27.2 % at level 6) and about nine times faster. It
// finds runs only (matches one byte back), so flat areas shrink to nothing, but a pattern that
// repeats a few pixels apart (synthetic graphics) compresses less well than the default would.
#include <QByteArray>
#include <QSizeF>

#include "codecs/picture_metadata.h"

#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

inline constexpr int kPngCompressionLevel =
    6;  // zlib's default; the run-length strategy ignores it

// The metadata's EXIF goes into an eXIf chunk, its XMP into an iTXt chunk "XML:com.adobe.xmp"
// its Photoshop resources (IPTC) into a zTXt chunk "Raw profile type 8bim" as image programs
// keep them, and its resolution into pHYs, when given; PNG has no place for extended XMP.
bool writePng(const Picture& image, const PictureMetadata& metadata, FileWriter& out);

}  // namespace lumora
