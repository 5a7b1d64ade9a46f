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
#include <QSize>
#include <QSizeF>

namespace lumora {

// The APP1 payload's namespace, its terminating zero included, and the largest packet after it.
inline constexpr char kXmpApp1Namespace[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr qsizetype kMaxJpegXmp = 65533 - qsizetype(sizeof kXmpApp1Namespace);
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

}  // namespace lumora
