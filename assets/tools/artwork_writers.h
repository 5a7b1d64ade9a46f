#pragma once
// Writers for the program's artwork formats: GIF (87a or 89a, one frame, a 256-entry colour
// table, optional transparent index) and AVI clips of RLE8 frames. Used by the artwork generator
// and by the tests that need such files.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

namespace lumora::artwork {

inline void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
inline void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A GIF of an Indexed8 image. The LZW stream sends every pixel as a literal 9-bit code and a
// clear code every 250 codes, so the code size never grows: plain, and valid for any decoder.
inline QByteArray gif(const QImage& indexed, bool gif89, int transparentIndex = -1) {
    QByteArray out(gif89 ? "GIF89a" : "GIF87a");
    put16(out, quint16(indexed.width()));
    put16(out, quint16(indexed.height()));
    out += char(0xF7);  // a global table of 256 colours, 8 bits of colour resolution
    out += char(0);
    out += char(0);
    QList<QRgb> table = indexed.colorTable();
    table.resize(256, qRgb(0, 0, 0));
    for (QRgb c : table) {
        out += char(qRed(c));
        out += char(qGreen(c));
        out += char(qBlue(c));
    }
    if (transparentIndex >= 0) {
        out += QByteArray::fromHex("21f90401");
        put16(out, 0);
        out += char(transparentIndex);
        out += char(0);
    }
    out += char(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(indexed.width()));
    put16(out, quint16(indexed.height()));
    out += char(0);
    out += char(8);  // minimum code size
    QByteArray stream;
    quint32 bits = 0;
    int bitCount = 0;
    auto sendCode = [&](int code) {
        bits |= quint32(code) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            stream += char(bits & 0xFF);
            bits >>= 8;
            bitCount -= 8;
        }
    };
    int sinceClear = 0;
    sendCode(256);
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x) {
            if (sinceClear == 250) {
                sendCode(256);
                sinceClear = 0;
            }
            sendCode(indexed.constScanLine(y)[x]);
            ++sinceClear;
        }
    sendCode(257);
    if (bitCount > 0) stream += char(bits & 0xFF);
    for (qsizetype at = 0; at < stream.size(); at += 255) {
        const QByteArray block = stream.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    out += char(0x3B);
    return out;
}

// One RLE8 frame of an Indexed8 image: runs per row, bottom-up, an end of line after each row
// and the end of the bitmap at the end.
inline QByteArray rle8(const QImage& indexed) {
    QByteArray out;
    for (int y = indexed.height() - 1; y >= 0; --y) {
        const uchar* row = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width();) {
            int run = 1;
            while (x + run < indexed.width() && run < 255 && row[x + run] == row[x])
                ++run;
            out += char(run);
            out += char(row[x]);
            x += run;
        }
        out += char(0);
        out += char(y == 0 ? 1 : 0);
    }
    return out;
}

inline QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray out(id, 4);
    put32(out, quint32(body.size()));
    out += body;
    if (body.size() & 1) out += char(0);
    return out;
}

inline QByteArray list(const char* type, const QByteArray& body) {
    return chunk("LIST", QByteArray(type, 4) + body);
}

// One uncompressed 8-bit frame: rows bottom-up, each padded to 4 bytes.
inline QByteArray raw8(const QImage& indexed) {
    QByteArray out;
    const int stride = (indexed.width() + 3) / 4 * 4;
    for (int y = indexed.height() - 1; y >= 0; --y)
        out +=
            QByteArray(reinterpret_cast<const char*>(indexed.constScanLine(y)), indexed.width()) +
            QByteArray(stride - indexed.width(), '\0');
    return out;
}

// An AVI clip of RLE8 (or uncompressed 8-bit) frames: Indexed8 images sharing the first frame's
// colour table.
inline QByteArray aviClip(const QList<QImage>& frames, int microsecondsPerFrame,
                          bool runLength = true) {
    const int w = frames.first().width();
    const int h = frames.first().height();
    QByteArray avih;
    for (quint32 v : {quint32(microsecondsPerFrame), 0u, 0u, 0x10u, quint32(frames.size()), 0u, 1u,
                      0u, quint32(w), quint32(h), 0u, 0u, 0u, 0u})
        put32(avih, v);
    QByteArray strh("vidsmrle", 8);
    for (quint32 v : {0u, 0u, 0u, 1u, quint32(1000000 / microsecondsPerFrame), 0u,
                      quint32(frames.size()), 0u, 0xFFFFFFFFu, 0u})
        put32(strh, v);
    put16(strh, 0);
    put16(strh, 0);
    put16(strh, quint16(w));
    put16(strh, quint16(h));
    QByteArray strf;
    for (quint32 v : {40u, quint32(w), quint32(h)})
        put32(strf, v);
    put16(strf, 1);
    put16(strf, 8);
    for (quint32 v : {runLength ? 1u : 0u, 0u, 0u, 0u, 256u, 0u})
        put32(strf, v);
    QList<QRgb> table = frames.first().colorTable();
    table.resize(256, qRgb(0, 0, 0));
    for (QRgb c : table)
        put32(strf, c & 0xFFFFFFu);
    QByteArray movi("movi", 4);
    QByteArray index;
    for (const QImage& frame : frames) {
        const QByteArray data = runLength ? rle8(frame) : raw8(frame);
        index += QByteArray("00dc", 4);
        put32(index, 0x10);
        put32(index, quint32(movi.size()));
        put32(index, quint32(data.size()));
        movi += chunk("00dc", data);
    }
    const QByteArray hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    const QByteArray body =
        QByteArray("AVI ", 4) + hdrl + chunk("LIST", movi) + chunk("idx1", index);
    return chunk("RIFF", body);
}

}  // namespace lumora::artwork
