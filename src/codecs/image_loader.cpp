#include "codecs/image_loader.h"

#include "codecs/bmp_decoder.h"
#include "codecs/gif_decoder.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/png_decoder.h"
#include "system/file_read.h"

namespace lumora {

ImageFormat sniffImageFormat(const QByteArray& head) {
    if (head.startsWith("BM")) return ImageFormat::Bmp;
    if (head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 &&
        uchar(head[2]) == 0xFF)
        return ImageFormat::Jpeg;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return ImageFormat::Gif;
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    return ImageFormat::Unknown;
}

namespace {
QString notAPicture(PngInput png) {
    return png == PngInput::Accepted ? QStringLiteral("not a BMP, JPEG, GIF or PNG picture")
                                     : QStringLiteral("not a BMP, JPEG or GIF picture");
}
}  // namespace

LoadedImage decodeImage(const uchar* data, qint64 size, int previewSide,
                        const std::atomic<bool>* cancel, PngInput png) {
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                    int(std::min<qint64>(size, 16)));
    switch (sniffImageFormat(head)) {
        case ImageFormat::Bmp:
            return decodeBmp(data, size);
        case ImageFormat::Jpeg:
            return decodeJpeg(data, size, previewSide, cancel);
        case ImageFormat::Gif:
            return decodeGif(data, size);
        case ImageFormat::Png:
            if (png == PngInput::Accepted) return decodePng(data, size);
            break;
        case ImageFormat::Unknown:
            break;
    }
    return refused(notAPicture(png));
}

namespace {

LoadedImage loadFile(const QString& path, int previewSide, const std::atomic<bool>* cancel,
                     PngInput png = PngInput::Refused) {
    const FileContents file = readWholeFile(path, kMaxFileBytes, cancel);
    if (!file.ok()) return refused(file.error);
    if (file.size <= 0) return refused(notAPicture(png));
    return decodeImage(file.bytes.data(), file.size, previewSide, cancel, png);
}

}  // namespace

LoadedImage loadImage(const QString& path, const std::atomic<bool>* cancel) {
    return loadFile(path, 0, cancel);
}

LoadedImage loadImageOrPng(const QString& path) {
    return loadFile(path, 0, nullptr, PngInput::Accepted);
}

LoadedImage loadPreview(const QString& path, int previewSide, const std::atomic<bool>* cancel) {
    return loadFile(path, previewSide, cancel);
}

}  // namespace lumora
