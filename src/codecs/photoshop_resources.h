#pragma once
// Photoshop's image resources (a series of "8BIM" blocks: signature, 16-bit id, padded Pascal
// name, 32-bit length, data padded to even), where a picture keeps its IPTC records (resource
// 0x0404): a JPEG in APP13 segments that begin "Photoshop 3.0\0", a TIFF in tag 34377 and the
// records alone in tag 33723. Carried from the input to the output byte for byte, but for the
// thumbnails (resources 0x0409 and 0x040C), which would show the picture before the effects.
#include <QByteArray>
#include <QSizeF>

#include "system/limits.h"

namespace lumora {

inline constexpr char kPhotoshopApp13[] = "Photoshop 3.0";  // with its zero, 14 bytes
inline constexpr qsizetype kMaxApp13Resources =
    kMaxJpegSegmentBytes - qsizetype(sizeof kPhotoshopApp13);

// The resources of an APP13 payload, or empty when it is not Photoshop's.
QByteArray photoshopFromApp13(const uchar* payload, qint64 size);

// The resources made fit for an output: the thumbnails left out, and the resolution Photoshop
// keeps (resource 0x03ED) made the output's, when one is given and it states another; empty when
// the block is not a well-formed series of resources, or nothing is left.
QByteArray photoshopForOutput(const QByteArray& resources, QSizeF dotsPerInch = {});

// The IPTC records (resource 0x0404's data), for a TIFF's tag 33723; empty when there are none.
QByteArray iptcRecords(const QByteArray& resources);

// Records alone (a TIFF's tag 33723) as a resource of their own.
QByteArray photoshopFromIptc(const QByteArray& records);

// A PNG has no chunk for them: image programs keep them in a text chunk "Raw profile type 8bim"
// (or "... iptc" for the records alone), the bytes in hex after a line naming the type and one
// giving their count. The text for bytes, and the bytes of a text (empty when it is not one).
inline constexpr char kPngPhotoshopKeyword[] = "Raw profile type 8bim";
inline constexpr char kPngIptcKeyword[] = "Raw profile type iptc";
QByteArray rawProfileText(const QByteArray& bytes, const char* type);
QByteArray rawProfileBytes(const QByteArray& text);

}  // namespace lumora
