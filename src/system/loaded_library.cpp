#include "system/loaded_library.h"

#include <dlfcn.h>

namespace lumora {

namespace {

// The loader gives no errno (it puts back the one it found): a failure for want of memory, to
// map the library or for the loader's own records, is known by its words, which the C library
// has kept for many years ("failed to map segment from shared object", "cannot create shared
// object descriptor", "cannot allocate memory in static TLS block", ...).
bool lackedMemory(const QString& words) {
    for (const char* phrase :
         {"failed to map", "cannot map", "cannot allocate", "Cannot allocate memory",
          "cannot create", "cannot extend", "out of memory", "cannot change memory protections",
          "cannot make segment writable"})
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
