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

// How much of its own memory libwebp's lossy encoder may take: Usual holds every token of the
// picture (about 11 bytes a pixel for noise, the costliest content); Low is its low-memory mode,
// which codes as it goes (under 2 bytes a pixel, the encode up to twice as slow, the file a few
// tenths of a percent larger). Lossless is the same either way: the mode does not help it.
enum class WebpMemory { Usual, Low };

bool writeWebp(const Picture& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out, WebpMemory memory = WebpMemory::Usual);
// The same bytes from a picture handed over: when no other copy shares its pixels, a lossy
// encoding turns its rows into the encoder's YUV in their own memory (overwriting them, and
// handing back to the kernel the pages it no longer needs, memory owned elsewhere too), so
// that no second picture's worth is held beside it. The picture is left null either way.
bool writeWebp(Picture&& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out, WebpMemory memory = WebpMemory::Usual);

}  // namespace lumora
