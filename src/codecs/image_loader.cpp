/*
 * Loads a picture from a path, an open file or memory, choosing the decoder by the first bytes.
 * The loaders by path or open file meet in loadOpened, which offers the file to the BMP file
 * reader first and otherwise reads it whole for decodeImage. That calls the format's decoder and,
 * where the format needs it, turns the picture upright and then splits off its alpha. PNG, WebP,
 * TIFF and HEIF get through only with PngInput::Accepted. A failure comes back as a LoadedImage
 * carrying its reason.
 */
#include "codecs/image_loader.h"

#include "codecs/bmp_decoder.h"
#include "codecs/exif_orientation.h"
#include "codecs/gif_decoder.h"
#include "codecs/heif_child.h"
#include "codecs/heif_decoder.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/png_decoder.h"
#include "codecs/tiff_decoder.h"
#include "codecs/webp_decoder.h"
#include "system/file_read.h"

namespace lumora {

ImageFormat sniffImageFormat(const QByteArray& head) {
    if (head.startsWith("BM")) return ImageFormat::Bmp;
    if (head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 &&
        uchar(head[2]) == 0xFF)
        return ImageFormat::Jpeg;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return ImageFormat::Gif;
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    // RIFF also begins WAV and AVI files, so the form name after the 4-byte length, at offset 8,
    // has to be checked too.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return ImageFormat::Webp;
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    if (looksLikeTiff(bytes, head.size())) return ImageFormat::Tiff;
    if (looksLikeHeif(bytes, head.size())) return ImageFormat::Heif;
    return ImageFormat::Unknown;
}

namespace {
QString notAPicture(PngInput png) {
    return png == PngInput::Accepted
               ? QStringLiteral("not a BMP, JPEG, GIF, PNG, WebP, TIFF, HEIC or AVIF picture")
               : QStringLiteral("not a BMP, JPEG or GIF picture");
}
}  // namespace

namespace {
// Moves the alpha bytes of a decoded picture into loaded.alpha (none when all are 255) and
// makes the picture opaque, as every user of the image expects.
void separateAlpha(LoadedImage& loaded) {
    Picture& image = loaded.image;
    // This pass only looks, and stops at the first pixel below 255, so that an opaque picture
    // needs no second bitmap.
    bool translucent = false;
    for (int y = 0; y < image.height() && !translucent; ++y) {
        const auto* row = reinterpret_cast<const Rgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (alphaOf(row[x]) != 255) {
                translucent = true;
                break;
            }
    }
    if (!translucent) return;
    Picture alpha(image.size(), PixelFormat::Alpha8);
    if (alpha.isNull()) return;  // without memory for it the picture is laid on white
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        uchar* out = alpha.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            out[x] = uchar(alphaOf(row[x]));
            // Must follow the line above, which still needs the old alpha: 0x80FF0000 puts 0x80 in
            // the mask and leaves 0xFFFF0000 in the picture.
            row[x] |= 0xFF000000u;
        }
    }
    loaded.alpha = alpha;
}

// A PNG or WebP whose EXIF gives an orientation is turned upright, as a JPEG is, so that the
// orientation its EXIF is written out with (1) is true. The alpha, still in the pixels' top
// byte here, turns with them.
LoadedImage upright(LoadedImage loaded) {
    if (!loaded.ok() || loaded.exif.isEmpty()) return loaded;
    // exifOrientation reads a JPEG's APP1 data, so the prefix such a segment has is put back; the
    // length 6 is given because the literal holds zero bytes.
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + loaded.exif;
    const int orientation =
        exifOrientation(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
    if (orientation <= 1) return loaded;
    Picture turned = orientUpright(loaded.image, orientation);
    if (turned.isNull()) return refused(outOfMemoryReason());
    loaded.image = std::move(turned);
    // Orientations 5 to 8 swap the axes: a fullSize of 4000 x 3000 becomes 3000 x 4000, and the
    // two resolutions change places with it.
    if (orientation >= 5) {
        loaded.fullSize.transpose();
        loaded.dotsPerInch.transpose();
    }
    return loaded;
}

}  // namespace

LoadedImage decodeImage(const uchar* data, qint64 size, int previewSide,
                        const std::atomic<bool>* cancel, PngInput png, AlphaInput alpha) {
    const bool keep = alpha == AlphaInput::Kept;
    // Without keep the decoders were told to lay the picture on white, so there is no alpha to
    // take out.
    const auto separated = [keep](LoadedImage loaded) {
        if (keep && loaded.ok()) separateAlpha(loaded);
        return loaded;
    };
    // Wraps the caller's bytes without copying them; head is valid only as long as data is.
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                    int(std::min<qint64>(size, 16)));
    switch (sniffImageFormat(head)) {
        case ImageFormat::Bmp:
            return separated(decodeBmp(data, size, keep));
        case ImageFormat::Jpeg:
            // Takes neither wrapper: a JPEG has no alpha, and decodeJpeg applies the orientation
            // itself.
            return decodeJpeg(data, size, previewSide, cancel);
        case ImageFormat::Gif:
            return separated(decodeGif(data, size, keep));
        case ImageFormat::Png:
            // upright has to run first: it turns loaded.image only, so an alpha already split off
            // would stay unturned.
            if (png == PngInput::Accepted) return separated(upright(decodePng(data, size, keep)));
            break;
        case ImageFormat::Webp:
            if (png == PngInput::Accepted) return separated(upright(decodeWebp(data, size, keep)));
            break;
        case ImageFormat::Tiff:
            if (png == PngInput::Accepted) return separated(decodeTiff(data, size, keep));
            break;
        case ImageFormat::Heif:
            // No upright here: libheif has already turned the picture, and its EXIF orientation
            // would turn it a second time.
            if (png == PngInput::Accepted) return separated(decodeHeifApart(data, size, keep));
            break;
        case ImageFormat::Unknown:
            break;
    }
    return refused(notAPicture(png));
}

namespace {

LoadedImage loadOpened(const OpenedFile& opened, int previewSide, const std::atomic<bool>* cancel,
                       PngInput png, AlphaInput alpha) {
    if (!opened.ok()) return refused(opened.error());
    // An empty result means the BMP reader does not take this file, which is then read whole
    // below; a value is final, whether picture or refusal.
    if (opened.size() <= fileLimit())
        if (std::optional<LoadedImage> bmp = decodeBmpFile(opened, cancel)) return *bmp;
    const FileContents file = readWholeFile(opened, fileLimit(), cancel);
    if (!file.ok()) return refused(file.error);
    if (file.size <= 0) return refused(notAPicture(png));
    return decodeImage(file.bytes.data(), file.size, previewSide, cancel, png, alpha);
}

// The defaults are what loadImage and loadPreview rely on to refuse PNG and the other later
// formats; a previewSide of 0 asks for full size.
LoadedImage loadFile(const QString& path, int previewSide, const std::atomic<bool>* cancel,
                     PngInput png = PngInput::Refused, AlphaInput alpha = AlphaInput::OnWhite) {
    return loadOpened(OpenedFile::open(path), previewSide, cancel, png, alpha);
}

}  // namespace

LoadedImage loadImage(const QString& path, const std::atomic<bool>* cancel) {
    return loadFile(path, 0, cancel);
}

LoadedImage loadImageOrPng(const QString& path, AlphaInput alpha) {
    return loadFile(path, 0, nullptr, PngInput::Accepted, alpha);
}

LoadedImage loadImageOrPng(const OpenedFile& file, AlphaInput alpha) {
    return loadOpened(file, 0, nullptr, PngInput::Accepted, alpha);
}

// Only decodeJpeg is handed previewSide. For a JPEG 4000 pixels long, 500 allows 1/8 scale (500
// pixels), while 501 needs 1/4 (1000).
LoadedImage loadPreview(const QString& path, int previewSide, const std::atomic<bool>* cancel) {
    return loadFile(path, previewSide, cancel);
}

}  // namespace lumora
