#pragma once
// A shared library opened by its name (dlopen) when first needed rather than linked, so that a
// run that never needs it does not load it, nor the libraries it brings. Its functions are
// looked up one by one into a table of pointers of their own declared types (heif_library.h,
// tiff_library.h).
#include <QString>
#include <memory>
#include <mutex>

namespace lumora {

// Why a library could not be had: the loader's words, and whether memory was what lacked (to
// map the library, or for the loader's own records), which a later try may find.
struct LibraryFailure {
    QString why;
    bool outOfMemory = false;
};

// The library opened with its symbols private to it (RTLD_NOW | RTLD_LOCAL), never to be closed
// once its functions are in use; null, with *failure, when it cannot be.
void* openLibrary(const char* name, LibraryFailure* failure);
// For a library whose table could not be completed.
void closeLibrary(void* library);
void* librarySymbol(void* library, const char* symbol);

// *slot set to the library's function of that name; false, with *failure ("NAME lacks SYMBOL"),
// when it has none.
template <typename Pointer>
bool findFunction(void* library, const char* libraryName, const char* symbol, Pointer* slot,
                  LibraryFailure* failure) {
    *slot = reinterpret_cast<Pointer>(librarySymbol(library, symbol));
    if (!*slot)
        failure->why =
            QStringLiteral("%1 lacks %2").arg(QLatin1String(libraryName), QLatin1String(symbol));
    return *slot != nullptr;
}

// The table that make gives on the first call where it succeeds, kept for the process. A
// failure is said in *failure and tried again at the next call: the library, or the memory it
// lacked, may be there by then (a batch's later files are not refused for an earlier lack).
template <typename Table>
const Table* keptTable(std::unique_ptr<const Table> (*make)(LibraryFailure*),
                       LibraryFailure* failure) {
    static std::mutex mutex;
    static std::unique_ptr<const Table> kept;
    const std::lock_guard lock(mutex);
    if (!kept) {
        LibraryFailure mine;
        kept = make(&mine);
        if (!kept && failure) *failure = mine;
    }
    return kept.get();
}

}  // namespace lumora
