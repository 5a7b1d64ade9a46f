// libFuzzer target for one of the image decoders, chosen at build time (LUMORA_FUZZ_FORMAT):
// any bytes must decode or be refused, never crash, hang or read outside the input, and a
// decoded picture of up to 16 megapixels must come out the same a second time (larger ones are
// decoded once, so that the time limit is one decode's).
#include <cstdint>
#include <cstdlib>

#include "codecs/bmp_decoder.h"
#include "codecs/gif_decoder.h"
#include "codecs/heif_decoder.h"
#include "codecs/image_loader.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/png_decoder.h"
#include "codecs/tiff_decoder.h"
#include "codecs/webp_decoder.h"

using namespace lumora;

namespace {
LoadedImage decode(const uint8_t* data, size_t size) {
    const auto n = static_cast<qint64>(size);
#if LUMORA_FUZZ_FORMAT == 1
    return decodeBmp(data, n);
#elif LUMORA_FUZZ_FORMAT == 2
    return decodeJpeg(data, n, (size & 1) ? 160 : 0);
#elif LUMORA_FUZZ_FORMAT == 3
    return decodeGif(data, n);
#elif LUMORA_FUZZ_FORMAT == 4
    return decodePng(data, n);
#elif LUMORA_FUZZ_FORMAT == 5
    return decodeWebp(data, n, (size & 1) != 0);
#elif LUMORA_FUZZ_FORMAT == 6
    return decodeTiff(data, n, (size & 1) != 0);
#elif LUMORA_FUZZ_FORMAT == 7
    return decodeHeif(data, n, (size & 1) != 0);
#else
    return decodeImage(data, n, 0, nullptr, PngInput::Accepted);
#endif
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const LoadedImage first = decode(data, size);
    if (first.ok() != first.error.isEmpty()) std::abort();
    if (first.ok()) {
        if (first.image.format() != PixelFormat::Rgb32) std::abort();
        if (qint64(first.image.width()) * first.image.height() > 16'000'000) return 0;
        const LoadedImage second = decode(data, size);
        if (!(second.image == first.image)) std::abort();
    }
    return 0;
}
