#pragma once
// Writes a picture as an 8-bit RGB PNG, or RGBA for a Argb32 picture (straight alpha),
// not interlaced, with the ICC profile when one is given. The rows are filtered and deflated in
// bands, the strips of the strip pipeline (strip_pipeline.h), each band by one task on its own;
// each band's deflate blocks end on a byte boundary, so that the bands join into the one zlib
// stream the format asks for.
//
// The rows are Paeth-filtered and deflated the way zlib's run-length strategy does it, by an
// encoder of our own (run_deflate.h, two to three times faster than zlib's, and a little
// smaller for its larger blocks): on the filtered bytes of photographs that compresses better
// than zlib's default strategy at any level (a 24 MP photo: 25.4 % of the raw size against
// 27.2 % at level 6) and about nine times faster; libdeflate, measured on the same bytes in
// the same bands, makes files 5-12 % larger at every level. It finds runs only (matches one
// byte back), so flat areas shrink to nothing, but a pattern that repeats a few pixels apart
// (synthetic graphics) compresses less well than a general deflate would.
#include <QByteArray>
#include <QSizeF>
#include <memory>

#include "codecs/picture_metadata.h"
#include "codecs/strip_sink.h"

#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

// The metadata's EXIF goes into an eXIf chunk, its XMP into an iTXt chunk "XML:com.adobe.xmp"
// its Photoshop resources (IPTC) into a zTXt chunk "Raw profile type 8bim" as image programs
// keep them, and its resolution into pHYs, when given; PNG has no place for extended XMP.
bool writePng(const Picture& image, const PictureMetadata& metadata, FileWriter& out);

// The file as a strip sink (strip_sink.h): each strip (about a megabyte of filtered bytes, from
// the top) is one band, RGB or RGBA. writePng is this sink fed the picture's rows, so both give
// the same bytes.
StripShape pngStripShape(int width, bool alpha);
std::unique_ptr<StripSink> pngStripSink(QSize size, bool alpha, const PictureMetadata& metadata);

}  // namespace lumora
