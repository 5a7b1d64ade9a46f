#include "codecs/exif_orientation.h"

#include <QTransform>
#include <QtEndian>
#include <cstring>

namespace lumora {

int exifOrientation(const uchar* payload, qint64 size) {
    if (!payload || size < 6 + 8 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 1;
    const uchar* tiff = payload + 6;
    const qint64 length = size - 6;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    auto u16 = [&](qint64 at) -> quint32 {
        return little ? qFromLittleEndian<quint16>(tiff + at) : qFromBigEndian<quint16>(tiff + at);
    };
    auto u32 = [&](qint64 at) -> quint32 {
        return little ? qFromLittleEndian<quint32>(tiff + at) : qFromBigEndian<quint32>(tiff + at);
    };
    if (u16(2) != 42) return 1;
    const qint64 ifd = u32(4);
    if (ifd < 8 || ifd > length - 2) return 1;
    const qint64 entries = u16(ifd);
    if (entries > (length - ifd - 2) / 12) return 1;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + 12 * i;
        if (u16(entry) != 0x0112) continue;
        const quint32 type = u16(entry + 2);
        const quint32 count = u32(entry + 4);
        if (count != 1) return 1;
        qint64 value = 0;
        if (type == 3)  // SHORT, in the first two bytes of the value field
            value = u16(entry + 8);
        else if (type == 4)  // LONG
            value = u32(entry + 8);
        else if (type == 9)  // SLONG
            value = qint32(u32(entry + 8));
        else
            return 1;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

QImage orientUpright(const QImage& image, int orientation) {
    if (orientation <= 1 || orientation > 8 || image.isNull()) return image;
    const QImage in = image.convertToFormat(QImage::Format_RGB32);
    // Qt's own quarter turns work in tiles and its mirrors row by row; a pixel-by-pixel copy
    // into a turned picture writes down columns and cost seconds for a large photo.
    const QTransform quarter = QTransform().rotate(90);  // clockwise, as rows run downwards
    switch (orientation) {
        case 2:
            return in.mirrored(true, false);  // mirrored left to right
        case 3:
            return in.mirrored(true, true);  // turned half round
        case 4:
            return in.mirrored(false, true);  // mirrored top to bottom
        case 5:
            return in.transformed(quarter).mirrored(true, false);  // transposed
        case 6:
            return in.transformed(quarter);  // turned a quarter clockwise
        case 7:
            return in.transformed(quarter).mirrored(false, true);  // transversed
        default:
            return in.transformed(QTransform().rotate(270));  // a quarter anticlockwise
    }
}

}  // namespace lumora
