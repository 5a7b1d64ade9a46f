#pragma once
// What a decoder gives back, and the limits every decoder holds to.
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <climits>

#include "codecs/picture_metadata.h"
#include "system/limits.h"
#include "system/picture.h"

namespace lumora {

// The most pixels a decode on this thread may allocate a picture for, for the scope of one
// object: lumora-fx allows what its memory budget holds, having refused from the header what it
// cannot hold. Without one, kMaxPixels.
class DecodeLimit {
  public:
    DecodeLimit(qint64 pixels, const char* holder) : previous_(current_), previousHolder_(holder_) {
        current_ = pixels;
        holder_ = holder;
    }
    ~DecodeLimit() {
        current_ = previous_;
        holder_ = previousHolder_;
    }
    DecodeLimit(const DecodeLimit&) = delete;
    DecodeLimit& operator=(const DecodeLimit&) = delete;
    static qint64 pixels() { return current_; }
    static const char* holder() { return holder_; }  // what sets it, for messages

  private:
    qint64 previous_;
    const char* previousHolder_;
    inline static thread_local qint64 current_ = kMaxPixels;
    inline static thread_local const char* holder_ = "the window";
};

struct LoadedImage {
    Picture image;   // Rgb32 and opaque, null on failure
    QString error;   // why, on failure, e.g. "truncated: the pixel data ends early"
    QSize fullSize;  // the whole picture's size, upright, even when image is a smaller preview
    QByteArray iccProfile;             // the colour profile the file carries, if any
    QByteArray exif{};                 // the EXIF block (a TIFF structure) the file carries, if any
    QByteArray xmp{};                  // the XMP packet (JPEG, PNG, WebP)
    QList<QByteArray> xmpExtension{};  // a JPEG's extended XMP (picture_metadata.h)
    QByteArray iptc{};                 // Photoshop's image resources, IPTC among them (JPEG)
    // The resolution the file states, else its EXIF's; empty when neither states one.
    QSizeF dotsPerInch{};
    // The transparency, as Alpha8, when the caller asked to keep it (AlphaInput::Kept) and the
    // picture has some (PNG, GIF, BMP, WebP, TIFF, HEIC, AVIF); image then holds the colours as
    // they are, not laid on white, and stays opaque.
    Picture alpha{};
    bool ok() const { return !image.isNull(); }
    PictureMetadata metadata() const {
        return {iccProfile, exif, xmp, xmpExtension, iptc, dotsPerInch};
    }
};

inline LoadedImage refused(const QString& why) {
    LoadedImage loaded;
    loaded.error = why;
    return loaded;
}

inline QString tooLargeReason(qint64 width, qint64 height) {
    return QStringLiteral("too large: %1 x %2 pixels, more than the %3 megapixels %4 holds")
        .arg(width)
        .arg(height)
        .arg(DecodeLimit::pixels() / 1'000'000)
        .arg(QLatin1String(DecodeLimit::holder()));
}

// A picture of width x height pixels may be decoded: both positive, a row's bytes within what a
// picture's line can hold, and at most DecodeLimit::pixels().
inline bool fitsLimit(qint64 width, qint64 height) {
    const qint64 limit = DecodeLimit::pixels();
    return width > 0 && height > 0 && width <= INT_MAX / 4 && height <= INT_MAX && width <= limit &&
           height <= limit && width * height <= limit;
}

}  // namespace lumora
