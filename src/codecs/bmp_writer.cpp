/*
 * Builds a 24-bit BMP from two pieces, the bytes before the pixels and the rows padded to four
 * bytes, and hands both to a row strip sink as callbacks. bmpStride is the measure they share: the
 * header's sizes, the row padding and the strip shape come from it, so they must change together.
 * writeBmp refuses pictures without colours and lets writeThroughSink drive such a sink;
 * saveNewBmp runs writeBmp on a new file.
 */
#include "codecs/bmp_writer.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include "codecs/row_strip_sink.h"
#include "codecs/strip_pipeline.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

// Callers name T, which fixes the field's width at the call; the bytes come out little-endian on
// any host.
template <typename T>
void put(std::vector<uchar>& out, T value) {
    uchar bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

qint64 bmpStride(int width) {
    // Widened before multiplying, then rounded up to four: 5 pixels are 15 bytes, and (15 + 3) / 4
    // * 4 = 16.
    return (qint64(width) * 3 + 3) / 4 * 4;
}

QByteArray bmpHeader(int width, int height, QSizeF dotsPerInch, const QByteArray& iccProfile) {
    const bool v5 = !iccProfile.isEmpty();
    const qint64 infoSize = v5 ? 124 : 40;
    const qint64 profileSize = (qint64(iccProfile.size()) + 3) / 4 * 4;
    const qint64 pixelsAt = 14 + infoSize + profileSize;
    const qint64 imageSize = bmpStride(width) * height;
    const qint64 fileSize = pixelsAt + imageSize;
    if (width <= 0 || height <= 0 || fileSize > 0xFFFFFFFFll) return {};  // 32-bit sizes
    std::vector<uchar> header;
    header.reserve(size_t(pixelsAt));
    header.push_back('B');
    header.push_back('M');
    put<quint32>(header, quint32(fileSize));
    put<quint32>(header, 0);
    put<quint32>(header, quint32(pixelsAt));
    put<quint32>(header, quint32(infoSize));
    put<qint32>(header, qint32(width));
    put<qint32>(header, qint32(height));
    put<quint16>(header, 1);
    put<quint16>(header, 24);
    put<quint32>(header, 0);
    put<quint32>(header, quint32(imageSize));
    const auto perMetre = [](qreal dpi) {  // held to the field's range before it is rounded
        // 96 dpi is 3779.53 per metre, stored as 3780. The lower bound of 1 keeps a tiny
        // resolution from becoming 0, which would read as unstated.
        return qint32(std::llround(std::clamp<qreal>(dpi / 0.0254, 1, 1e9)));
    };
    put<qint32>(header, dotsPerInch.isEmpty() ? 0 : perMetre(dotsPerInch.width()));  // 0: unstated
    put<qint32>(header, dotsPerInch.isEmpty() ? 0 : perMetre(dotsPerInch.height()));
    put<quint32>(header, 0);
    put<quint32>(header, 0);
    if (v5) {
        // The 40 bytes so far, these 16, the tag's 4, the 48 zeros and four last fields of 4 add
        // up to the 124 of infoSize.
        header.insert(header.end(), 16, 0);       // no masks: BI_RGB
        put<quint32>(header, 0x4D424544);         // 'MBED': the profile is in the file
        header.insert(header.end(), 36 + 12, 0);  // no endpoints, no gamma
        put<quint32>(header, 4);                  // LCS_GM_IMAGES: perceptual
        put<quint32>(header, quint32(infoSize));  // the profile, from the info header's start
        put<quint32>(header, quint32(iccProfile.size()));
        put<quint32>(header, 0);
        header.insert(header.end(), iccProfile.begin(), iccProfile.end());
        // The size field holds the profile's unpadded length; these zeros make the pixels start at
        // pixelsAt.
        header.resize(size_t(pixelsAt), 0);
    }
    return QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()));
}

void bmpRowBytes(const Rgb* in, int width, uchar* out) {
    for (int x = 0; x < width; ++x) {
        const Rgb p = in[x];
        *out++ = uchar(p);
        *out++ = uchar(p >> 8);
        *out++ = uchar(p >> 16);
    }
    // out needs room for bmpStride(width) bytes: at width 5 this adds 16 - 15 = 1 zero.
    for (qint64 pad = bmpStride(width) - 3 * qint64(width); pad > 0; --pad)
        *out++ = 0;
}

StripShape bmpStripShape(int width) {
    // The stride is taken for at least one pixel, so an empty width still gives 4, not 0.
    return rowStripShape(width, bmpStride(std::max(1, width)), true);
}

std::unique_ptr<StripSink> bmpStripSink(QSize size, QSizeF dotsPerInch,
                                        const QByteArray& iccProfile) {
    RowFormat format;
    format.shape = bmpStripShape(size.width());
    // Captured by value, since the callback leaves this function inside the sink and may outlive
    // what iccProfile refers to.
    format.head = [size, dotsPerInch, iccProfile]() -> std::optional<QByteArray> {
        QByteArray header = bmpHeader(size.width(), size.height(), dotsPerInch, iccProfile);
        if (header.isEmpty()) return std::nullopt;  // the format's sizes are 32-bit
        return header;
    };
    format.rowBytes = bmpRowBytes;
    return rowStripSink(size, std::move(format));
}

bool writeBmp(const Picture& image, FileWriter& out, QSizeF dotsPerInch,
              const QByteArray& iccProfile) {
    if (image.isNull() || image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);
        return false;
    }
    // An Argb32 picture's colours are written, its alpha not.
    return writeThroughSink(image, out, threadsForPixels(qint64(image.width()) * image.height()),
                            [&] { return bmpStripSink(image.size(), dotsPerInch, iccProfile); });
}

WriteOutcome saveNewBmp(const Picture& image, const QString& path) {
    return writeNewFile(path, [&](FileWriter& out) { return writeBmp(image, out); });
}

}  // namespace lumora
