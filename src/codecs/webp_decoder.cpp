#include "codecs/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "codecs/exif_block.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

QByteArray chunk(WebPDemuxer* demux, const char id[4]) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, id, 1, &it)) return {};
    QByteArray bytes(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
    return bytes;
}

void layOnWhite(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* p = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(p[x]);
            const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            p[x] = qRgb(over(qRed(p[x])), over(qGreen(p[x])), over(qBlue(p[x])));
        }
    }
}

}  // namespace

LoadedImage decodeWebp(const uchar* data, qint64 size, bool keepAlpha) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size_t(size), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return refused(QStringLiteral("truncated: the WebP data ends early"));
    if (status != VP8_STATUS_OK) return refused(QStringLiteral("damaged: not a readable WebP"));
    WebPData whole{data, size_t(size)};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (!demux) return refused(QStringLiteral("damaged: not a readable WebP"));
    const qint64 width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const qint64 height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!fitsLimit(width, height)) {
        WebPDemuxDelete(demux);
        return refused(tooLargeReason(width, height));
    }
    LoadedImage loaded;
    loaded.iccProfile = chunk(demux, "ICCP");
    loaded.exif = chunk(demux, "EXIF");
    if (loaded.exif.startsWith(QByteArray("Exif\0\0", 6))) loaded.exif.remove(0, 6);
    loaded.xmp = chunk(demux, "XMP ");
    loaded.dotsPerInch = exifResolution(loaded.exif);  // the container states none
    // The first frame (the only one of a still picture), laid on a transparent canvas.
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) {
        WebPDemuxDelete(demux);
        return refused(QStringLiteral("damaged: the WebP holds no picture"));
    }
    QImage image = allocateBitmap(int(width), int(height));
    if (image.isNull()) {
        WebPDemuxReleaseIterator(&frame);
        WebPDemuxDelete(demux);
        return refused(outOfMemoryReason());
    }
    bool ok = true;
    const bool whole_canvas = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == width &&
                              frame.height == height;
    if (whole_canvas) {
        ok = WebPDecodeBGRAInto(frame.fragment.bytes, frame.fragment.size, image.bits(),
                                size_t(image.sizeInBytes()), int(image.bytesPerLine())) != nullptr;
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memset(image.scanLine(y), 0, size_t(image.width()) * 4);
        int w = 0, h = 0;
        uint8_t* part = WebPDecodeBGRA(frame.fragment.bytes, frame.fragment.size, &w, &h);
        ok = part && frame.x_offset + w <= width && frame.y_offset + h <= height;
        for (int y = 0; ok && y < h; ++y)
            std::memcpy(image.scanLine(frame.y_offset + y) + 4 * frame.x_offset,
                        part + size_t(4) * size_t(w) * size_t(y), size_t(w) * 4);
        WebPFree(part);
    }
    const bool truncated = frame.complete == 0;
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
    if (!ok)
        return refused(truncated ? QStringLiteral("truncated: the WebP data ends early")
                                 : QStringLiteral("damaged: the WebP data does not decode"));
    if (!keepAlpha) layOnWhite(image);
    loaded.image = image;
    loaded.fullSize = image.size();
    return loaded;
}

}  // namespace lumora
