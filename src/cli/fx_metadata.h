#pragma once
// What lumora-fx keeps of a picture's metadata in its output: the rules, on values.
#include <QSize>
#include <QString>

#include "codecs/picture_metadata.h"
#include "codecs/picture_writer.h"

namespace lumora {

enum class FxMetadata {
    Keep,           // everything the output has a place for (the default)
    StripLocation,  // all but the place: EXIF's GPS directory, XMP's GPS fields (--strip-location)
    Strip,          // only the colour profile and the resolution (--strip)
};

// What an output was written without, of what its input carried.
enum FxLeftOut : unsigned {
    kExifLeftOut = 1,  // the format has no place for it ...
    kXmpLeftOut = 2,
    kXmpExtensionLeftOut = 4,
    kIptcLeftOut = 8,
    kProfileLeftOut = 16,
    kProfileDropped = 32,  // damaged, or not for RGB pixels: in no format
};

struct FxOutputMetadata {
    PictureMetadata metadata;
    unsigned leftOut = 0;  // FxLeftOut flags
};

// The input's metadata for a picture of this size written upright in format: what keep takes
// away taken; a profile kept only when it fits the RGB pixels written (profileFitsRgb); the
// EXIF and XMP made true of the written picture (exifForOutput, xmpForOutput), a JPEG's
// extended XMP kept as segments in a JPEG and merged into the packet elsewhere, Photoshop's
// resources without their thumbnails; and what the format has no place for left out, flagged.
FxOutputMetadata metadataForOutput(const PictureMetadata& input, QSize written, OutputFormat format,
                                   FxMetadata keep);

// Why a JPEG cannot be written with this metadata (an EXIF block or XMP packet larger than its
// segment holds); empty when it can, or for another format.
QString jpegMetadataRefusal(const PictureMetadata& metadata, OutputFormat format);

// The blocks of the flags that the format has no place for, as words: "EXIF, XMP and IPTC";
// empty when none.
QString leftOutNames(unsigned leftOut);

}  // namespace lumora
