#pragma once
// Writes a picture as AVIF through libheif's AV1 encoder (Debian's libaom): lossy at the given
// quality (1-100), 8-bit 4:2:0; with its alpha for an Argb32 picture (straight alpha); with
// the metadata's ICC profile, EXIF block and XMP packet when given (no IPTC). The format keeps no
// resolution of its own: the EXIF's is the only one a reader finds.
#include <QByteArray>
#include <QSize>
#include <QString>

#include "codecs/picture_metadata.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

// What libaom holds of its own while it encodes a picture of this size, besides the picture:
// about 20 bytes a pixel (measured at 9 and 20 megapixels, 8-bit 4:2:0, libaom 3.6).
inline qint64 avifEncoderMemory(QSize size) {
    return qint64(20) * qMax(0, size.width()) * qMax(0, size.height());
}

// Why no AVIF can be written here ("AVIF needs libheif: " and the loader's words when libheif
// cannot be opened, heif_library.h); empty when it can.
QString avifUnavailable();

bool writeAvif(const Picture& image, int quality, const PictureMetadata& metadata, FileWriter& out);

}  // namespace lumora
