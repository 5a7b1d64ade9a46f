#pragma once
// Writes a picture as WebP through libwebp: lossy at the given quality (1-100), or lossless;
// with its alpha for a Argb32 picture (straight alpha); with the metadata's ICC profile,
// EXIF block and XMP packet in their chunks when given (WebP has no place for IPTC or extended
// XMP, nor for a resolution but the EXIF's).
#include <QByteArray>

#include "codecs/picture_metadata.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

bool writeWebp(const Picture& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out);
// The same bytes from a picture handed over: when no other copy shares its pixels, a lossy
// encoding turns its rows into the encoder's YUV in their own memory (overwriting them, and
// handing back to the kernel the pages it no longer needs, memory owned elsewhere too), so
// that no second picture's worth is held beside it. The picture is left null either way.
bool writeWebp(Picture&& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out);

}  // namespace lumora
