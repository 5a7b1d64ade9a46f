#include "codecs/exif_orientation.h"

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
    const int w = in.width(), h = in.height();
    const bool swaps = orientation >= 5;
    QImage out(swaps ? h : w, swaps ? w : h, QImage::Format_RGB32);
    if (out.isNull()) return out;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            switch (orientation) {
                case 2:
                    ox = w - 1 - x;
                    break;  // mirrored left to right
                case 3:
                    ox = w - 1 - x, oy = h - 1 - y;
                    break;  // turned half round
                case 4:
                    oy = h - 1 - y;
                    break;  // mirrored top to bottom
                case 5:
                    ox = y, oy = x;
                    break;  // transposed
                case 6:
                    ox = h - 1 - y, oy = x;
                    break;  // turned a quarter clockwise
                case 7:
                    ox = h - 1 - y, oy = w - 1 - x;
                    break;  // transversed
                case 8:
                    ox = y, oy = w - 1 - x;
                    break;  // a quarter anticlockwise
            }
            reinterpret_cast<QRgb*>(out.scanLine(oy))[ox] = row[x];
        }
    }
    return out;
}

}  // namespace lumora
