#pragma once
// libheif, opened the first time a HEIC or AVIF is read or an AVIF written, not when a program
// starts: it brings the HEVC and AV1 codecs' libraries (x265, libde265, dav1d, libaom), whose
// loading would more than double the start of every run that never meets such a file. The
// functions are libheif's own, declared by its header and called through this table with the
// same types (heif_decoder.cpp and avif_writer.cpp, the only users).
#include <libheif/heif.h>

#include "system/loaded_library.h"

namespace lumora {

// libheif's ABI is that of its soname, libheif.so.1, for every 1.x release.
static_assert(LIBHEIF_NUMERIC_VERSION >= 0x010f0000 && LIBHEIF_NUMERIC_VERSION < 0x02000000,
              "built for libheif 1.15 or a later 1.x");
inline constexpr const char* kHeifLibraryName = "libheif.so.1";

#define LUMORA_HEIF_FUNCTIONS(X)                        \
    X(heif_init)                                        \
    X(heif_context_alloc)                               \
    X(heif_context_free)                                \
    X(heif_context_set_max_decoding_threads)            \
    X(heif_context_read_from_memory_without_copy)       \
    X(heif_context_get_primary_image_handle)            \
    X(heif_context_get_encoder_for_format)              \
    X(heif_context_encode_image)                        \
    X(heif_context_add_exif_metadata)                   \
    X(heif_context_add_XMP_metadata)                    \
    X(heif_context_write)                               \
    X(heif_image_handle_release)                        \
    X(heif_image_handle_get_width)                      \
    X(heif_image_handle_get_height)                     \
    X(heif_image_handle_has_alpha_channel)              \
    X(heif_image_handle_is_premultiplied_alpha)         \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_metadata_size)              \
    X(heif_image_handle_get_metadata)                   \
    X(heif_image_handle_get_metadata_content_type)      \
    X(heif_image_handle_get_color_profile_type)         \
    X(heif_image_handle_get_raw_color_profile_size)     \
    X(heif_image_handle_get_raw_color_profile)          \
    X(heif_decoding_options_alloc)                      \
    X(heif_decoding_options_free)                       \
    X(heif_decode_image)                                \
    X(heif_image_create)                                \
    X(heif_image_add_plane)                             \
    X(heif_image_get_plane)                             \
    X(heif_image_get_plane_readonly)                    \
    X(heif_image_get_width)                             \
    X(heif_image_get_height)                            \
    X(heif_image_get_bits_per_pixel_range)              \
    X(heif_image_set_raw_color_profile)                 \
    X(heif_image_release)                               \
    X(heif_encoder_set_lossy_quality)                   \
    X(heif_encoder_release)                             \
    X(heif_encoding_options_alloc)                      \
    X(heif_encoding_options_free)

struct HeifLibrary {
#define LUMORA_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    LUMORA_HEIF_FUNCTIONS(LUMORA_HEIF_POINTER)
#undef LUMORA_HEIF_POINTER
};

// libheif for this process, opened and initialised (heif_init) on the first call that can and kept;
// nullptr, with *failure, when it cannot be opened or lacks any of the functions (a table is never
// partial), tried again at the next call (keptTable).
const HeifLibrary* heifLibrary(LibraryFailure* failure);

}  // namespace lumora
