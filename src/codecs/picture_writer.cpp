/*
 * Turns a file name's extension into an output format and hands a picture to that format's writer,
 * whole or strip by strip. One table ties extensions to formats; after that, choices are tests on
 * OutputFormat, and nothing is remembered between calls. cannotHold needs only a format and a
 * size, so it can be asked before any pixels exist. stripShape and openStripSink have to agree on
 * which formats go by strips; for the others writePicture is the way out.
 */
#include "codecs/picture_writer.h"

#include <QStringList>

#include <array>

#include "codecs/avif_writer.h"
#include "codecs/bmp_writer.h"
#include "codecs/jpeg_parallel_encoder.h"
#include "codecs/png_writer.h"
#include "codecs/tiff_writer.h"
#include "codecs/webp_writer.h"
#include "system/limits.h"

namespace lumora {
namespace {

struct Extension {
    const char* name;
    OutputFormat format;
};
// Both the lookup and the list shown in messages come from this table, in this order. The count
// must match the rows: a spare element would have a null name, which compares equal to an empty
// extension and would yield Bmp, the enum's zero value.
constexpr std::array<Extension, 8> kExtensions{{{"bmp", OutputFormat::Bmp},
                                                {"png", OutputFormat::Png},
                                                {"jpg", OutputFormat::Jpeg},
                                                {"jpeg", OutputFormat::Jpeg},
                                                {"tif", OutputFormat::Tiff},
                                                {"tiff", OutputFormat::Tiff},
                                                {"webp", OutputFormat::Webp},
                                                {"avif", OutputFormat::Avif}}};

}  // namespace

// The names have no dot, so "PNG" matches but ".png" and an empty extension give nullopt.
std::optional<OutputFormat> outputFormatForExtension(const QString& extension) {
    for (const Extension& e : kExtensions)
        if (extension.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) return e.format;
    return std::nullopt;
}

QString acceptedExtensions() {
    QStringList names;
    for (const Extension& e : kExtensions)
        names << QLatin1String(e.name);
    return names.join(QStringLiteral(", "));
}

PictureMetadata metadataNotHeld(OutputFormat format, const PictureMetadata& metadata) {
    PictureMetadata lost;
    if (format == OutputFormat::Bmp) {
        // BMP starts from everything and clears the two blocks it keeps, so a field added to
        // PictureMetadata counts as lost here until it is cleared too. The other formats start
        // from nothing and add what they lose.
        lost = metadata;
        lost.iccProfile = {};
        lost.dotsPerInch = {};
        return lost;
    }
    if (format != OutputFormat::Jpeg) lost.xmpExtension = metadata.xmpExtension;
    if (format == OutputFormat::Webp || format == OutputFormat::Avif) lost.iptc = metadata.iptc;
    return lost;
}

QString formatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png:
            return QStringLiteral("PNG");
        case OutputFormat::Jpeg:
            return QStringLiteral("JPEG");
        case OutputFormat::Tiff:
            return QStringLiteral("TIFF");
        case OutputFormat::Webp:
            return QStringLiteral("WebP");
        case OutputFormat::Avif:
            return QStringLiteral("AVIF");
        case OutputFormat::Bmp:
            break;
    }
    return QStringLiteral("BMP");
}

bool holdsAlpha(OutputFormat format) {
    return format == OutputFormat::Png || format == OutputFormat::Tiff ||
           format == OutputFormat::Webp || format == OutputFormat::Avif;
}

QString cannotHold(OutputFormat format, QSize size) {
    // The formats whose sides are bounded, with the bound.
    struct SideLimit {
        OutputFormat format;
        const char* name;
        int side;
    };
    static constexpr SideLimit kSideLimits[] = {{OutputFormat::Jpeg, "JPEG", kMaxJpegSide},
                                                {OutputFormat::Webp, "WebP", kMaxWebpSide},
                                                {OutputFormat::Avif, "AVIF", kMaxAvifSide}};
    // The bound itself is allowed and either side alone can exceed it: a WebP of 20000 x 100 is
    // refused for its width, though it has few pixels.
    for (const SideLimit& limit : kSideLimits)
        if (format == limit.format && (size.width() > limit.side || size.height() > limit.side))
            return QStringLiteral("too large for %1: %2 x %3 pixels, at most %4 a side")
                .arg(QLatin1String(limit.name))
                .arg(size.width())
                .arg(size.height())
                .arg(limit.side);
    // Uncompressed, three bytes a pixel at least: refused before the picture is decoded.
    if (format == OutputFormat::Tiff && qint64(size.width()) * size.height() * 3 > kMaxTiffBytes)
        return QStringLiteral("too large for TIFF: %1 x %2 pixels, more than its 4 GiB")
            .arg(size.width())
            .arg(size.height());
    // BMP and PNG have no bound here, so they end up with the empty answer at any size.
    return {};
}

bool writePicture(const Picture& image, const OutputSettings& settings, FileWriter& out) {
    switch (settings.format) {
        case OutputFormat::Bmp:
            break;
        case OutputFormat::Png:
            return writePng(image, settings.metadata, out);
        case OutputFormat::Jpeg:
            return writeJpeg(image, settings.quality, settings.metadata, out);
        case OutputFormat::Tiff:
            return writeTiff(image, out, settings.metadata);
        case OutputFormat::Webp:
            return writeWebp(image, settings.quality, settings.lossless, settings.metadata, out,
                             settings.webpMemory);
        case OutputFormat::Avif:
            return writeAvif(image, settings.quality, settings.metadata, out);
    }
    // BMP is given just the resolution and the profile, the same two that metadataNotHeld clears
    // for it.
    return writeBmp(image, out, settings.metadata.dotsPerInch, settings.metadata.iccProfile);
}

bool writePicture(Picture&& image, const OutputSettings& settings, FileWriter& out) {
    if (settings.format == OutputFormat::Webp)
        return writeWebp(std::move(image), settings.quality, settings.lossless, settings.metadata,
                         out, settings.webpMemory);
    // Moving into a local takes the picture from the caller, and its name, being an lvalue,
    // selects the const overload below; passing std::move(image) on would call this function again
    // without end.
    const Picture taken = std::move(image);
    return writePicture(taken, settings, out);
}

std::optional<StripShape> stripShape(OutputFormat format, int width, bool alpha) {
    switch (format) {
        case OutputFormat::Bmp:
            return bmpStripShape(width);
        case OutputFormat::Jpeg:
            return jpegStripShape(width);
        case OutputFormat::Png:
            return pngStripShape(width, alpha);
        case OutputFormat::Tiff:
            return tiffStripShape(width, alpha);
        case OutputFormat::Webp:
        case OutputFormat::Avif:
            break;
    }
    // Must stay in step with openStripSink, which returns nullptr for these same formats.
    return std::nullopt;
}

std::unique_ptr<StripSink> openStripSink(const OutputSettings& settings, QSize size, bool alpha) {
    const PictureMetadata& metadata = settings.metadata;
    switch (settings.format) {
        case OutputFormat::Bmp:
            return bmpStripSink(size, metadata.dotsPerInch, metadata.iccProfile);
        case OutputFormat::Jpeg:
            return jpegStripSink(size, jpegPartEncoder(settings.quality, metadata));
        case OutputFormat::Png:
            return pngStripSink(size, alpha, metadata);
        case OutputFormat::Tiff:
            return tiffStripSink(size, alpha, metadata);
        case OutputFormat::Webp:
        case OutputFormat::Avif:
            break;
    }
    return nullptr;
}

}  // namespace lumora
