/*
 * Decides which metadata blocks a written picture gets and puts into words what had to go.
 * metadataForOutput copies the input's blocks one at a time, taking away what the chosen policy
 * removes and adapting the rest to the written picture, then clears what metadataNotHeld hands
 * back for the format. Losses are gathered as bits in leftOut, which leftOutNames turns into a
 * phrase. jpegMetadataRefusal is a separate check on the size of the blocks.
 */
#include "cli/fx_metadata.h"

#include <QStringList>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"

namespace lumora {

namespace {

// The XMP packet with its JPEG extension: into a JPEG the extension's segments as they were (made
// anew when the place is taken out of it), into any other format one packet; an extension that
// is not whole, or cannot be merged, is left out and flagged.
QByteArray withExtension(const QByteArray& xmp, const PictureMetadata& input, OutputFormat format,
                         bool location, QList<QByteArray>* parts, unsigned* leftOut) {
    const QByteArray whole = xmpExtensionOf(input.xmp, input.xmpExtension);
    // Taking the place out may leave nothing; an empty extension then goes the same way below as
    // one that is not whole.
    const QByteArray extension = location ? whole : xmpWithoutLocation(whole);
    if (format == OutputFormat::Jpeg) {
        if (whole.isEmpty() && location) {
            *parts = input.xmpExtension;  // as readers find it, whole or not
        } else if (!extension.isEmpty()) {
            *parts = extension == whole ? input.xmpExtension : xmpExtensionParts(extension);
            // A changed extension needs a changed packet, since the packet names its extension by
            // a 32-character digest, taken here from the start of the first new part.
            return extension == whole ? xmp : xmpNamingExtension(xmp, parts->front().left(32));
        } else {
            *leftOut |= kXmpExtensionLeftOut;
        }
        return xmp;
    }
    // An empty result stands both for no usable extension and for a failed merge; either way the
    // main packet goes out alone.
    const QByteArray merged = extension.isEmpty() ? QByteArray() : xmpMerged(xmp, extension);
    if (merged.isEmpty()) *leftOut |= kXmpExtensionLeftOut;
    return merged.isEmpty() ? xmp : merged;
}

}  // namespace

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
        QByteArray xmp = location ? input.xmp : xmpWithoutLocation(input.xmp);
        // Without a packet nothing refers to the extension, so it is then not carried over and no
        // flag is set.
        if (!input.xmpExtension.isEmpty() && !xmp.isEmpty())
            xmp = withExtension(xmp, input, format, location, &m.xmpExtension, &out.leftOut);
        m.xmp = xmpForOutput(xmp, written, m.dotsPerInch);
        m.iptc = photoshopForOutput(input.iptc, m.dotsPerInch);
    }
    // Has to come after the blocks are adapted, as it judges what m holds now and not what the
    // input carried.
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
    // The extension is a list of segments, not one byte array, so leaveOut cannot take it.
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
    // A block of exactly the limit passes. EXIF is checked first, so it alone is named when both
    // are too large.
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
    // Covers none and one; takeLast needs a list that is not empty. Flags 1 + 16 give "EXIF and
    // colour profile", while kProfileDropped alone gives an empty string.
    if (names.size() < 2) return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace lumora
