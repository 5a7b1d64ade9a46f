#pragma once
// Files made to hurt a reader, built in code: each is a case a decoder once got wrong. The tests
// assert what the program does with each; the fuzzing targets start from them too.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QtEndian>

#include "artwork_writers.h"

namespace lumora::testing {

using artwork::put16;
using artwork::put32;

// A BMP file header and the start of a BITMAPINFOHEADER-style header.
inline QByteArray bmpHeaders(quint32 headerSize, qint32 width, qint32 height, quint16 bpp,
                             quint32 compression, quint32 colorsUsed, quint32 pixelOffset) {
    QByteArray out("BM");
    put32(out, 0);  // the file size: not needed
    put32(out, 0);
    put32(out, pixelOffset);
    put32(out, headerSize);
    put32(out, quint32(width));
    put32(out, quint32(height));
    put16(out, 1);
    put16(out, bpp);
    put32(out, compression);
    put32(out, 0);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, colorsUsed);
    put32(out, 0);
    out.resize(14 + qsizetype(headerSize), '\0');
    return out;
}

// 8 bits a pixel, biClrUsed 256 but only 4 entries before the pixels: index i of the 4x2 picture
// is row * 4 + x, so indexes 4 to 7 are beyond the table.
inline QByteArray bmpTableShorterThanItsCount() {
    QByteArray out = bmpHeaders(40, 4, 2, 8, 0, 256, 14 + 40 + 4 * 4);
    for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)})
        put32(out, c & 0xFFFFFF);
    out += QByteArray::fromHex("04050607");  // bottom row first
    out += QByteArray::fromHex("00010203");
    return out;
}

// An OS/2 1.x BMP (12-byte header, 3-byte entries) with a table of 3 of its 256 colours.
inline QByteArray os2ShortTable() {
    QByteArray out("BM");
    put32(out, 0);
    put32(out, 0);
    put32(out, 14 + 12 + 3 * 3);
    put32(out, 12);
    put16(out, 4);
    put16(out, 2);
    put16(out, 1);
    put16(out, 8);
    out += QByteArray::fromHex(
        "0000ff"
        "00ff00"
        "ff0000");  // red, green, blue as B, G, R
    out += QByteArray::fromHex("03040506");
    out += QByteArray::fromHex("00010200");
    return out;
}

// 32 bits a pixel with wide channels: 10-10-10 or 11-11-10, in a 124-byte header. The pixels
// are the channel values given, (r, g, b) each in its own mask's range.
inline QByteArray bmpWideBitfields(const QList<quint32>& masks, const QList<quint32>& pixels) {
    QByteArray out = bmpHeaders(124, int(pixels.size()), 1, 32, 3, 0, 14 + 124);
    for (int i = 0; i < 3; ++i)
        qToLittleEndian(masks[i], out.data() + 54 + 4 * i);
    for (quint32 p : pixels)
        put32(out, p);
    return out;
}

// 16 bits 5-6-5 in a 56-byte header (RGBA masks in the header), one white and one grey pixel.
inline QByteArray bmp56Header565() {
    QByteArray out = bmpHeaders(56, 2, 1, 16, 3, 0, 14 + 56);
    qToLittleEndian(quint32(0xF800), out.data() + 54);
    qToLittleEndian(quint32(0x07E0), out.data() + 58);
    qToLittleEndian(quint32(0x001F), out.data() + 62);
    put16(out, 0xFFFF);
    put16(out, quint16(16 << 11 | 32 << 5 | 16));
    return out;
}

// A 16000 x 16000 logical screen around a 1 x 1 frame.
inline QByteArray gifHugeScreenTinyFrame() {
    QByteArray out("GIF89a");
    put16(out, 16000);
    put16(out, 16000);
    out += char(0x80);  // a global table of 2 colours
    out += char(0);
    out += char(0);
    out += QByteArray::fromHex("000000ffffff");
    out += char(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out += char(0);
    out += QByteArray::fromHex(
        "0202"
        "4c01"
        "00");  // min code 2: clear, 1, end
    out += char(0x3B);
    return out;
}

// A 6 x 6 screen with no global table and a 2 x 2 first frame at (2, 3) with a table of its own.
inline QByteArray gifSmallFrameOwnTable(const QImage& indexed2x2) {
    const QByteArray full = artwork::gif(indexed2x2, true);
    const QByteArray table = full.mid(13, 768);
    QByteArray out = full.left(6);
    put16(out, 6);
    put16(out, 6);
    out += char(0x00);  // no global table
    out += char(0);
    out += char(0);
    QByteArray image = full.mid(13 + 768);
    qToLittleEndian(quint16(2), image.data() + 1);
    qToLittleEndian(quint16(3), image.data() + 3);
    image[9] = char(0x87);  // a local table of 256 colours
    return out + image.left(10) + table + image.mid(10);
}

// A progressive JPEG whose first scan is sent again `scans` times: tiny, but each scan costs a
// pass over the whole picture.
inline QByteArray jpegWithRepeatedScans(int scans) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(90, 140, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(picture);
    const qsizetype sos = jpeg.indexOf(QByteArray::fromHex("ffda"));
    qsizetype next = sos + 2;
    // The scan's entropy data ends at the next marker that is not a stuffed 0xFF00 or a restart.
    for (;; ++next) {
        if (next + 1 >= jpeg.size()) return jpeg;
        if (uchar(jpeg[next]) == 0xFF && uchar(jpeg[next + 1]) != 0x00 &&
            (uchar(jpeg[next + 1]) < 0xD0 || uchar(jpeg[next + 1]) > 0xD7))
            break;
    }
    const QByteArray scan = jpeg.mid(sos, next - sos);
    QByteArray out = jpeg.left(next);
    for (int i = 0; i < scans; ++i)
        out += scan;
    return out + jpeg.mid(next);
}

// An EXIF APP1 segment with the orientation tag stored as the given TIFF type (3 SHORT, 4 LONG,
// 9 SLONG) in either byte order, put after the JPEG's SOI.
inline QByteArray withExifOrientation(const QByteArray& jpeg, int orientation, int type,
                                      bool bigEndian) {
    QByteArray tiff;
    auto p16 = [&](quint16 v) {
        char b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(b, 2);
    };
    auto p32 = [&](quint32 v) {
        char b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(b, 4);
    };
    tiff += bigEndian ? "MM" : "II";
    p16(42);
    p32(8);
    p16(1);
    p16(0x0112);
    p16(quint16(type));
    p32(1);
    if (type == 3) {
        p16(quint16(orientation));
        p16(0);
    } else {
        p32(quint32(orientation));
    }
    p32(0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    char length[2];
    qToBigEndian(quint16(payload.size() + 2), length);
    segment.append(length, 2);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// An AVI clip of `count` frames of a uniform 1024 x 1024 picture.
inline QByteArray aviManyLargeFrames(int count) {
    QImage frame(1024, 1024, QImage::Format_Indexed8);
    frame.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    frame.fill(1);
    return artwork::aviClip(QList<QImage>(count, frame), 100000);
}

}  // namespace lumora::testing
