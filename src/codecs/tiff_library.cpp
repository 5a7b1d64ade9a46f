#include "codecs/tiff_library.h"

#include <memory>

#include "system/loaded_library.h"

namespace lumora {
namespace {

// libtiff's table; null, with *failure, when it cannot be opened or lacks any of the functions.
std::unique_ptr<const TiffLibrary> openTiffLibrary(LibraryFailure* failure) {
    void* library = openLibrary(kTiffLibraryName, failure);
    if (!library) return nullptr;
    auto table = std::make_unique<TiffLibrary>();
#define LUMORA_TIFF_FIND(function) \
    findFunction(library, kTiffLibraryName, #function, &table->function, failure)&&
    const bool complete = LUMORA_TIFF_FUNCTIONS(LUMORA_TIFF_FIND) true;
#undef LUMORA_TIFF_FIND
    if (!complete) {
        closeLibrary(library);
        return nullptr;
    }
    return table;
}

}  // namespace

const TiffLibrary* tiffLibrary(LibraryFailure* failure) {
    return keptTable(openTiffLibrary, failure);
}

}  // namespace lumora
