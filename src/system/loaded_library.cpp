#include "system/loaded_library.h"

#include <dlfcn.h>

namespace lumora {

namespace {

// The loader gives no errno (it puts back the one it found): a failure for want of memory is
// known by its words, which the C library has kept since its early days.
bool lackedMemory(const QString& words) {
    for (const char* phrase : {"failed to map segment", "cannot create shared object descriptor",
                               "cannot allocate", "out of memory", "Cannot allocate memory"})
        if (words.contains(QLatin1String(phrase))) return true;
    return false;
}

}  // namespace

void* openLibrary(const char* name, LibraryFailure* failure) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* words = ::dlerror();
        failure->why = QString::fromLocal8Bit(words ? words : "cannot be opened");
        failure->outOfMemory = lackedMemory(failure->why);
    }
    return library;
}

void closeLibrary(void* library) {
    ::dlclose(library);
}

void* librarySymbol(void* library, const char* symbol) {
    return ::dlsym(library, symbol);
}

}  // namespace lumora
