#pragma once
// Writing a picture as a new file in one of the formats lumora-fx offers, chosen by the file
// name's extension (case-insensitive). Every format goes through writeNewFile: nothing is ever
// replaced or left partial.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <optional>

#include "codecs/jpeg_writer.h"
#include "system/new_file.h"

namespace lumora {

enum class OutputFormat { Bmp, Png, Jpeg, Tiff, Webp, Avif };

// "bmp", "png", "jpg", "jpeg", "tif", "tiff", "webp", "avif", in any case; nullopt for anything
// else.
std::optional<OutputFormat> outputFormatForExtension(const QString& extension);
QString acceptedExtensions();  // "bmp, png, jpg, jpeg, tif, tiff, webp, avif", for messages
// PNG, TIFF, WebP and AVIF hold an alpha channel (a Format_ARGB32 picture's); BMP and JPEG do
// not.
bool holdsAlpha(OutputFormat format);
// Whether the format has a place for EXIF (JPEG, PNG, TIFF, WebP, AVIF; not BMP).
bool holdsExif(OutputFormat format);
// Why a picture of this size cannot be written in the format (JPEG holds at most 65500
// pixels a side, WebP 16383, AVIF 32768, an uncompressed TIFF 4 GiB); empty when it can.
QString cannotHold(OutputFormat format, QSize size);

struct OutputSettings {
    OutputFormat format = OutputFormat::Bmp;
    int quality = kDefaultJpegQuality;  // JPEG, lossy WebP and AVIF
    bool lossless = false;              // WebP
    QByteArray iccProfile;              // kept in all but BMP, which has no place for it
    QByteArray exif;                    // kept in all but BMP, as exifForOutput makes it
    QSizeF dotsPerInch;                 // the resolution, in every format; empty: none stated
};

// The picture's bytes in the settings' format, to any writer (a file, standard output).
bool writePicture(const QImage& image, const OutputSettings& settings, FileWriter& out);

WriteOutcome saveNewPicture(const QImage& image, const QString& path,
                            const OutputSettings& settings, IfExists ifExists = IfExists::Refuse);
// The same into an unnamed file that nameUnnamedFiles names later, with others (new_file.h).
PreparedFile prepareNewPicture(const QImage& image, const QString& path,
                               const OutputSettings& settings, IfExists ifExists);

}  // namespace lumora
