#pragma once
// The engine's pictures and the toolkit's images, copied pixel for pixel each way: for tests
// that read back through the toolkit's own readers or build inputs with its painter.
#include <QImage>
#include <cstring>

#include "system/picture.h"

namespace lumora::testing {

inline QImage toImage(const Picture& picture) {
    if (picture.isNull()) return {};
    const QImage::Format format = picture.format() == PixelFormat::Argb32   ? QImage::Format_ARGB32
                                  : picture.format() == PixelFormat::Alpha8 ? QImage::Format_Alpha8
                                                                            : QImage::Format_RGB32;
    QImage image(picture.width(), picture.height(), format);
    const size_t rowBytes = size_t(picture.width()) * size_t(bytesPerPixel(picture.format()));
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(image.scanLine(y), picture.constScanLine(y), rowBytes);
    return image;
}

// RGB32 and ARGB32 as they are; another format converted first (ARGB32 where it has alpha).
inline Picture toPicture(const QImage& source) {
    if (source.isNull()) return {};
    const bool direct =
        source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32;
    const QImage image =
        direct ? source
               : source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                 : QImage::Format_RGB32);
    Picture picture(
        image.width(), image.height(),
        image.format() == QImage::Format_ARGB32 ? PixelFormat::Argb32 : PixelFormat::Rgb32);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
    return picture;
}

}  // namespace lumora::testing
