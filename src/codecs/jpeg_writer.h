#pragma once
// Writes a picture as a baseline JFIF JPEG through libjpeg-turbo, at the given quality (1-100)
// with 4:2:0 chroma subsampling for quality below 90 and none from 90 up, and with the ICC
// profile when one is given. The pixels are written as they are, upright: EXIF, when given, has
// its orientation set to 1 by the caller (exifForOutput). A picture taller than one strip is
// encoded in strips on the worker pool, joined as restart intervals (jpeg_parallel_encoder.h);
// writeJpegUnstriped encodes it in one piece on the calling thread, with the same coefficients and
// so the same pixels when decoded.
#include <QByteArray>
#include <QSizeF>

#include "codecs/jpeg_parallel_encoder.h"
#include "codecs/picture_metadata.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

inline constexpr int kDefaultJpegQuality = 90;

// The metadata goes into the headers that open the file: the EXIF block (a TIFF structure, as
// exifForOutput makes it) into an APP1 segment when it fits one, the XMP packet into its APP1
// segment when it fits one and the extended XMP's segments after it as they were, the profile
// into APP2 segments, Photoshop's resources (IPTC) into APP13 segments, and the resolution, when
// given, into the JFIF density.
bool writeJpeg(const Picture& image, int quality, const PictureMetadata& metadata, FileWriter& out);
// The encoder writeJpeg joins the strips of: only the part that opens the file carries the
// metadata.
JpegPartEncoder jpegPartEncoder(int quality, const PictureMetadata& metadata);
bool writeJpegUnstriped(const Picture& image, int quality, const PictureMetadata& metadata,
                        FileWriter& out);

}  // namespace lumora
