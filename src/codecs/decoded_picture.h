#pragma once
// What a decoder gives back, and the limits every decoder holds to.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

namespace lumora {

inline constexpr qint64 kMaxPixels = 100'000'000;  // 100 megapixels: 400 MB as RGB32

struct LoadedImage {
    QImage image;    // RGB32, null on failure
    QString error;   // why, on failure, e.g. "truncated: the pixel data ends early"
    QSize fullSize;  // the whole picture's size, upright, even when image is a smaller preview
    QByteArray iccProfile;  // the colour profile the file carries, if any (JPEG, PNG)
    QByteArray exif{};      // the EXIF block (a TIFF structure) the file carries (JPEG, PNG)
    QSizeF dotsPerInch{};   // the resolution the file states; empty when it states none
    // The transparency, as Format_Alpha8, when the caller asked to keep it and the picture has
    // some (PNG, GIF); image then holds the colours as they are, not laid on white.
    QImage alpha{};
    bool ok() const { return !image.isNull(); }
};

inline LoadedImage refused(const QString& why) {
    LoadedImage loaded;
    loaded.error = why;
    return loaded;
}

inline QString tooLargeReason(qint64 width, qint64 height) {
    return QStringLiteral("too large: %1 x %2 pixels, more than %3 megapixels")
        .arg(width)
        .arg(height)
        .arg(kMaxPixels / 1'000'000);
}

// A picture of width x height pixels may be decoded: both positive and at most kMaxPixels.
inline bool fitsLimit(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
           width * height <= kMaxPixels;
}

}  // namespace lumora
