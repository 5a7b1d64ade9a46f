#pragma once
// A picture's XMP packet (RDF/XML, as a JPEG's APP1 "http://ns.adobe.com/xap/1.0/" segment, a
// PNG's iTXt "XML:com.adobe.xmp", a TIFF's tag 700 or a WebP's "XMP " chunk holds it), carried
// from the input to the output byte for byte except the few values a written picture changes:
//   - tiff:Orientation becomes 1: the pixels are written upright.
//   - tiff:ImageWidth, tiff:ImageLength, exif:PixelXDimension and exif:PixelYDimension become
//     the written picture's size, and tiff:XResolution, tiff:YResolution and
//     tiff:ResolutionUnit its resolution, where the packet states them.
// A value is found in either form RDF gives it, an attribute (tiff:Orientation="6") or an
// element (<tiff:Orientation>6</tiff:Orientation>), under whatever prefix the packet binds to
// the namespace. The packet's padding before its end absorbs a change of length where it can,
// so that the packet keeps its size. Nothing is added that the packet does not state.
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QSizeF>

#include "system/limits.h"

namespace lumora {

// The APP1 payload's namespace, its terminating zero included, and the largest packet after it.
inline constexpr char kXmpApp1Namespace[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr qsizetype kMaxJpegXmp = kMaxJpegSegmentBytes - qsizetype(sizeof kXmpApp1Namespace);
// A JPEG's extended XMP: the segments' namespace, then a GUID, the full length, an offset.
inline constexpr char kXmpExtensionNamespace[] = "http://ns.adobe.com/xmp/extension/";
inline constexpr char kXmpPngKeyword[] = "XML:com.adobe.xmp";

// The packet of an APP1 payload, or empty when it is not XMP.
QByteArray xmpFromApp1(const uchar* payload, qint64 size);
// An extended-XMP APP1 payload after its namespace, or empty when it is not one.
QByteArray xmpExtensionFromApp1(const uchar* payload, qint64 size);

// The packet made true of a picture of this size (and resolution, when not empty) written
// upright.
QByteArray xmpForOutput(const QByteArray& packet, QSize picture, QSizeF dotsPerInch = {});

// The packet without the place the picture was taken: every exif:GPS... property.
QByteArray xmpWithoutLocation(const QByteArray& packet);

// A JPEG's extended XMP: a second serialized packet, cut into APP1 segments after the main one,
// named by the main packet's xmpNote:HasExtendedXMP (the MD5 of the extension, in hex).
//   - The extension assembled from its segments' payloads (GUID, full length, offset, part):
//     empty unless the parts of the GUID the main packet names fill the full length and their
//     MD5 is that GUID.
QByteArray xmpExtensionOf(const QByteArray& packet, const QList<QByteArray>& parts);
//   - An extension as segments' payloads again, its GUID the MD5 of it.
QList<QByteArray> xmpExtensionParts(const QByteArray& extension);
//   - The packet naming the extension of that GUID.
QByteArray xmpNamingExtension(const QByteArray& packet, const QByteArray& guid);
//   - One packet holding both, for a format whose packet may be of any size: the extension's
//     descriptions moved into the packet, the namespaces its outer elements bind bound by the
//     packet's, HasExtendedXMP taken out. Empty when a prefix is bound to another namespace
//     there, or either is not RDF as expected.
QByteArray xmpMerged(const QByteArray& packet, const QByteArray& extension);

}  // namespace lumora
