#include "codecs/webp_writer.h"
#include "system/limits.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace lumora {
namespace {

constexpr int kConvertRows = 64;  // rows turned into YUV at a time (even: whole pairs)

bool anyTranslucent(const Picture& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const Rgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(row[x]) != 255) return true;
    }
    return false;
}

// Hands back to the kernel the pages wholly inside [from, to), whose contents are not needed.
void releasePages(uchar* from, uchar* to) {
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(from) + page - 1) & ~(page - 1);
    const std::uintptr_t last = std::uintptr_t(to) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The encoder's YUV 4:2:0 (and alpha) planes laid out in the picture's own memory: each row's
// Y samples, its alpha, then U (rows of even number) or V (odd), `stride` bytes a row, so that
// the planes take 1.5 bytes a pixel (2.5 with alpha) from the start of the memory.
struct PlaneLayout {
    int width = 0;
    int uvWidth = 0;
    int chroma = 0;  // where U or V starts in a row
    int stride = 0;
};

PlaneLayout planeLayout(int width, bool alpha) {
    PlaneLayout layout;
    layout.width = width;
    layout.uvWidth = (width + 1) / 2;
    layout.chroma = alpha ? 2 * width : width;
    layout.stride = layout.chroma + layout.uvWidth;
    return layout;
}

// Whether the planes fit in the picture's memory: a picture of an odd height has its last V
// row one row further on, past the planes' rows (one row of a few pixels would not hold it).
bool planesFit(const Picture& image, const PlaneLayout& layout) {
    const qint64 rows = image.height() + (image.height() & 1);
    return rows * layout.stride <= qint64(image.height()) * image.bytesPerLine();
}

// Turns the picture's rows into the planes in the same memory, kConvertRows rows at a time
// through libwebp's own import (so the samples are exactly those it makes from the whole
// picture: it converts each pair of rows on its own). A band's planes take no more room than
// its rows, and are written once the band is read, so no unread row is overwritten; the pages
// read and not written are handed back as it goes, so the memory falls to the planes' size.
// The picture's pixels are gone after; its memory must outlive the encoding.
bool convertInPlace(Picture& image, bool alpha, WebPPicture& picture) {
    uchar* bits = image.bits();
    const int width = image.width(), height = image.height();
    const qsizetype rowBytes = image.bytesPerLine();
    const PlaneLayout layout = planeLayout(width, alpha);
    picture.use_argb = 0;
    picture.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
    picture.y = bits;
    picture.y_stride = layout.stride;
    picture.u = bits + layout.chroma;
    picture.v = bits + layout.stride + layout.chroma;
    picture.uv_stride = 2 * layout.stride;
    picture.a = alpha ? bits + width : nullptr;
    picture.a_stride = alpha ? layout.stride : 0;
    for (int first = 0; first < height; first += kConvertRows) {
        const int rows = std::min(kConvertRows, height - first);
        WebPPicture part;
        if (!WebPPictureInit(&part)) return false;
        part.use_argb = 0;
        part.width = width;
        part.height = rows;
        const uchar* band = bits + rowBytes * first;
        const int imported = alpha ? WebPPictureImportBGRA(&part, band, int(rowBytes))
                                   : WebPPictureImportBGRX(&part, band, int(rowBytes));
        if (!imported) return false;
        for (int i = 0; i < rows; ++i) {
            uchar* row = bits + qsizetype(layout.stride) * (first + i);
            std::memcpy(row, part.y + qsizetype(part.y_stride) * i, size_t(width));
            if (alpha) {
                // A band whose pixels are all opaque has no alpha plane of its own.
                if (part.a)
                    std::memcpy(row + width, part.a + qsizetype(part.a_stride) * i, size_t(width));
                else
                    std::memset(row + width, 0xFF, size_t(width));
            }
            if (i % 2 == 0) {
                const qsizetype at = qsizetype(part.uv_stride) * (i / 2);
                std::memcpy(row + layout.chroma, part.u + at, size_t(layout.uvWidth));
                std::memcpy(row + layout.stride + layout.chroma, part.v + at,
                            size_t(layout.uvWidth));
            }
        }
        WebPPictureFree(&part);
        const int done = first + rows;
        releasePages(bits + qsizetype(layout.stride) * (done + (done & 1)), bits + rowBytes * done);
    }
    return true;
}

// libwebp's encode into memory; its low-memory mode guesses the size of the prediction modes'
// partition (at most 512 KB) from a first pass and may miss on noisy pictures of 20 megapixels and
// more, where the usual mode, which counts it, cuts the modes' detail until they fit: the same cut
// is then asked for (partition_limit), a little more each time, as the usual mode would make it.
bool encodeInto(WebPConfig& config, WebPPicture& picture, WebPMemoryWriter& memory) {
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    bool encoded = WebPEncode(&config, &picture) != 0;
    for (const int limit : {25, 50, 100}) {
        if (encoded || picture.error_code != VP8_ENC_ERROR_PARTITION0_OVERFLOW) break;
        WebPMemoryWriterClear(&memory);
        config.partition_limit = limit;
        encoded = WebPEncode(&config, &picture) != 0;
    }
    return encoded;
}

bool encode(const Picture* kept, Picture* consumed, int quality, bool lossless,
            const PictureMetadata& metadata, FileWriter& out, WebpMemory memoryMode) {
    const Picture& image = kept ? *kept : *consumed;
    const bool alpha = image.format() == PixelFormat::Argb32;
    if (image.isNull() || image.format() == PixelFormat::Alpha8 || image.width() > kMaxWebpSide ||
        image.height() > kMaxWebpSide) {
        out.fail(EOVERFLOW);
        return false;
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        out.fail(EINVAL);
        return false;
    }
    config.quality = float(std::clamp(quality, 1, 100));
    config.lossless = lossless ? 1 : 0;
    config.thread_level = 1;
    config.exact = alpha ? 1 : 0;  // transparent pixels keep their colours, as PNG keeps them
    config.low_memory = memoryMode == WebpMemory::Low && !lossless ? 1 : 0;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = image.width();
    picture.height = image.height();
    // Lossy from a picture of its own: YUV in the picture's memory, so that no second picture's
    // worth is held (libwebp's import would make 1.5 bytes a pixel more, or 2.5 with alpha).
    Picture holder;
    bool imported = false;
    if (!lossless && consumed && consumed->isDetached() &&
        planesFit(*consumed, planeLayout(consumed->width(), alpha))) {
        holder = std::move(*consumed);
        const bool translucent = alpha && anyTranslucent(holder);
        imported = convertInPlace(holder, translucent, picture);
    } else {
        imported =
            alpha ? WebPPictureImportBGRA(&picture, image.constBits(), int(image.bytesPerLine()))
                  : WebPPictureImportBGRX(&picture, image.constBits(), int(image.bytesPerLine()));
    }
    if (!imported) {
        out.fail(ENOMEM);
        return false;
    }
    WebPMemoryWriter memory;
    const bool encoded = encodeInto(config, picture, memory);
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);  // (not the planes in the picture's memory: they are not its own)
    holder = Picture();
    if (!encoded) {
        WebPMemoryWriterClear(&memory);
        out.fail(error == VP8_ENC_ERROR_PARTITION0_OVERFLOW ? EOVERFLOW : ENOMEM);
        return false;
    }
    bool ok = true;
    if (metadata.iccProfile.isEmpty() && metadata.exif.isEmpty() && metadata.xmp.isEmpty()) {
        ok = out.write(memory.mem, memory.size);
    } else {
        WebPData plain{memory.mem, memory.size};
        WebPMux* mux = WebPMuxCreate(&plain, 0);
        WebPData assembled{nullptr, 0};
        const auto set = [mux](const char id[4], const QByteArray& bytes) {
            if (bytes.isEmpty()) return true;
            const WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()),
                                size_t(bytes.size())};
            return WebPMuxSetChunk(mux, id, &data, 1) == WEBP_MUX_OK;
        };
        ok = mux && set("ICCP", metadata.iccProfile) && set("EXIF", metadata.exif) &&
             set("XMP ", metadata.xmp) && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        if (ok)
            ok = out.write(assembled.bytes, assembled.size);
        else
            out.fail(ENOMEM);
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
    }
    WebPMemoryWriterClear(&memory);
    return ok;
}

}  // namespace

bool writeWebp(const Picture& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out, WebpMemory memory) {
    return encode(&image, nullptr, quality, lossless, metadata, out, memory);
}

bool writeWebp(Picture&& image, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out, WebpMemory memory) {
    Picture taken = std::move(image);
    return encode(nullptr, &taken, quality, lossless, metadata, out, memory);
}

}  // namespace lumora
