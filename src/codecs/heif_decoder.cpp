#include "codecs/heif_decoder.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "codecs/heif_library.h"
#include "codecs/lay_on_white.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

// Each holds the library that made what it frees.
struct ContextFree {
    const HeifLibrary* heif;
    void operator()(heif_context* context) const { heif->heif_context_free(context); }
};
struct HandleRelease {
    const HeifLibrary* heif;
    void operator()(const heif_image_handle* handle) const {
        heif->heif_image_handle_release(handle);
    }
};
struct ImageRelease {
    const HeifLibrary* heif;
    void operator()(const heif_image* image) const { heif->heif_image_release(image); }
};
struct OptionsFree {
    const HeifLibrary* heif;
    void operator()(heif_decoding_options* options) const {
        heif->heif_decoding_options_free(options);
    }
};

QString reason(const heif_error& error) {
    const QString words = QString::fromUtf8(error.message ? error.message : "cannot decode");
    // A decoder plugin (dav1d, libde265) that could not get memory says only "an error"; the
    // failed allocation's errno is still there (decodeHeif clears it first).
    if (error.code == heif_error_Memory_allocation_error || errno == ENOMEM)
        return outOfMemoryReason();
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return QStringLiteral("too large: %1").arg(words);
    if (error.code == heif_error_Unsupported_feature ||
        error.code == heif_error_Unsupported_filetype)
        return QStringLiteral("unsupported: %1").arg(words);
    return QStringLiteral("damaged: %1").arg(words);
}

// Whether the address space for bytes is to be had now (mapped and given back untouched).
bool addressSpaceFor(qint64 bytes) {
    void* room = ::mmap(nullptr, size_t(bytes), PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    ::munmap(room, size_t(bytes));
    return true;
}

// The EXIF item: a 4-byte offset to the TIFF header, then (usually "Exif\0\0" and) the block.
QByteArray exifOf(const HeifLibrary& heif, const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1)
        return {};
    const size_t size = heif.heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 + 8 || size > (size_t(1) << 30)) return {};
    QByteArray item(qsizetype(size), Qt::Uninitialized);
    if (heif.heif_image_handle_get_metadata(handle, id, item.data()).code != heif_error_Ok)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(item.constData());
    const quint64 offset = quint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    if (offset > size - 4 - 8) return {};
    QByteArray block = item.mid(qsizetype(4 + offset));
    if (!block.startsWith("II") && !block.startsWith("MM")) return {};
    return block;
}

// The XMP packet: a "mime" item of type application/rdf+xml.
QByteArray xmpOf(const HeifLibrary& heif, const heif_image_handle* handle) {
    heif_item_id ids[8];
    const int count = heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 8);
    for (int i = 0; i < count; ++i) {
        const char* type = heif.heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (!type || std::strcmp(type, "application/rdf+xml") != 0) continue;
        const size_t size = heif.heif_image_handle_get_metadata_size(handle, ids[i]);
        if (size == 0 || size > (size_t(64) << 20)) return {};
        QByteArray packet(qsizetype(size), Qt::Uninitialized);
        if (heif.heif_image_handle_get_metadata(handle, ids[i], packet.data()).code !=
            heif_error_Ok)
            return {};
        return packet;
    }
    return {};
}

QByteArray iccOf(const HeifLibrary& heif, const heif_image_handle* handle) {
    const heif_color_profile_type type = heif.heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    const size_t size = heif.heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (size_t(64) << 20)) return {};
    QByteArray profile(qsizetype(size), Qt::Uninitialized);
    if (heif.heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok)
        return {};
    return profile;
}

}  // namespace

bool looksLikeHeif(const uchar* data, qint64 size) {
    if (!data || size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                              "hevx", "mif1", "msf1", "avif", "avis"};
    for (const char* brand : kBrands)
        if (std::memcmp(data + 8, brand, 4) == 0) return true;
    return false;
}

LoadedImage decodeHeif(const uchar* data, qint64 size, bool keepAlpha,
                       const BitmapAllocator& allocate) {
    errno = 0;  // what reason() finds is the libraries' own
    if (!looksLikeHeif(data, size))
        return refused(QStringLiteral("truncated: the HEIF data ends early"));
    LibraryFailure missing;
    const HeifLibrary* heif = heifLibrary(&missing);
    if (!heif)
        return refused(missing.outOfMemory
                           ? outOfMemoryReason()
                           : QStringLiteral("cannot read HEIF: %1").arg(missing.why));
    std::unique_ptr<heif_context, ContextFree> context(heif->heif_context_alloc(), {heif});
    if (!context) return refused(outOfMemoryReason());
    // Tiles decoded on this thread: a batch decodes several pictures at once already.
    heif->heif_context_set_max_decoding_threads(context.get(), 0);
    heif_error error = heif->heif_context_read_from_memory_without_copy(context.get(), data,
                                                                        size_t(size), nullptr);
    if (error.code != heif_error_Ok) return refused(reason(error));
    heif_image_handle* primary = nullptr;
    error = heif->heif_context_get_primary_image_handle(context.get(), &primary);
    if (error.code != heif_error_Ok) return refused(reason(error));
    const std::unique_ptr<const heif_image_handle, HandleRelease> handle(primary, {heif});
    // The size after libheif's turns and crop: what it will give.
    const qint64 width = heif->heif_image_handle_get_width(primary);
    const qint64 height = heif->heif_image_handle_get_height(primary);
    if (width <= 0 || height <= 0) return refused(QStringLiteral("damaged: the HEIF has no size"));
    if (!fitsLimit(width, height)) return refused(tooLargeReason(width, height));
    const bool alpha = heif->heif_image_handle_has_alpha_channel(primary) != 0;
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif->heif_decoding_options_alloc(), {heif});
    if (!options) return refused(outOfMemoryReason());
    options->convert_hdr_to_8bit = 1;
    heif_image* decodedImage = nullptr;
    const auto decode = [&] {
        return heif->heif_decode_image(
            primary, &decodedImage, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    };
    error = decode();
    // dav1d and libde265 decode on threads of their own, whose failed allocations reach us only
    // as "an error" with no errno: a plugin's failure is tried once more (a lack of memory may
    // have passed), and failing again it is out of memory where the planes and frames such a
    // picture needs (8 bytes a pixel and a few megabytes for the threads) cannot be had now.
    if (error.code == heif_error_Decoder_plugin_error) {
        errno = 0;
        error = decode();
        if (error.code == heif_error_Decoder_plugin_error &&
            !addressSpaceFor(8 * width * height + (qint64(32) << 20)))
            return refused(outOfMemoryReason());
    }
    if (error.code != heif_error_Ok) return refused(reason(error));
    const std::unique_ptr<const heif_image, ImageRelease> decoded(decodedImage, {heif});
    const int outWidth = heif->heif_image_get_width(decodedImage, heif_channel_interleaved);
    const int outHeight = heif->heif_image_get_height(decodedImage, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif->heif_image_get_plane_readonly(decodedImage, heif_channel_interleaved, &stride);
    if (!plane || outWidth <= 0 || outHeight <= 0 || !fitsLimit(outWidth, outHeight) ||
        heif->heif_image_get_bits_per_pixel_range(decodedImage, heif_channel_interleaved) != 8)
        return refused(QStringLiteral("damaged: libheif gave no picture"));
    Picture image = allocate(outWidth, outHeight);
    if (image.isNull()) return refused(outOfMemoryReason());
    const int channels = alpha ? 4 : 3;
    const bool premultiplied = alpha && heif->heif_image_handle_is_premultiplied_alpha(primary);
    for (int y = 0; y < outHeight; ++y) {
        const uint8_t* in = plane + size_t(y) * size_t(stride);
        auto* out = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < outWidth; ++x, in += channels) {
            const int a = alpha ? in[3] : 255;
            const auto straight = [a, premultiplied](int c) {
                return !premultiplied || a == 255 ? c
                       : a == 0                   ? 0
                                                  : std::min(255, (c * 255 + a / 2) / a);
            };
            out[x] = rgbaOf(straight(in[0]), straight(in[1]), straight(in[2]), a);
        }
    }
    if (!keepAlpha) layOnWhite(image);
    LoadedImage loaded;
    loaded.image = image;
    loaded.fullSize = image.size();
    loaded.iccProfile = iccOf(*heif, primary);
    loaded.exif = exifOf(*heif, primary);
    loaded.xmp = xmpOf(*heif, primary);
    return loaded;
}

}  // namespace lumora
