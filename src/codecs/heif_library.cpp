#include "codecs/heif_library.h"

#include <memory>

#include "system/loaded_library.h"

namespace lumora {
namespace {

// libheif's table, initialised (heif_init); null, with *failure, when it cannot be opened or lacks
// any of the functions.
std::unique_ptr<const HeifLibrary> openHeifLibrary(LibraryFailure* failure) {
    void* library = openLibrary(kHeifLibraryName, failure);
    if (!library) return nullptr;
    auto table = std::make_unique<HeifLibrary>();
#define LUMORA_HEIF_FIND(function) \
    findFunction(library, kHeifLibraryName, #function, &table->function, failure)&&
    const bool complete = LUMORA_HEIF_FUNCTIONS(LUMORA_HEIF_FIND) true;
#undef LUMORA_HEIF_FIND
    if (!complete) {
        closeLibrary(library);
        return nullptr;
    }
    // libheif's plugins are found once for the process (heif_init counts its callers).
    const heif_error error = table->heif_init(nullptr);
    if (error.code != heif_error_Ok) {
        failure->why = QStringLiteral("libheif does not start: %1")
                           .arg(QString::fromUtf8(error.message ? error.message : ""));
        failure->outOfMemory = error.code == heif_error_Memory_allocation_error;
        return nullptr;
    }
    return table;
}

}  // namespace

const HeifLibrary* heifLibrary(LibraryFailure* failure) {
    return keptTable(openHeifLibrary, failure);
}

}  // namespace lumora
