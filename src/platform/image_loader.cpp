/*
 * Turns a picture file into an opaque RGB32 image or a one-line reason for refusing it. The first
 * bytes choose the format, and a BMP's header and data length are checked before any pixel is
 * decoded. Plain 24- and 32-bit BMPs are then decoded here from the mapped file; other pictures,
 * and files that cannot be mapped, go through QImageReader and are flattened on white. The early
 * checks peek or restore the file position, because the reader continues on the same open file.
 */
#include "platform/image_loader.h"

#include "platform/parallel_rows.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <array>
#include <cstring>
#include <optional>

namespace lumora {
namespace {

QString tooLarge(qint64 width, qint64 height) {
    return QStringLiteral("too large: %1 x %2 pixels, more than %3 megapixels")
        .arg(width)
        .arg(height)
        .arg(kMaxPixels / 1'000'000);
}

// The first bytes of a file, zero past its end.
using Head = std::array<uchar, 64>;

// The zero padding lets the field readers below work on a short file without reading past its
// data. Whether a field was really there has to be decided from the byte count, not from its
// value.
Head headOf(const QByteArray& bytes) {
    Head head{};
    std::memcpy(head.data(), bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), 64)));
    return head;
}

// Header fields sit at offsets such as 10 and 14, which are not multiples of four;
// qFromLittleEndian reads unaligned bytes, where a pointer cast would not be valid.
quint32 u32(const Head& b, int at) {
    return qFromLittleEndian<quint32>(b.data() + at);
}
qint32 i32(const Head& b, int at) {
    return static_cast<qint32>(u32(b, at));
}
quint16 u16(const Head& b, int at) {
    return qFromLittleEndian<quint16>(b.data() + at);
}

// Walks an RLE stream to its end-of-bitmap marker; false when the data ends before it and
// before every row has been closed.
bool rleComplete(const QByteArray& data, qint64 height, bool fourBit) {
    // The stream is read in byte pairs. A nonzero first byte is a run length; after a zero, the
    // second byte is a command: 0 closes a row, 1 ends the bitmap, 2 is a jump with two more
    // bytes, and a larger value counts the literal pixels that follow.
    qint64 pos = 0;
    qint64 rowsClosed = 0;
    const qint64 size = data.size();
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    while (pos + 1 < size) {
        const uchar count = d[pos];
        const uchar code = d[pos + 1];
        pos += 2;
        if (count > 0) continue;  // an encoded run
        if (code == 0) {
            ++rowsClosed;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            pos += 2;
        } else {
            // Literal data is padded to an even number of bytes: 5 pixels take 3 bytes plus 1 of
            // padding at four bits each, and 5 plus 1 at eight bits.
            const qint64 bytes = fourBit ? (code + 1) / 2 : code;
            pos += bytes + (bytes & 1);
            if (pos > size) return false;
        }
    }
    return rowsClosed >= height;
}

struct BmpHeader {
    QString problem;  // empty when the pixel data is all there
    QSize size;
    bool runLength = false;
    bool plainTrueColour = false;  // uncompressed 24 or 32 bits: decoded here, in parallel
    bool topDown = false;
    quint32 bitsPerPixel = 0;
    quint32 pixelOffset = 0;
};

BmpHeader checkBmpComplete(QFile& file) {
    BmpHeader header;
    auto refuse = [&](const QString& why) {
        header.problem = why;
        return header;
    };
    const QByteArray bytes = file.peek(64);
    const Head head = headOf(bytes);
    if (bytes.size() < 30) return refuse(QStringLiteral("truncated: the header ends early"));
    const quint32 offBits = u32(head, 10);
    const quint32 infoSize = u32(head, 14);
    qint64 width = 0, height = 0;
    quint32 bpp = 0, compression = 0;
    if (infoSize == 12) {
        width = qint16(u16(head, 18));
        height = qint16(u16(head, 20));
        bpp = u16(head, 24);
    } else {
        // The compression field fills bytes 30 to 33, so this header form needs 34 bytes where the
        // 12-byte form, which has no such field, does not.
        if (bytes.size() < 34) return refuse(QStringLiteral("truncated: the header ends early"));
        width = i32(head, 18);
        height = i32(head, 22);
        bpp = u16(head, 28);
        compression = u32(head, 30);
    }
    // A negative height means that the rows are stored from the top down, so the flag is taken
    // before the sign is dropped. In 64 bits even the lowest 32-bit height can be negated.
    header.topDown = height < 0;
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0)
        return refuse(QStringLiteral("damaged: the picture has no pixels"));
    // The product of two 32-bit sizes fits in 64 bits. Checking it first also guarantees that
    // narrowing both sides to int below loses nothing.
    if (width * height > kMaxPixels) return refuse(tooLarge(width, height));
    header.size = QSize(int(width), int(height));
    const qint64 fileSize = file.size();
    if (compression == 0 || compression == 3 || compression == 6) {
        if (bpp == 0 || bpp > 32)
            return refuse(QStringLiteral("damaged: %1 bits per pixel").arg(bpp));
        // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives 4
        // words, so the stride is 16 bytes.
        const qint64 stride = (width * bpp + 31) / 32 * 4;
        if (fileSize < qint64(offBits) + stride * height)
            return refuse(QStringLiteral("truncated: the pixel data ends early"));
        // The decoder below assumes a fixed blue, green, red byte order, so other compression
        // values are left to the system's reader even when their data is long enough.
        header.plainTrueColour = compression == 0 && infoSize >= 40 && (bpp == 24 || bpp == 32);
        header.bitsPerPixel = bpp;
        header.pixelOffset = offBits;
    } else if (compression == 1 || compression == 2) {
        header.runLength = true;
        if (qint64(offBits) >= fileSize)
            return refuse(QStringLiteral("truncated: the pixel data is missing"));
        // Checking the stream moves the file position, which is put back for the reader that
        // decodes the file afterwards.
        const qint64 at = file.pos();
        file.seek(offBits);
        const QByteArray data = file.read(fileSize - offBits);
        file.seek(at);
        if (!rleComplete(data, height, compression == 2))
            return refuse(QStringLiteral("truncated: the pixel data ends early"));
    }
    return header;
}

// Uncompressed 24- and 32-bit rows (blue, green, red[, unused]) straight from the mapped file,
// rows split across threads. The caller has checked that every row is in the file. Nothing when
// the file cannot be mapped (the system's reader then decodes it); a null image when the memory
// for the picture cannot be had.
std::optional<QImage> decodeTrueColourBmp(QFile& file, const BmpHeader& header) {
    uchar* mapped = file.map(0, file.size());
    if (!mapped) return std::nullopt;
    QImage image(header.size, QImage::Format_RGB32);
    if (image.isNull()) {
        file.unmap(mapped);
        return QImage();
    }
    const int width = header.size.width();
    const int height = header.size.height();
    const qint64 bytesPerPixel = header.bitsPerPixel / 8;
    const qint64 stride = (qint64(width) * header.bitsPerPixel + 31) / 32 * 4;
    const uchar* pixels = mapped + header.pixelOffset;
    // Taken once, before the rows are split: bits() may detach the image, and all threads must
    // write into the same buffer.
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    parallelRows(height, defaultThreadCount(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // Bottom-up files store the last row first: with a height of 3, output rows 0, 1 and 2
            // read stored rows 2, 1 and 0.
            const uchar* in = pixels + stride * (header.topDown ? y : height - 1 - y);
            auto* out = reinterpret_cast<QRgb*>(bits + bytesPerLine * y);
            for (int x = 0; x < width; ++x, in += bytesPerPixel)
                out[x] = 0xFF000000u | quint32(in[2]) << 16 | quint32(in[1]) << 8 | in[0];
        }
    });
    file.unmap(mapped);
    return image;
}

// Without alpha a format conversion is enough; with alpha the picture is painted over white, so
// half-transparent black becomes a mid grey. A null result tells the caller that memory ran out.
QImage opaque(const QImage& decoded) {
    if (!decoded.hasAlphaChannel()) return decoded.convertToFormat(QImage::Format_RGB32);
    QImage out(decoded.size(), QImage::Format_RGB32);
    if (out.isNull()) return out;
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, decoded);
    return out;
}

}  // namespace

ImageFormat sniffImageFormat(const QByteArray& head) {
    if (head.startsWith("BM")) return ImageFormat::Bmp;
    // The bytes are compared as uchar because a signed char holding 0xFF would be -1 and never
    // match.
    if (head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 &&
        uchar(head[2]) == 0xFF)
        return ImageFormat::Jpeg;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return ImageFormat::Gif;
    return ImageFormat::Unknown;
}

LoadedImage loadImage(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {{}, QStringLiteral("missing: no such file")};
    if (info.isDir()) return {{}, QStringLiteral("unreadable: it is a directory")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("unreadable: %1").arg(file.errorString())};
    const ImageFormat format = sniffImageFormat(file.peek(16));
    const char* formatName = nullptr;
    switch (format) {
        case ImageFormat::Bmp:
            formatName = "bmp";
            break;
        case ImageFormat::Jpeg:
            formatName = "jpeg";
            break;
        case ImageFormat::Gif:
            formatName = "gif";
            break;
        case ImageFormat::Unknown:
            return {{}, QStringLiteral("not a BMP, JPEG or GIF picture")};
    }
    // For JPEG and GIF this keeps its defaults, so both BMP-only branches below are skipped.
    BmpHeader bmp;
    if (format == ImageFormat::Bmp) {
        bmp = checkBmpComplete(file);
        if (!bmp.problem.isEmpty()) return {{}, bmp.problem};
    }
    if (bmp.plainTrueColour) {
        if (const std::optional<QImage> picture = decodeTrueColourBmp(file, bmp)) {
            if (picture->isNull()) return {{}, QStringLiteral("too large: out of memory")};
            return {*picture, {}};
        }
    }
    // Our own limit is checked from the header; the reader's own would refuse a 48-megapixel photo.
    QImageReader::setAllocationLimit(2048);
    QImageReader reader(&file, formatName);
    reader.setAutoTransform(true);
    if (format != ImageFormat::Bmp) {
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels)
            return {{}, tooLarge(size.width(), size.height())};
        // A GIF whose size is not known yet may go on; its size is checked again after decoding.
        if (!size.isValid() && format == ImageFormat::Jpeg)
            return {{}, QStringLiteral("damaged: the header cannot be read")};
    }
    QImage decoded;
    const uchar* zeroed = nullptr;
    if (bmp.runLength) {
        // A run-length stream may skip pixels (deltas, short rows); the BMP reader decodes into
        // the image it is given when the size and format fit, so give it one that is all zero.
        decoded = QImage(bmp.size, QImage::Format_Indexed8);
        if (decoded.isNull()) return {{}, QStringLiteral("too large: out of memory")};
        decoded.fill(0);
        zeroed = decoded.constBits();
    }
    if (!reader.read(&decoded) || decoded.isNull()) {
        const QString why = reader.errorString();
        return {{},
                QStringLiteral("damaged: %1")
                    .arg(why.isEmpty() ? QStringLiteral("cannot decode") : why)};
    }
    // A different buffer means that the reader allocated its own image, so skipped pixels are no
    // longer known to be zero and the result is refused.
    if (zeroed && decoded.constBits() != zeroed)
        return {{}, QStringLiteral("damaged: cannot decode")};
    if (qint64(decoded.width()) * decoded.height() > kMaxPixels)
        return {{}, tooLarge(decoded.width(), decoded.height())};
    QImage picture = opaque(decoded);
    if (picture.isNull()) return {{}, QStringLiteral("too large: out of memory")};
    return {picture, {}};
}

}  // namespace lumora
