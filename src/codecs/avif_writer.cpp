/*
 * Encodes a picture to AVIF with libheif, calling the library through the table that heifLibrary
 * hands out. writeAvif refuses unsuitable pictures first, then gets a context and an AV1 encoder,
 * copies the pixels into a libheif image, encodes it and attaches the metadata. The finished file
 * goes out last, through a callback into the FileWriter, so a failed encode writes no bytes. Small
 * deleters tie each libheif object to a unique_ptr, which frees it on every return path.
 */
#include "codecs/avif_writer.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "codecs/heif_library.h"
#include "system/limits.h"

namespace lumora {
namespace {

// Each holds the library that made what it frees.
struct ContextFree {
    const HeifLibrary* heif;
    void operator()(heif_context* context) const { heif->heif_context_free(context); }
};
struct ImageRelease {
    const HeifLibrary* heif;
    void operator()(heif_image* image) const { heif->heif_image_release(image); }
};
struct EncoderRelease {
    const HeifLibrary* heif;
    void operator()(heif_encoder* encoder) const { heif->heif_encoder_release(encoder); }
};
struct OptionsFree {
    const HeifLibrary* heif;
    void operator()(heif_encoding_options* options) const {
        heif->heif_encoding_options_free(options);
    }
};

// Called by heif_context_write, with the FileWriter as its user pointer. A refused write becomes a
// libheif error, which makes heif_context_write fail and writeAvif return false.
heif_error writeBytes(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<FileWriter*>(user);
    if (out->write(data, size)) return {heif_error_Ok, heif_suberror_Unspecified, ""};
    return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot write"};
}

// The picture's rows as interleaved R, G, B (and A) bytes in a new libheif picture.
heif_image* interleaved(const HeifLibrary& heif, const Picture& image, bool alpha) {
    heif_image* picture = nullptr;
    if (heif.heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                               &picture)
            .code != heif_error_Ok)
        return nullptr;
    if (heif.heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(),
                                  8)
            .code != heif_error_Ok) {
        // No unique_ptr owns the image until it is returned, so this path has to release it by
        // hand.
        heif.heif_image_release(picture);
        return nullptr;
    }
    int stride = 0;
    uint8_t* plane = heif.heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const Rgb*>(image.constScanLine(y));
        // The stride is libheif's and may exceed width * channels, so each row is found from it
        // and not by running on from the last one. The size_t factors keep the product from
        // overflowing int.
        uint8_t* out = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < image.width(); ++x, out += channels) {
            // Bytes go out in the order R, G, B, A whatever the machine's byte order: 0x80FF4000
            // becomes FF 40 00, then 80 when alpha is kept.
            out[0] = uchar(redOf(in[x]));
            out[1] = uchar(greenOf(in[x]));
            out[2] = uchar(blueOf(in[x]));
            if (alpha) out[3] = uchar(alphaOf(in[x]));
        }
    }
    return picture;
}

}  // namespace

QString avifUnavailable() {
    LibraryFailure missing;
    // Without the memory to open it, the writer says so itself (ENOMEM).
    if (heifLibrary(&missing) || missing.outOfMemory) return {};
    return QStringLiteral("AVIF needs libheif: %1").arg(missing.why);
}

bool writeAvif(const Picture& source, int quality, const PictureMetadata& metadata,
               FileWriter& out) {
    const QByteArray& iccProfile = metadata.iccProfile;
    const QByteArray& exif = metadata.exif;
    // The format alone decides this, not the pixels: an opaque Argb32 picture is still encoded
    // with four channels.
    const bool alpha = source.format() == PixelFormat::Argb32;
    const Picture& image = source;
    if (image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);  // no colours to encode
        return false;
    }
    // A side of exactly kMaxAvifSide passes. A null picture gets the same error as one that is too
    // large.
    if (image.isNull() || image.width() > kMaxAvifSide || image.height() > kMaxAvifSide) {
        out.fail(EOVERFLOW);
        return false;
    }
    LibraryFailure missing;
    const HeifLibrary* heif = heifLibrary(&missing);
    if (!heif) {
        // No libheif (avifUnavailable says so before a picture is read), or no memory to open it.
        out.fail(missing.outOfMemory ? ENOMEM : ENOSYS);
        return false;
    }
    const std::unique_ptr<heif_context, ContextFree> context(heif->heif_context_alloc(), {heif});
    heif_encoder* made = nullptr;
    if (!context ||
        heif->heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &made)
                .code != heif_error_Ok) {
        out.fail(ENOSYS);  // no AV1 encoder installed
        return false;
    }
    // Declared after the context, so it is released before it.
    const std::unique_ptr<heif_encoder, EncoderRelease> encoder(made, {heif});
    // Out-of-range values are pulled in, not refused: 0 encodes as 1 and 150 as 100.
    heif->heif_encoder_set_lossy_quality(encoder.get(), std::clamp(quality, 1, 100));
    bool ok = false;
    {
        // The inner block frees this full-size copy of the pixels before the file is written.
        const std::unique_ptr<heif_image, ImageRelease> picture(interleaved(*heif, image, alpha),
                                                                {heif});
        const std::unique_ptr<heif_encoding_options, OptionsFree> options(
            heif->heif_encoding_options_alloc(), {heif});
        heif_image_handle* handle = nullptr;
        // The order matters: the colour profile belongs to the image and must be set before
        // encoding, while EXIF and XMP need the handle that encoding yields. The first failure
        // skips the rest, including a null picture or null options.
        ok = picture && options &&
             (iccProfile.isEmpty() ||
              heif->heif_image_set_raw_color_profile(picture.get(), "prof", iccProfile.constData(),
                                                     size_t(iccProfile.size()))
                      .code == heif_error_Ok) &&
             heif->heif_context_encode_image(context.get(), picture.get(), encoder.get(),
                                             options.get(), &handle)
                     .code == heif_error_Ok;
        if (ok && !exif.isEmpty())
            ok = heif->heif_context_add_exif_metadata(context.get(), handle, exif.constData(),
                                                      int(exif.size()))
                     .code == heif_error_Ok;
        if (ok && !metadata.xmp.isEmpty())
            ok = heif->heif_context_add_XMP_metadata(
                         context.get(), handle, metadata.xmp.constData(), int(metadata.xmp.size()))
                     .code == heif_error_Ok;
        // Released on success and failure alike, since a metadata step can fail after encoding has
        // already made the handle. The encoded picture stays in the context for the write below.
        if (handle) heif->heif_image_handle_release(handle);
        if (!ok) out.fail(ENOMEM);
    }
    if (ok) {
        // The 1 is the version of libheif's writer interface; &out comes back to writeBytes as its
        // user pointer.
        heif_writer writer{1, writeBytes};
        ok = heif->heif_context_write(context.get(), &writer, &out).code == heif_error_Ok;
    }
    return ok;
}

}  // namespace lumora
