#include "codecs/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>

namespace lumora {

bool writeWebp(const Picture& source, int quality, bool lossless, const PictureMetadata& metadata,
               FileWriter& out) {
    const bool alpha = source.format() == PixelFormat::Argb32;
    const Picture& image = source;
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
    picture.use_argb = lossless ? 1 : 0;
    picture.width = image.width();
    picture.height = image.height();
    const int imported =
        alpha ? WebPPictureImportBGRA(&picture, image.constBits(), int(image.bytesPerLine()))
              : WebPPictureImportBGRX(&picture, image.constBits(), int(image.bytesPerLine()));
    if (!imported) {
        out.fail(ENOMEM);
        return false;
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&memory);
        out.fail(ENOMEM);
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

}  // namespace lumora
