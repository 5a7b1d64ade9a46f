#pragma once
// A picture's EXIF block (the TIFF structure of an APP1 "Exif" segment or a PNG eXIf chunk),
// carried from the input to the output as it is, with the few tags patched that a written
// picture must change:
//   - Orientation becomes 1: the pixels are written upright.
//   - The thumbnail (the second IFD) is unlinked, and its bytes dropped when they end the block
//     (where cameras put them): it would show the picture before the effects.
//   - ImageWidth, ImageLength, PixelXDimension and PixelYDimension become the written
//     picture's size, and XResolution, YResolution and ResolutionUnit its resolution where
//     the output states one that differs.
// Everything else (make, model, dates, exposure, GPS, maker notes) stays byte for byte. A block
// that is not a well-formed TIFF header is dropped; entries that point outside the block are
// left alone, never followed.
#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <utility>

#include "system/limits.h"

namespace lumora {

inline constexpr qsizetype kMaxJpegExif =
    kMaxJpegSegmentBytes - 6;  // an APP1 segment, less "Exif\0\0"

// The block from an APP1 payload ("Exif\0\0" + TIFF), or empty when it is not EXIF.
QByteArray exifFromApp1(const uchar* payload, qint64 size);

// The block made fit for a picture of this size (and resolution, when not empty) written
// upright; empty when block is empty or malformed.
QByteArray exifForOutput(const QByteArray& block, QSize picture, QSizeF dotsPerInch = {});

// The block without the place the picture was taken: IFD0's pointer to the GPS IFD taken out
// (the entries after it move up, the IFD keeps its place) and the GPS IFD's entries and values
// overwritten with zeros, except bytes that another directory or value also uses. Nothing else
// moves, so every offset in the block (maker notes included) stays right. Empty when the block
// is malformed.
QByteArray exifWithoutLocation(const QByteArray& block);

// A resolution as a TIFF RATIONAL: whole dots per inch exactly, else to a ten-thousandth.
std::pair<quint32, quint32> resolutionFraction(qreal dotsPerInch);

// The entries of the block's IFD0 that describe the camera and the shot rather than the pixels
// (ImageDescription, Make, Model, Software, DateTime, Artist, HostComputer, Copyright, the
// Windows title, comment, author, keywords and subject, Rating, and the pointers to the Exif and
// GPS IFDs), as 12-byte entries in the block's byte order and in tag order, for a TIFF whose
// head is the block itself (their offsets stay right). An entry whose value or IFD lies outside
// the block is left out. Empty when there are none or the block is malformed.
QByteArray exifCameraEntries(const QByteArray& block);

// XResolution and YResolution in dots per inch (ResolutionUnit inch or centimetre); empty when
// the block does not say.
QSizeF exifResolution(const QByteArray& block);

}  // namespace lumora
