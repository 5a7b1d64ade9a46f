#pragma once
// A chunk put into a PNG file just before its pixel data (e.g. an eXIf block), with its CRC.
#include <zlib.h>
#include <QByteArray>
#include <QtEndian>

namespace lumora::testing {

inline QByteArray withPngChunk(QByteArray png, const QByteArray& type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    chunk += body;
    char crc[4];
    qToBigEndian(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
        crc);
    chunk.append(crc, 4);
    png.insert(png.indexOf("IDAT") - 4, chunk);
    return png;
}

}  // namespace lumora::testing
