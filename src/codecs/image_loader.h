#pragma once
// The image loader used by the window and by lumora-fx.
//
// Accepts: BMP, JPEG and GIF, decided by the file's content, never by its name (a GIF named
// .jpg loads; a PNG named .bmp is refused). An animated GIF gives its first frame; a JPEG's EXIF
// orientation is applied so that photos stand upright; transparent pixels are laid on white,
// unless the caller keeps the transparency apart (AlphaInput::Kept: LoadedImage::alpha, the
// colours as they are). The picture is always an opaque Rgb32 one. Each format has a decoder
// of its own with hard limits (bmp_decoder.h, jpeg_decoder.h, gif_decoder.h say what each
// refuses).
//
// Files are opened by their names' bytes (system/native_path.h) and read whole, never mapped
// (system/file_read.h), except a large BMP of uncompressed rows, read in bands straight into the
// picture (bmp_decoder.h): only a regular file, at most fileLimit(); a file that shrinks while
// it is read is refused as truncated.
//
// Refuses, with a one-line reason: a missing or unreadable file, a FIFO, device or other file
// that is not a regular one (at once, without waiting on it), another format, a picture of
// more than kMaxPixels pixels (read from the header, before any pixel is decoded), data that
// ends before the picture does, and anything the decoder finds damaged. Nothing decoded ever
// shows memory that the decoder did not write.
#include <QByteArray>
#include <QString>
#include <atomic>

#include "codecs/decoded_picture.h"
#include "system/limits.h"
#include "system/picture.h"

namespace lumora {

class OpenedFile;  // system/file_read.h

// The largest file the loader reads: kMaxFileBytes, or more where the decode limit
// (DecodeLimit) allows more pixels, at 8 bytes a pixel (16-bit RGBA stored raw).
inline qint64 fileLimit() {
    const qint64 pixels = DecodeLimit::pixels();
    return pixels > kMaxFileBytes / 8 ? (pixels > (qint64(1) << 59) ? qint64(1) << 62 : pixels * 8)
                                      : kMaxFileBytes;
}

enum class ImageFormat { Unknown, Bmp, Jpeg, Gif, Png, Webp, Tiff, Heif };

ImageFormat sniffImageFormat(const QByteArray& head);

// Kept: a PNG's, GIF's, WebP's or BMP's transparency comes back in LoadedImage::alpha and the
// colours are not laid on white (for outputs that hold alpha). A picture whose alpha is
// everywhere 255 has none.
enum class AlphaInput { OnWhite, Kept };

// cancel, when given and set from another thread, may stop a long decode early.
LoadedImage loadImage(const QString& path, const std::atomic<bool>* cancel = nullptr);

// The same, and PNG, WebP, TIFF, HEIC and AVIF too (png_decoder.h, webp_decoder.h,
// tiff_decoder.h, heif_decoder.h): lumora-fx's inputs.
LoadedImage loadImageOrPng(const QString& path, AlphaInput alpha = AlphaInput::OnWhite);
// The same from a file already open (its refusal, if it was refused).
LoadedImage loadImageOrPng(const OpenedFile& file, AlphaInput alpha);

// A smaller picture for a preview, at least previewSide pixels on its long side where the
// format can decode small cheaply (a JPEG through its DCT scaling); otherwise the full picture.
// cancel, as for loadImage, lets a caller that decodes off its own thread give up early.
LoadedImage loadPreview(const QString& path, int previewSide,
                        const std::atomic<bool>* cancel = nullptr);

// The same from bytes in memory (for the fuzzing targets and tests).
enum class PngInput { Refused, Accepted };
LoadedImage decodeImage(const uchar* data, qint64 size, int previewSide = 0,
                        const std::atomic<bool>* cancel = nullptr, PngInput png = PngInput::Refused,
                        AlphaInput alpha = AlphaInput::OnWhite);

}  // namespace lumora
