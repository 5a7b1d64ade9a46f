#pragma once
// A picture's pixels handed out a strip of rows at a time, for work that never holds the whole
// picture (lumora-fx's streaming). Only pictures that need nothing of the whole are offered
// this way: a JPEG that stands upright as stored and is not converted from CMYK or through a
// grey profile, a BMP of uncompressed rows without an alpha channel that holds them all, and a
// TIFF whose samples are read as they are, without an alpha, upright (tiff_decoder.h).
// The pixels are exactly those of the whole-picture decode (image_loader.h), and so is what
// the file is refused for: a source meets a damaged or truncated file at the latest in its last
// strip or in finish().
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codecs/image_loader.h"
#include "codecs/picture_metadata.h"
#include "system/picture.h"

namespace lumora {

class OpenedFile;

class StripSource {
  public:
    virtual ~StripSource() = default;
    QSize size() const { return size_; }
    // Rows may be read in any order and from several threads at once (a file read by
    // position); otherwise one thread reads them from the top down.
    virtual bool anyOrder() const = 0;
    // Readies the rows, once, before the first read (a progressive JPEG's scans are all decoded
    // here, into the library's coefficients); false when the file is refused, error() says why.
    virtual bool begin() { return true; }
    // Rows [firstRow, firstRow + strip.height()) into strip (Rgb32, the picture's width);
    // false when they cannot be had, error() then says why.
    virtual bool read(Picture& strip, int firstRow) = 0;
    // After the last rows: whether the file ended as it should.
    virtual bool finish() = 0;
    QString error() const {
        std::lock_guard lock(errorMutex_);
        return error_;
    }
    // After a failure: not the file's fault, but a shortcut's (a JPEG's restart intervals that
    // did not decode cleanly on their own); the picture is to be decoded whole, which judges it.
    virtual bool wantsWholeDecode() const { return false; }
    // The file has an alpha channel or a transparent colour: its strips are laid on white,
    // which only outputs without alpha may take (the whole decode keeps it for the others).
    virtual bool hasAlpha() const { return false; }

    PictureMetadata metadata;  // as the whole-picture decode gives it

  protected:
    // The first failure's reason is kept (reads in any order may fail on several threads).
    void setError(const QString& why) {
        std::lock_guard lock(errorMutex_);
        if (error_.isEmpty()) error_ = why;
    }
    // Every row of file read: true when the file is as it was when opened, else false with the
    // refusal as the error (the finish() of a source that reads its file by position).
    bool unchangedSinceOpened(const OpenedFile& file);
    QSize size_;

  private:
    mutable std::mutex errorMutex_;
    QString error_;
};

// The file as strips, when it is one of the pictures above; nullptr otherwise (for any other
// picture, and for a file that cannot be read: the whole-picture decode then says why).
std::unique_ptr<StripSource> openStripSource(const QString& path);
// The same from a file already open whose format its header gave (pictureHeader). A source
// that reads its file by position (BMP, PNG, TIFF) may take it (file.fd() is -1 then, whether
// or not a source was made); a JPEG is read whole, its file left open.
std::unique_ptr<StripSource> openStripSource(OpenedFile& file, ImageFormat format);

}  // namespace lumora
