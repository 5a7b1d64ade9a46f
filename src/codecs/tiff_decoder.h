#pragma once
// TIFF through libtiff, for lumora-fx's inputs (the window offers BMP, JPEG and GIF only).
//
// Accepts: the first page of a file, classic or BigTIFF, in strips or tiles, in any compression
// libtiff decodes (none, LZW, Deflate, PackBits, JPEG ...). Its samples are read as they are
// for 8 and 16 bits of grey, RGB and CMYK, contiguous or in planes, with an alpha (associated
// or not) kept as a PNG's is: its colours straight, the alpha in the pixels' top byte when
// keepAlpha, else laid on white. 16-bit samples are rounded to 8 as the PNG decoder rounds them.
// Every other layout libtiff reads (palette, 1, 2 and 4 bits, YCbCr stored raw, CIE Lab ...)
// goes through libtiff's own RGBA conversion. A CMYK picture goes to sRGB through its ICC
// profile (colour_convert), or by the plain formula without one; a grey picture's grey profile
// is used and dropped, as a PNG's is. The Orientation tag is applied.
//
// Handed back: the ICC profile of an RGB picture, the resolution, and the EXIF directory as an
// EXIF block (tiff_exif.h).
//
// Refused before any pixel memory is allocated: a DNG ("unsupported": its first directory is a
// preview of the raw picture, not the picture), a header libtiff cannot read, a picture over the
// decode limit (decoded_picture.h), strips or tiles that together hold fewer bytes than the
// pixels could be made of at the greatest expansion a compression allows ("truncated"); while
// decoding, anything libtiff finds wrong, with its own words ("damaged: ..."). libtiff's
// warnings and errors never reach standard error.
#include <memory>

#include "codecs/decoded_picture.h"
#include "codecs/strip_source.h"
#include "system/file_read.h"

namespace lumora {

LoadedImage decodeTiff(const uchar* data, qint64 size, bool keepAlpha = false);

// The file as a strip source (strip_source.h), read by position, when the picture needs nothing
// of the whole: samples read as they are (not through libtiff's RGBA conversion), no alpha, the
// Orientation upright, mirrored left to right or (read in any order only) turned or mirrored
// upside down, no CMYK or grey profile to convert through, a
// band of tiles or planes of at most 32 MB, strips or tiles of at most 16 MB as stored (the
// memory it holds: kTiffStripSourceBytes); nullptr otherwise. A file libtiff finds fault with
// while it is read wants the whole decode (wantsWholeDecode), which refuses it in its words.
// Strips of at most 16 rows and 1 MB as stored are read in any order (a handle on the file for
// each thread reading); tiles and planes from the top.
std::unique_ptr<StripSource> openTiffStripSource(OpenedFile file);
inline constexpr qint64 kTiffStripSourceBytes = qint64(48) << 20;

// Whether the bytes begin as a TIFF does ("II*\0", "MM\0*", or BigTIFF's 43).
bool looksLikeTiff(const uchar* data, qint64 size);

}  // namespace lumora
