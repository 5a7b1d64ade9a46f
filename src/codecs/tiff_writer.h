#pragma once
// Writes a picture as a baseline TIFF: 8-bit RGB, or RGBA with unassociated alpha (ExtraSamples
// 2) for a Argb32 picture (straight alpha), one plane, uncompressed (as Qt's TIFF writer
// wrote it before: any reader takes it, and the format's compressions gain little on photographs
// for their cost), in strips of about 64 KB; with its metadata: the resolution in dots per inch
// (no resolution tags when none is given), the ICC profile (tag 34675), the XMP packet (tag
// 700), the IPTC records (tag 33723) and the Photoshop resources they came in (tag 34377), and
// the EXIF block.
//
// The EXIF block (as exifForOutput makes it) is itself a TIFF structure, so it becomes the head
// of the file, in its own byte order and with its bytes at their own offsets: every offset
// inside it (maker notes included) stays right. The picture's own IFD0 follows it, then the
// pixels, and the header's first-IFD offset points at the new IFD0, which carries the camera's
// IFD0 entries worth keeping (exifCameraEntries: make, model, date, the Exif and GPS IFDs...)
// beside the picture's tags, in the block's byte order. Without EXIF the file is plain
// little-endian: header, IFD0, pixels.
//
// The format's offsets are 32-bit: a file that would pass 4 GiB fails with EFBIG.
#include <QByteArray>
#include <QSizeF>
#include <memory>
#include <optional>

#include "codecs/picture_metadata.h"
#include "codecs/strip_sink.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

bool writeTiff(const Picture& image, FileWriter& out, const PictureMetadata& metadata = {});

// What comes before the pixels in the file writeTiff makes of a picture of this size, with an
// alpha or not; nullopt when the file would pass 4 GiB. Its pixels follow as one run of rows,
// tiffRowBytes each: R, G, B (and A) a pixel.
std::optional<QByteArray> tiffHead(QSize size, bool alpha, const PictureMetadata& metadata);
void tiffRowBytes(const Rgb* in, int width, bool alpha, uchar* out);

// The file as a strip sink (strip_sink.h): strips of about a megabyte of pixels, from the top.
// writeTiff is this sink fed the picture's rows, so both give the same bytes.
StripShape tiffStripShape(int width, bool alpha);
std::unique_ptr<StripSink> tiffStripSink(QSize size, bool alpha, const PictureMetadata& metadata);

}  // namespace lumora
