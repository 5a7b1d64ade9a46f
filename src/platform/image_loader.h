#pragma once
// The image loader used by the window and by lumora-fx.
//
// Accepts: BMP, JPEG and GIF, decided by the file's content, never by its name (a GIF named
// .jpg loads; a PNG named .bmp is refused). An animated GIF gives its first frame; a JPEG's EXIF
// orientation is applied so that photos stand upright; transparent pixels are laid on white.
// The result is always an opaque QImage::Format_RGB32 picture.
//
// Refuses, with a one-line reason: a missing or unreadable file, another format, a picture of
// more than kMaxPixels pixels (read from the header, before any pixel is decoded), a BMP whose
// pixel data is cut short (the system's BMP reader would report success and leave the missing
// rows holding whatever the heap held), and anything the decoder reports as damaged.
#include <QImage>
#include <QString>

namespace lumora {

inline constexpr qint64 kMaxPixels = 100'000'000;  // 100 megapixels: 400 MB as RGB32

struct LoadedImage {
    QImage image;   // null on failure
    QString error;  // why, on failure, e.g. "truncated: the pixel data ends early"
    bool ok() const { return !image.isNull(); }
};

enum class ImageFormat { Unknown, Bmp, Jpeg, Gif };

// The format that the first bytes of a file announce.
ImageFormat sniffImageFormat(const QByteArray& head);

LoadedImage loadImage(const QString& path);

}  // namespace lumora
