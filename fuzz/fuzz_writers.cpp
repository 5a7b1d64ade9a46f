// libFuzzer target for the writers: a small picture made from the input goes out through the
// BMP, PNG and JPEG writers and back in through our decoders, and through the TIFF writer (with
// the input as its EXIF block, as exifForOutput leaves it) back in through Qt's TIFF reader.
// BMP, PNG and TIFF must come back pixel for pixel; JPEG must come back at its size. Nothing
// may fail.
#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>

#include "codecs/bmp_writer.h"
#include "codecs/exif_block.h"
#include "codecs/image_loader.h"
#include "codecs/jpeg_writer.h"
#include "codecs/png_writer.h"
#include "codecs/tiff_writer.h"

using namespace lumora;

namespace {

// What a writer produces, read back from an in-memory file.
template <typename Write>
QByteArray written(const Write& write) {
    const int fd = memfd_create("fuzz-writer", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    FileWriter out(fd);
    if (!write(out) || !out.flush()) std::abort();
    const off_t size = lseek(fd, 0, SEEK_END);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (pread(fd, bytes.data(), size_t(size), 0) != size) std::abort();
    close(fd);
    return bytes;
}

LoadedImage decoded(const QByteArray& bytes) {
    return decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 0, nullptr,
                       PngInput::Accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    const int quality = 1 + data[2] % 100;
    const uint8_t* pixels = data + 3;
    const size_t count = size - 3;
    Picture picture(width, height);
    size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, at += 3)
            picture.setPixel(
                x, y, qRgb(pixels[at % count], pixels[(at + 1) % count], pixels[(at + 2) % count]));
    const LoadedImage bmp =
        decoded(written([&](FileWriter& out) { return writeBmp(picture, out); }));
    if (!bmp.ok() || bmp.image != picture) std::abort();
    const LoadedImage png =
        decoded(written([&](FileWriter& out) { return writePng(picture, {}, out); }));
    if (!png.ok() || png.image != picture) std::abort();
    const LoadedImage jpeg =
        decoded(written([&](FileWriter& out) { return writeJpeg(picture, quality, {}, out); }));
    if (!jpeg.ok() || jpeg.image.size() != picture.size()) std::abort();
    static const bool qtReadsTiff = QImageReader::supportedImageFormats().contains("tiff");
    if (qtReadsTiff) {
        // Whatever the block holds, the camera's entries taken from it leave the file readable.
        // A header whose IFD0 follows it, then the input.
        const QByteArray block =
            (data[3] & 1 ? QByteArray("II*\0\x08\0\0\0", 8) : QByteArray("MM\0*\0\0\0\x08", 8)) +
            QByteArray(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
        const QByteArray exif = exifForOutput(block, picture.size());
        const QByteArray tiff =
            written([&](FileWriter& out) { return writeTiff(picture, out, {.exif = exif}); });
        const QImage back = QImage::fromData(tiff, "tiff").convertToFormat(QImage::Format_RGB32);
        if (back.size() != picture.size()) std::abort();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((back.pixel(x, y) ^ picture.pixel(x, y)) & 0xFFFFFFu) std::abort();
    }
    return 0;
}
