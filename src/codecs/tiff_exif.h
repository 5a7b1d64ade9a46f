#pragma once
// A TIFF file's EXIF as the EXIF block the other decoders hand on (exif_block.h): the camera's
// IFD0 entries (exifCameraEntries), the Exif directory, the GPS directory and the Exif
// directory's interoperability directory, each with its values, under a new IFD0 of those
// entries alone (the picture's own tags stay with the file).
//
// The bytes keep their offsets where they begin within kMaxTiffExifGap of the header (the
// file's head is copied, so that offsets inside maker notes stay right: a TIFF that lumora-fx
// wrote carries its EXIF block there); otherwise (a writer that put them after the pixels) the
// directories and their values are moved to the block's start and their offsets moved with them
// (a maker note's own offsets cannot be). Empty when the file has no Exif directory, is a
// BigTIFF, or its block would pass kMaxTiffExifBytes.
#include <QByteArray>
#include <QtGlobal>

#include "system/limits.h"

namespace lumora {

// madeOf, when given, is set to the range of the file's bytes beyond its header and IFD0 that
// the block was made of (empty when none were): what a caller that holds only part of the file
// must have held.
struct TiffByteRange {
    qint64 begin = 0;
    qint64 end = 0;
};
QByteArray exifFromTiff(const uchar* file, qint64 size, qint64 exifIfd,
                        TiffByteRange* madeOf = nullptr);

}  // namespace lumora
