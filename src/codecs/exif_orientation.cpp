#include "codecs/exif_orientation.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "system/picture_memory.h"
#include "system/worker_pool.h"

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

namespace {

// Where the output's pixel (x, y) comes from in the source: column ax x + bx y + cx, row
// ay x + by y + cy, for an output of outW x outH.
struct SourceMap {
    int ax, bx, cx, ay, by, cy;
};

SourceMap sourceMap(int orientation, int outW, int outH) {
    switch (orientation) {
        case 2:  // mirrored left to right
            return {-1, 0, outW - 1, 0, 1, 0};
        case 3:  // turned half round
            return {-1, 0, outW - 1, 0, -1, outH - 1};
        case 4:  // mirrored top to bottom
            return {1, 0, 0, 0, -1, outH - 1};
        case 5:  // transposed
            return {0, 1, 0, 1, 0, 0};
        case 6:  // turned a quarter clockwise
            return {0, 1, 0, -1, 0, outW - 1};
        case 7:  // transversed
            return {0, -1, outH - 1, -1, 0, outW - 1};
        default:  // 8: a quarter anticlockwise
            return {0, -1, outH - 1, 1, 0, 0};
    }
}

// count pixels into out, each step bytes after the last in the source. Eight at a time, the
// loop unrolled: the one comparison a pixel would otherwise cost as much as the copy. The fuzzing
// build's coverage hooks are left out of it: a hook a pixel makes a large photo's turn take
// minutes, and the copy has no branch worth tracing.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void copyRun(Rgb* out, const uchar* in, qsizetype step, int count) {
    for (; count >= 8; count -= 8, out += 8, in += 8 * step) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            out[k] = *reinterpret_cast<const Rgb*>(in + k * step);
    }
    for (; count > 0; --count, ++out, in += step)
        *out = *reinterpret_cast<const Rgb*>(in);
}

}  // namespace

Picture orientUpright(const Picture& image, int orientation) {
    if (orientation <= 1 || orientation > 8 || image.isNull() ||
        image.format() == PixelFormat::Alpha8)
        return image;
    const bool turned = orientation >= 5;
    const int outW = turned ? image.height() : image.width();
    const int outH = turned ? image.width() : image.height();
    Picture out = allocateBitmap(outW, outH);
    if (out.isNull()) return out;
    out.reinterpretAsFormat(image.format());
    const SourceMap m = sourceMap(orientation, outW, outH);
    uchar* outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();
    const uchar* inBits = image.constBits();
    const qsizetype inStride = image.bytesPerLine();
    // The byte offset in the source of output pixel (x, y): offset(0, y) + x step.
    const qsizetype step = qsizetype(m.ax) * 4 + qsizetype(m.ay) * inStride;
    const auto rowStart = [&](int y) {
        return (qsizetype(m.bx) * y + m.cx) * 4 + (qsizetype(m.by) * y + m.cy) * inStride;
    };
    // In tiles of 64 x 64 pixels: a quarter turn reads down the source's columns, and a tile's
    // rows of both pictures stay in the cache where a whole column of a large photo would not.
    constexpr int kTile = 64;
    const int bands = (outH + kTile - 1) / kTile;
    const int threads = threadsForPixels(qint64(outW) * outH);
    parallelTasks(bands, threads, [&](int band) {
        const int top = band * kTile, bottom = std::min(outH, top + kTile);
        for (int left = 0; left < outW; left += kTile) {
            const int right = std::min(outW, left + kTile);
            for (int y = top; y < bottom; ++y)
                copyRun(reinterpret_cast<Rgb*>(outBits + outStride * y) + left,
                        inBits + rowStart(y) + step * left, step, right - left);
        }
    });
    return out;
}

}  // namespace lumora
