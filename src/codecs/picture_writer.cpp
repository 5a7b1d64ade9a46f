#include "codecs/picture_writer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <array>
#include <cerrno>

#include "codecs/bmp_writer.h"
#include "codecs/png_writer.h"
#include "codecs/webp_writer.h"

namespace lumora {
namespace {

struct Extension {
    const char* name;
    OutputFormat format;
};
constexpr std::array<Extension, 7> kExtensions{{{"bmp", OutputFormat::Bmp},
                                                {"png", OutputFormat::Png},
                                                {"jpg", OutputFormat::Jpeg},
                                                {"jpeg", OutputFormat::Jpeg},
                                                {"tif", OutputFormat::Tiff},
                                                {"tiff", OutputFormat::Tiff},
                                                {"webp", OutputFormat::Webp}}};

bool writeTiff(const QImage& image, const QByteArray& iccProfile, QSizeF dotsPerInch,
               FileWriter& out) {
    QImage rgb = image.convertToFormat(
        image.format() == QImage::Format_ARGB32 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (rgb.isNull()) {
        out.fail(ENOMEM);
        return false;
    }
    if (!dotsPerInch.isEmpty()) {
        rgb.setDotsPerMeterX(qRound(dotsPerInch.width() / 0.0254));
        rgb.setDotsPerMeterY(qRound(dotsPerInch.height() / 0.0254));
    }
    if (!iccProfile.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(iccProfile);
        if (space.isValid()) rgb.setColorSpace(space);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(rgb)) {
        out.fail(EIO);
        return false;
    }
    return out.write(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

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

bool holdsExif(OutputFormat format) {
    return format == OutputFormat::Jpeg || format == OutputFormat::Png ||
           format == OutputFormat::Webp;
}

bool holdsAlpha(OutputFormat format) {
    return format == OutputFormat::Png || format == OutputFormat::Tiff ||
           format == OutputFormat::Webp;
}

bool formatAvailable(OutputFormat format) {
    if (format != OutputFormat::Tiff) return true;
    static const bool tiff = QImageWriter::supportedImageFormats().contains("tiff");
    return tiff;
}

QString cannotHold(OutputFormat format, QSize size) {
    if (format == OutputFormat::Jpeg &&
        (size.width() > kMaxJpegSide || size.height() > kMaxJpegSide))
        return QStringLiteral("too large for JPEG: %1 x %2 pixels, at most %3 a side")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxJpegSide);
    if (format == OutputFormat::Webp &&
        (size.width() > kMaxWebpSide || size.height() > kMaxWebpSide))
        return QStringLiteral("too large for WebP: %1 x %2 pixels, at most %3 a side")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxWebpSide);
    return {};
}

bool writePicture(const QImage& image, const OutputSettings& settings, FileWriter& out) {
    switch (settings.format) {
        case OutputFormat::Bmp:
            break;
        case OutputFormat::Png:
            return writePng(image, settings.iccProfile, out, settings.exif, settings.dotsPerInch);
        case OutputFormat::Jpeg:
            return writeJpeg(image, settings.quality, settings.iccProfile, out, settings.exif,
                             settings.dotsPerInch);
        case OutputFormat::Tiff:
            return writeTiff(image, settings.iccProfile, settings.dotsPerInch, out);
        case OutputFormat::Webp:
            return writeWebp(image, settings.quality, settings.lossless, settings.iccProfile,
                             settings.exif, out);
    }
    return writeBmp(image, out, settings.dotsPerInch);
}

WriteOutcome saveNewPicture(const QImage& image, const QString& path,
                            const OutputSettings& settings, IfExists ifExists) {
    return writeNewFile(
        path, [&](FileWriter& out) { return writePicture(image, settings, out); },
        NewFileMode::Unnamed, ifExists);
}

PreparedFile prepareNewPicture(const QImage& image, const QString& path,
                               const OutputSettings& settings, IfExists ifExists) {
    return writeUnnamedFile(
        path, [&](FileWriter& out) { return writePicture(image, settings, out); }, ifExists);
}

}  // namespace lumora
