#pragma once
// A picture's EXIF block (the TIFF structure of an APP1 "Exif" segment or a PNG eXIf chunk),
// carried from the input to the output as it is, with the few tags patched that a written
// picture must change:
//   - Orientation becomes 1: the pixels are written upright.
//   - The thumbnail (the second IFD) is unlinked, and its bytes dropped when they end the block
//     (where cameras put them): it would show the picture before the effects.
//   - ImageWidth, ImageLength, PixelXDimension and PixelYDimension become the written
//     picture's size.
// Everything else (make, model, dates, exposure, GPS, maker notes) stays byte for byte. A block
// that is not a well-formed TIFF header is dropped; entries that point outside the block are
// left alone, never followed.
#include <QByteArray>
#include <QSize>
#include <QSizeF>

namespace lumora {

inline constexpr qsizetype kMaxJpegExif = 65533 - 6;  // an APP1 segment, less "Exif\0\0"

// The block from an APP1 payload ("Exif\0\0" + TIFF), or empty when it is not EXIF.
QByteArray exifFromApp1(const uchar* payload, qint64 size);

// The block made fit for a picture of this size written upright; empty when block is empty or
// malformed.
QByteArray exifForOutput(const QByteArray& block, QSize picture);

// XResolution and YResolution in dots per inch (ResolutionUnit inch or centimetre); empty when
// the block does not say.
QSizeF exifResolution(const QByteArray& block);

}  // namespace lumora
