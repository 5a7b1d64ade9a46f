/*
 * Each conversion puts a copy of its source on the heap and wraps that copy's pixels in the other
 * type, with a drop function that deletes the copy when the wrapper releases the pixels.
 */
#include "ui/picture_image.h"

namespace lumora {
namespace {

QImage::Format imageFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::Argb32:
            return QImage::Format_ARGB32;
        case PixelFormat::Alpha8:
            return QImage::Format_Alpha8;
        default:
            // Rgb32 and any format not named above: the fourth byte is not read as alpha.
            return QImage::Format_RGB32;
    }
}

void dropPicture(void* info) {
    delete static_cast<Picture*>(info);
}

void dropImage(void* info) {
    delete static_cast<QImage*>(info);
}

}  // namespace

QImage imageOf(const Picture& picture) {
    if (picture.isNull()) return {};
    // Read-only data: the image copies before it writes, never into the shared picture.
    auto* held = new Picture(picture);
    QImage image(held->constBits(), held->width(), held->height(), held->bytesPerLine(),
                 imageFormat(held->format()), dropPicture, held);
    // A QImage that could not be built never calls its cleanup function, so the copy is deleted
    // here.
    if (image.isNull()) delete held;
    return image;
}

Picture pictureOf(const QImage& image) {
    if (image.isNull()) return {};
    const bool shared =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    auto* held =
        new QImage(shared ? image
                          : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                          : QImage::Format_RGB32));
    // A conversion that runs out of memory gives a null image.
    if (held->isNull()) {
        delete held;
        return {};
    }
    // Asks the held image, since converting may have changed the format: an Alpha8 image comes
    // back as Argb32.
    const PixelFormat format =
        held->format() == QImage::Format_ARGB32 ? PixelFormat::Argb32 : PixelFormat::Rgb32;
    // Read only: the engine copies before it writes, never into the image's pixels.
    return Picture(held->constBits(), held->width(), held->height(), held->bytesPerLine(), format,
                   dropImage, held);
}

}  // namespace lumora
