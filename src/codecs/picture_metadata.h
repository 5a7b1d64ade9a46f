#pragma once
// What a picture carries besides its pixels, from its input to its output: each block as the
// file held it, for the writers to place where their format keeps it.
#include <QByteArray>
#include <QList>
#include <QSizeF>

namespace lumora {

struct PictureMetadata {
    QByteArray iccProfile{};  // the colour profile
    QByteArray exif{};        // the EXIF block, a TIFF structure (exif_block.h)
    QByteArray xmp{};         // the XMP packet (xmp_packet.h)
    // A JPEG's extended XMP: its APP1 segments' payloads after the namespace (GUID, full
    // length, offset, part), as read; only a JPEG holds them.
    QList<QByteArray> xmpExtension{};
    QByteArray iptc{};     // Photoshop's image resources, IPTC among them (photoshop_resources.h)
    QSizeF dotsPerInch{};  // the resolution; empty when none is stated
};

}  // namespace lumora
