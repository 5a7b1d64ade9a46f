#pragma once
// Writing a picture as a new file in one of the formats lumora-fx offers, chosen by the file
// name's extension (case-insensitive). Every format goes through writeNewFile: nothing is ever
// replaced or left partial.
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "codecs/jpeg_writer.h"
#include "codecs/picture_metadata.h"
#include "codecs/strip_sink.h"
#include "codecs/webp_writer.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

enum class OutputFormat { Bmp, Png, Jpeg, Tiff, Webp, Avif };

// "bmp", "png", "jpg", "jpeg", "tif", "tiff", "webp", "avif", in any case; nullopt for anything
// else.
std::optional<OutputFormat> outputFormatForExtension(const QString& extension);
QString acceptedExtensions();  // "bmp, png, jpg, jpeg, tif, tiff, webp, avif", for messages
QString formatName(OutputFormat format);  // "BMP", "PNG", "JPEG", "TIFF", "WebP", "AVIF"
// PNG, TIFF, WebP and AVIF hold an alpha channel (an Argb32 picture's); BMP and JPEG do
// not.
bool holdsAlpha(OutputFormat format);
// The metadata the format has no place for, of what is given: BMP holds only a profile and a
// resolution;
// WebP and AVIF no IPTC; only JPEG extended XMP (the others hold a packet of any size).
PictureMetadata metadataNotHeld(OutputFormat format, const PictureMetadata& metadata);
// Why a picture of this size cannot be written in the format (JPEG holds at most 65500
// pixels a side, WebP 16383, AVIF 32768, an uncompressed TIFF 4 GiB); empty when it can.
// Whether AVIF can be written here at all is avifUnavailable's (avif_writer.h).
QString cannotHold(OutputFormat format, QSize size);

struct OutputSettings {
    OutputFormat format = OutputFormat::Bmp;
    int quality = kDefaultJpegQuality;          // JPEG, lossy WebP and AVIF
    bool lossless = false;                      // WebP
    WebpMemory webpMemory = WebpMemory::Usual;  // lossy WebP: libwebp's usual or low-memory mode
    // What the picture carries besides its pixels, made fit for the output (fx_metadata.h):
    // each writer keeps what its format has a place for (metadataNotHeld).
    PictureMetadata metadata;
};

// The picture's bytes in the settings' format, to any writer (a file, standard output).
bool writePicture(const Picture& image, const OutputSettings& settings, FileWriter& out);
// The same from a picture handed over (left null): a writer that can use the picture's own
// memory as its working memory does (lossy WebP, webp_writer.h).
bool writePicture(Picture&& image, const OutputSettings& settings, FileWriter& out);

// How the format's strip sink cuts a picture this wide (with an alpha channel or not); nullopt
// for a format written whole (WebP, AVIF).
std::optional<StripShape> stripShape(OutputFormat format, int width, bool alpha = false);
// The format's strip sink for a picture of this size (the same bytes as writePicture), nullptr
// for a format written whole.
std::unique_ptr<StripSink> openStripSink(const OutputSettings& settings, QSize size, bool alpha);

}  // namespace lumora
