#pragma once
// libtiff, opened the first time a TIFF is read, not when a program starts: it brings LERC,
// JBIG, libdeflate, zstd and liblzma, whose loading and symbol binding took about a sixth of
// every start of lumora-fx (--version at 1.41 times a Qt Core program's time with it linked,
// 1.15 without). The functions are libtiff's own, declared by its headers and called through
// this table with the same types (tiff_decoder.cpp, the only user; TIFF output is the
// program's own).
#include <tiffio.h>
#include <tiffvers.h>

#include "system/loaded_library.h"

namespace lumora {

// libtiff's ABI is that of its soname, libtiff.so.6, from 4.5.0 on (which first has the open
// options used here).
static_assert(TIFFLIB_MAJOR_VERSION == 4 && TIFFLIB_VERSION >= 20221213,
              "built for libtiff 4.5.0 or a later 4.x");
inline constexpr const char* kTiffLibraryName = "libtiff.so.6";

#define LUMORA_TIFF_FUNCTIONS(X)            \
    X(TIFFSetErrorHandler)                  \
    X(TIFFSetWarningHandler)                \
    X(TIFFOpenOptionsAlloc)                 \
    X(TIFFOpenOptionsFree)                  \
    X(TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
    X(TIFFClientOpenExt)                    \
    X(TIFFClose)                            \
    X(TIFFGetField)                         \
    X(TIFFGetFieldDefaulted)                \
    X(TIFFSetField)                         \
    X(TIFFIsTiled)                          \
    X(TIFFNumberOfStrips)                   \
    X(TIFFNumberOfTiles)                    \
    X(TIFFScanlineSize)                     \
    X(TIFFTileSize)                         \
    X(TIFFComputeTile)                      \
    X(TIFFReadScanline)                     \
    X(TIFFReadEncodedTile)                  \
    X(TIFFCurrentDirOffset)                 \
    X(TIFFRGBAImageOK)                      \
    X(TIFFRGBAImageBegin)                   \
    X(TIFFRGBAImageGet)                     \
    X(TIFFRGBAImageEnd)

struct TiffLibrary {
#define LUMORA_TIFF_POINTER(name) decltype(&::name) name = nullptr;
    LUMORA_TIFF_FUNCTIONS(LUMORA_TIFF_POINTER)
#undef LUMORA_TIFF_POINTER
};

// libtiff for this process, opened on the first call that can and kept; nullptr,
// with *failure, when it cannot be opened or lacks any of the functions (a table is never
// partial), tried again at the next call (keptTable).
const TiffLibrary* tiffLibrary(LibraryFailure* failure);

}  // namespace lumora
