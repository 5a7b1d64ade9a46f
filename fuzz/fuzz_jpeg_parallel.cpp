// libFuzzer target for the parallel JPEG decode: any bytes that the strips take (a baseline
// scan cut into rows, or restart intervals) must decode to exactly the pixels of libjpeg-turbo
// decoding the file in one piece, at full size and at the thumbnail's scales; a file the one-piece
// decode cannot read must not be taken. The scan is cut into parts of a few hundred bytes, 2 to 16
// of them, so that small files meet the code that brings the parts into step.
#include <cstdint>
#include <cstdlib>

#include "codecs/jpeg_errors.h"
#include "codecs/jpeg_parallel_decoder.h"
#include "codecs/jpeg_scan_rows.h"
#include "system/picture.h"
#include "system/worker_pool.h"

using namespace lumora;

namespace {

bool decompressInto(jpeg_decompress_struct* cinfo, JpegErrors* errors, const uint8_t* data,
                    size_t size, int scaleDenom, Picture* image) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_EXT_BGRA;
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(scaleDenom);
    jpeg_start_decompress(cinfo);
    *image = Picture(int(cinfo->output_width), int(cinfo->output_height), PixelFormat::Rgb32);
    if (image->isNull()) return false;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image->scanLine(int(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    return true;
}

// The one-piece decode, warnings allowed as the loader allows them.
Picture wholeDecode(const uint8_t* data, size_t size, int scaleDenom) {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    cinfo.err = jpegErrorsFor(errors);
    Picture image;
    if (!decompressInto(&cinfo, &errors, data, size, scaleDenom, &image)) image = Picture();
    jpeg_destroy_decompress(&cinfo);
    return image;
}

}  // namespace

// Three threads of the machine's, whatever the parts: a campaign runs beside others.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setThreadCount(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setScanPartBytes(64 + size % 509);
    const int threads = 2 + int(size % 15);
    const int scaleDenom = 1 << (size / 16 % 4);
    const std::unique_ptr<JpegRestartStrips> strips =
        JpegRestartStrips::open(data, qint64(size), threads);
    if (!strips) return 0;
    const QSize picture = strips->size();
    if (qint64(picture.width()) * picture.height() > (16 << 20)) return 0;
    Picture parallel(strips->scaledSize(scaleDenom), PixelFormat::Rgb32);
    if (parallel.isNull() ||
        !decodeJpegInStrips(data, qint64(size), parallel, nullptr, threads, scaleDenom))
        return 0;
    const Picture whole = wholeDecode(data, size, scaleDenom);
    if (whole.isNull() || whole != parallel) std::abort();
    return 0;
}
