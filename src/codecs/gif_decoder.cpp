#include "codecs/gif_decoder.h"

#include "system/picture_memory.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumora {
namespace {

struct Source {
    const uchar* data;
    qint64 size;
    qint64 at = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    auto* source = static_cast<Source*>(gif->UserData);
    const qint64 n = std::clamp<qint64>(source->size - source->at, 0, std::max(0, wanted));
    std::memcpy(into, source->data + source->at, size_t(n));
    source->at += n;
    return int(n);
}

class Gif {
  public:
    explicit Gif(Source& source) {
        int error = 0;
        gif_ = DGifOpen(&source, readFromMemory, &error);
    }
    ~Gif() {
        int error = 0;
        if (gif_) DGifCloseFile(gif_, &error);
    }
    Gif(const Gif&) = delete;
    Gif& operator=(const Gif&) = delete;
    GifFileType* operator->() const { return gif_; }
    GifFileType* get() const { return gif_; }

  private:
    GifFileType* gif_ = nullptr;
};

QString lzwProblem(const GifFileType* gif) {
    return gif->Error == D_GIF_ERR_READ_FAILED
               ? QStringLiteral("truncated: the GIF data ends early")
               : QStringLiteral("damaged: %1").arg(QString::fromLatin1(GifErrorString(gif->Error)));
}

}  // namespace

LoadedImage decodeGif(const uchar* data, qint64 size, bool keepAlpha) {
    Source source{data, size};
    Gif gif(source);
    if (!gif.get()) return refused(QStringLiteral("damaged: not a readable GIF"));
    const qint64 screenW = gif->SWidth, screenH = gif->SHeight;
    if ((screenW || screenH) && !fitsLimit(screenW, screenH))
        return refused(tooLargeReason(screenW, screenH));
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return refused(lzwProblem(gif.get()));
        if (record == TERMINATE_RECORD_TYPE)
            return refused(QStringLiteral("damaged: the GIF holds no picture"));
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK)
                return refused(lzwProblem(gif.get()));
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK)
                    return refused(lzwProblem(gif.get()));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) != GIF_OK) return refused(lzwProblem(gif.get()));
        const GifImageDesc& frame = gif->Image;
        const qint64 left = frame.Left, top = frame.Top;
        const qint64 width = frame.Width, height = frame.Height;
        if (width <= 0 || height <= 0)
            return refused(QStringLiteral("damaged: the picture has no pixels"));
        const qint64 canvasW = std::max(screenW, left + width);
        const qint64 canvasH = std::max(screenH, top + height);
        if (!fitsLimit(width, height) || !fitsLimit(canvasW, canvasH))
            return refused(tooLargeReason(canvasW, canvasH));
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0 || !map->Colors)
            return refused(QStringLiteral("damaged: no colour table"));
        std::vector<QRgb> colours(256, qRgb(0, 0, 0));
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
            colours[size_t(i)] =
                qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
        QImage image = allocateBitmap(int(canvasW), int(canvasH));
        if (image.isNull()) return refused(QStringLiteral("too large: out of memory"));
        if (keepAlpha)  // QImage::fill would make an RGB32 picture's alpha byte 255
            for (int y = 0; y < image.height(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width(),
                            qRgba(255, 255, 255, 0));
        else
            image.fill(qRgb(255, 255, 255));
        std::vector<GifPixelType> line(static_cast<size_t>(width));
        // Interlaced frames store rows in four passes.
        std::vector<int> order;
        order.reserve(size_t(height));
        if (frame.Interlace) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (qint64 y = start; y < height; y += step)
                    order.push_back(int(y));
        } else {
            for (qint64 y = 0; y < height; ++y)
                order.push_back(int(y));
        }
        for (const int y : order) {
            if (DGifGetLine(gif.get(), line.data(), int(width)) != GIF_OK)
                return refused(lzwProblem(gif.get()));
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(top + y))) + left;
            for (qint64 x = 0; x < width; ++x) {
                const int index = line[size_t(x)];
                if (index == transparent) continue;
                out[x] = colours[size_t(index)];
            }
        }
        return {image, {}, image.size(), {}};
    }
}

}  // namespace lumora
