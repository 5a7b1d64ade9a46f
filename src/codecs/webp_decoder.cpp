/*
 * Decodes the first frame of a WebP held in memory, with its metadata. The header is checked
 * first, then a demuxer gives the canvas size, the metadata chunks and the frame. A frame that
 * fills the canvas is decoded straight into the result; a smaller one goes through a buffer of the
 * library's and is copied into place. The demuxer and the frame iterator have to be released on
 * each way out, and errno, cleared beforehand, helps tell a lack of memory from damage.
 */
#include "codecs/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cerrno>
#include <cstring>

#include "codecs/exif_block.h"
#include "codecs/lay_on_white.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

// Copies the first chunk of this four-character id (chunks count from 1), so the bytes outlive the
// demuxer; empty when there is none.
QByteArray chunk(WebPDemuxer* demux, const char id[4]) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, id, 1, &it)) return {};
    QByteArray bytes(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
    return bytes;
}

// A frame's pixels as BGRA, into the caller's memory (bits) or the library's (bits null: in
// config.output, freed with WebPFreeDecBuffer); the library's status, which tells a lack of
// memory from damage.
VP8StatusCode decodeBgra(const WebPData& fragment, WebPDecoderConfig& config, uint8_t* bits,
                         size_t bytes, int stride) {
    // This resets the whole config, so the output settings must come after it.
    if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
    config.output.colorspace = MODE_BGRA;
    if (bits) {
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = bits;
        config.output.u.RGBA.stride = stride;
        config.output.u.RGBA.size = bytes;
    }
    return WebPDecode(fragment.bytes, fragment.size, &config);
}

}  // namespace

LoadedImage decodeWebp(const uchar* data, qint64 size, bool keepAlpha) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size_t(size), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return refused(QStringLiteral("truncated: the WebP data ends early"));
    if (status != VP8_STATUS_OK) return refused(QStringLiteral("damaged: not a readable WebP"));
    // Refers to the caller's bytes without copying them, so data must stay valid until the demuxer
    // is deleted.
    WebPData whole{data, size_t(size)};
    errno = 0;
    WebPDemuxer* demux = WebPDemux(&whole);
    // The library says no more than "no": a failed allocation leaves its errno.
    if (!demux && errno == ENOMEM) return refused(outOfMemoryReason());
    if (!demux) return refused(QStringLiteral("damaged: not a readable WebP"));
    // The canvas, not the first frame, sets the result's size: an animation's frame may cover only
    // a part of it.
    const qint64 width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const qint64 height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!fitsLimit(width, height)) {
        WebPDemuxDelete(demux);
        return refused(tooLargeReason(width, height));
    }
    LoadedImage loaded;
    loaded.iccProfile = chunk(demux, "ICCP");
    loaded.exif = chunk(demux, "EXIF");
    // Drops the six-byte prefix that JPEG puts before EXIF, so that the block starts at its TIFF
    // header before exifResolution reads it.
    if (loaded.exif.startsWith(QByteArray("Exif\0\0", 6))) loaded.exif.remove(0, 6);
    loaded.xmp = chunk(demux, "XMP ");
    loaded.dotsPerInch = exifResolution(loaded.exif);  // the container states none
    // The first frame (the only one of a still picture), laid on a transparent canvas.
    WebPIterator frame;
    // Frames count from 1; 0 would ask for the last one.
    if (!WebPDemuxGetFrame(demux, 1, &frame)) {
        WebPDemuxDelete(demux);
        return refused(QStringLiteral("damaged: the WebP holds no picture"));
    }
    Picture image = allocateBitmap(int(width), int(height));
    if (image.isNull()) {
        WebPDemuxReleaseIterator(&frame);
        WebPDemuxDelete(demux);
        return refused(outOfMemoryReason());
    }
    bool ok = true;
    const bool whole_canvas = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == width &&
                              frame.height == height;
    WebPDecoderConfig config;
    VP8StatusCode decoded = VP8_STATUS_OK;
    // Cleared again, so that an ENOMEM left by an earlier call is not blamed on the decoding.
    errno = 0;
    if (whole_canvas) {
        decoded = decodeBgra(frame.fragment, config, image.bits(), size_t(image.sizeInBytes()),
                             int(image.bytesPerLine()));
        ok = decoded == VP8_STATUS_OK;
    } else {
        // Pixels outside the frame are never written by the copy below, so they must start as
        // transparent zeros.
        for (int y = 0; y < image.height(); ++y)
            std::memset(image.scanLine(y), 0, size_t(image.width()) * 4);
        decoded = decodeBgra(frame.fragment, config, nullptr, 0, 0);
        const int w = config.output.width, h = config.output.height;
        const uint8_t* part = config.output.u.RGBA.rgba;
        const int partStride = config.output.u.RGBA.stride;
        // The frame must lie inside the canvas before anything is copied: on a canvas 100 wide, an
        // x offset of 40 allows a width of 60 but not 61.
        ok = decoded == VP8_STATUS_OK && part && frame.x_offset + w <= width &&
             frame.y_offset + h <= height;
        for (int y = 0; ok && y < h; ++y)
            std::memcpy(image.scanLine(frame.y_offset + y) + 4 * frame.x_offset,
                        part + size_t(partStride) * size_t(y), size_t(w) * 4);
        // Depends on the decoder's status and not on ok, so the buffer is freed even when the
        // frame did not fit the canvas.
        if (decoded == VP8_STATUS_OK) WebPFreeDecBuffer(&config.output);
    }
    // Read before the iterator is released; it only chooses between the two messages for a failed
    // decode.
    const bool truncated = frame.complete == 0;
    WebPDemuxReleaseIterator(&frame);
    WebPDemuxDelete(demux);
    // Some of the library's paths report a failed allocation as damage; its errno says so.
    if (decoded == VP8_STATUS_OUT_OF_MEMORY || (!ok && errno == ENOMEM))
        return refused(outOfMemoryReason());
    if (!ok)
        return refused(truncated ? QStringLiteral("truncated: the WebP data ends early")
                                 : QStringLiteral("damaged: the WebP data does not decode"));
    if (!keepAlpha) layOnWhite(image);
    loaded.image = image;
    loaded.fullSize = image.size();
    return loaded;
}

}  // namespace lumora
