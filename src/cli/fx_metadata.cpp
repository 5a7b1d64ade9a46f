#include "cli/fx_metadata.h"

#include <QStringList>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"

namespace lumora {

FxOutputMetadata metadataForOutput(const PictureMetadata& input, QSize written, OutputFormat format,
                                   FxMetadata keep) {
    FxOutputMetadata out;
    PictureMetadata& m = out.metadata;
    m.dotsPerInch = input.dotsPerInch;
    if (!input.iccProfile.isEmpty()) {
        if (profileFitsRgb(input.iccProfile))
            m.iccProfile = input.iccProfile;
        else
            out.leftOut |= kProfileDropped;
    }
    if (keep != FxMetadata::Strip) {
        const bool location = keep == FxMetadata::Keep;
        m.exif = exifForOutput(location ? input.exif : exifWithoutLocation(input.exif), written,
                               m.dotsPerInch);
        m.xmp = xmpForOutput(location ? input.xmp : xmpWithoutLocation(input.xmp), written,
                             m.dotsPerInch);
        if (!m.xmp.isEmpty()) m.xmpExtension = input.xmpExtension;
        m.iptc = photoshopForOutput(input.iptc);
    }
    const PictureMetadata lost = metadataNotHeld(format, m);
    const auto leaveOut = [&](QByteArray& block, const QByteArray& lostBlock, FxLeftOut flag) {
        if (lostBlock.isEmpty()) return;
        block.clear();
        out.leftOut |= flag;
    };
    leaveOut(m.iccProfile, lost.iccProfile, kProfileLeftOut);
    leaveOut(m.exif, lost.exif, kExifLeftOut);
    leaveOut(m.xmp, lost.xmp, kXmpLeftOut);
    leaveOut(m.iptc, lost.iptc, kIptcLeftOut);
    if (!lost.xmpExtension.isEmpty()) {
        m.xmpExtension.clear();
        out.leftOut |= kXmpExtensionLeftOut;
    }
    return out;
}

QString jpegMetadataRefusal(const PictureMetadata& metadata, OutputFormat format) {
    if (format != OutputFormat::Jpeg) return {};
    const auto tooLarge = [](const char* what, qsizetype bytes, qsizetype most) {
        return QStringLiteral(
                   "cannot keep its %1: %2 bytes, more than a JPEG holds (%3); "
                   "write PNG, TIFF or WebP to keep it, or leave it out with --strip")
            .arg(QLatin1String(what))
            .arg(bytes)
            .arg(most);
    };
    if (metadata.exif.size() > kMaxJpegExif)
        return tooLarge("EXIF", metadata.exif.size(), kMaxJpegExif);
    if (metadata.xmp.size() > kMaxJpegXmp) return tooLarge("XMP", metadata.xmp.size(), kMaxJpegXmp);
    return {};
}

QString leftOutNames(unsigned leftOut) {
    QStringList names;
    if (leftOut & kExifLeftOut) names << QStringLiteral("EXIF");
    if (leftOut & kXmpLeftOut) names << QStringLiteral("XMP");
    if (leftOut & kXmpExtensionLeftOut) names << QStringLiteral("extended XMP");
    if (leftOut & kIptcLeftOut) names << QStringLiteral("IPTC");
    if (leftOut & kProfileLeftOut) names << QStringLiteral("colour profile");
    if (names.size() < 2) return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace lumora
