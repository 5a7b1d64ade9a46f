#pragma once
// A picture's size from its file's header alone, before anything is decoded: what the loader
// would give (a JPEG turned upright by its EXIF orientation, a GIF's logical screen), so that a
// caller can refuse a picture its output cannot hold without decoding it first.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

#include "codecs/image_loader.h"
#include "system/file_read.h"

namespace lumora {

// From the first bytes of the file and, for a JPEG, its markers up to the frame header, for a
// TIFF its first directory, for a HEIC or AVIF its primary item's properties, with what else the
// header says, for a caller that sizes its work before decoding. Nothing when the header cannot
// be read or is not one of these: the decoder then says why.
struct PictureHeader {
    QSize size;
    ImageFormat format = ImageFormat::Unknown;
    bool progressiveJpeg = false;  // a progressive frame: its coefficients are held whole
    // The picture may have translucent pixels: its header gives it an alpha channel (a PNG's
    // colour type or tRNS chunk, a WebP's alpha flag, a TIFF's extra samples, a HEIF's alpha
    // item, a BMP's alpha mask, a GIF's transparent colour). Whether any pixel is translucent
    // only the decode tells.
    bool mayHaveAlpha = false;
};
std::optional<PictureHeader> pictureHeader(const QString& path);
// The same from a file already open (its first bytes in one read), which is left open.
std::optional<PictureHeader> pictureHeader(const OpenedFile& file);

}  // namespace lumora
