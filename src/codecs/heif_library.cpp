#include "codecs/heif_library.h"

#include <dlfcn.h>

#include <memory>

namespace lumora {
namespace {

// The library of that name, opened and never closed; null, with *why, when it cannot be opened
// or lacks any of the functions.
std::unique_ptr<const HeifLibrary> openHeifLibrary(const char* name, QString* why) {
    // RTLD_LOCAL: nothing else in the process is to find libheif's symbols by chance.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *why = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    auto table = std::make_unique<HeifLibrary>();
    bool complete = true;
#define LUMORA_HEIF_LOOKUP(function)                                                            \
    if (complete) {                                                                             \
        table->function = reinterpret_cast<decltype(&::function)>(::dlsym(library, #function)); \
        if (!table->function) {                                                                 \
            *why = QStringLiteral("%1 lacks %2")                                                \
                       .arg(QString::fromLocal8Bit(name), QLatin1String(#function));            \
            complete = false;                                                                   \
        }                                                                                       \
    }
    LUMORA_HEIF_FUNCTIONS(LUMORA_HEIF_LOOKUP)
#undef LUMORA_HEIF_LOOKUP
    if (!complete) {
        ::dlclose(library);
        return nullptr;
    }
    // Kept open for the process, like a library it was linked with: no dlclose.
    return table;
}

}  // namespace

const HeifLibrary* heifLibrary(QString* why) {
    struct Opened {
        std::unique_ptr<const HeifLibrary> library;
        QString why;
    };
    static const Opened opened = [] {
        Opened result;
        result.library = openHeifLibrary(kHeifLibraryName, &result.why);
        if (result.library) {
            // libheif's plugins are found once for the process (heif_init counts its callers).
            const heif_error error = result.library->heif_init(nullptr);
            if (error.code != heif_error_Ok) {
                result.why = QStringLiteral("libheif does not start: %1")
                                 .arg(QString::fromUtf8(error.message ? error.message : ""));
                result.library.reset();
            }
        }
        return result;
    }();
    if (!opened.library && why) *why = opened.why;
    return opened.library.get();
}

}  // namespace lumora
