// An allocator shim for the tests (LD_PRELOAD): from the first open of a file whose name starts
// with LUMORA_ARM_PREFIX on (or, in a program named LUMORA_ARM_PROGRAM, from the start of its
// main, its libraries loaded and set up: a helper that a program runs), allocations are counted,
// and the LUMORA_FAIL_AT-th one (1 for the first) fails as a lack of memory would: malloc, calloc,
// realloc, aligned allocations and so operator new, which asks malloc. Only that one fails; those
// after it succeed again, so that what the program does after one failure is seen. At the end the
// count goes to the file named by LUMORA_ALLOCATION_COUNT, if set (at exit, or at _exit). The C
// library's own calls come through here too (the registration of a thread_local's destructor, a
// thread's start).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
long failAt = -1;
const char* prefix = nullptr;
size_t prefixLength = 0;

// dlsym's own allocation (it may call calloc before calloc is known) comes from here.
alignas(16) char bootstrap[4096];
size_t bootstrapUsed = 0;
bool resolving = false;

void* (*realMalloc)(size_t);
void* (*realCalloc)(size_t, size_t);
void* (*realRealloc)(void*, size_t);
void (*realFree)(void*);
int (*realPosixMemalign)(void**, size_t, size_t);
void* (*realAlignedAlloc)(size_t, size_t);
void* (*realMemalign)(size_t, size_t);
int (*realOpen)(const char*, int, ...);
int (*realOpen64)(const char*, int, ...);
int (*realOpenat)(int, const char*, int, ...);
using StartMain = int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(),
                          void (*)(), void*);
StartMain realStartMain;
int (*programMain)(int, char**, char**);
[[noreturn]] void (*realExit)(int);

void resolve() {
    if (realMalloc || resolving) return;
    resolving = true;
    const auto next = [](auto& function, const char* name) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(RTLD_NEXT, name));
    };
    next(realCalloc, "calloc");
    next(realMalloc, "malloc");
    next(realRealloc, "realloc");
    next(realFree, "free");
    next(realPosixMemalign, "posix_memalign");
    next(realAlignedAlloc, "aligned_alloc");
    next(realMemalign, "memalign");
    next(realOpen, "open");
    next(realOpen64, "open64");
    next(realOpenat, "openat");
    next(realStartMain, "__libc_start_main");
    next(realExit, "_exit");
    const char* at = std::getenv("LUMORA_FAIL_AT");
    failAt = at ? std::atol(at) : -1;
    prefix = std::getenv("LUMORA_ARM_PREFIX");
    prefixLength = prefix ? strlen(prefix) : 0;
    resolving = false;
}

// Whether this allocation is the one to fail.
bool failsNow() {
    if (!armed.load()) return false;
    if (counted.fetch_add(1) + 1 != failAt) return false;
    errno = ENOMEM;
    return true;
}

bool isBootstrap(void* p) {
    return static_cast<char*>(p) >= bootstrap &&
           static_cast<char*>(p) < bootstrap + sizeof bootstrap;
}

void armFor(const char* path) {
    if (prefixLength && path && std::strncmp(path, prefix, prefixLength) == 0) armed.store(true);
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

int armedMain(int argc, char** argv, char** environment) {
    armed.store(true);
    return programMain(argc, argv, environment);
}

void writeCount();

}  // namespace

extern "C" {

// The program's main, armed first when it is the program named.
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*ldFini)(), void* stackEnd) {
    resolve();
    const char* program = std::getenv("LUMORA_ARM_PROGRAM");
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash ? slash + 1 : argc > 0 ? argv[0] : "";
    programMain = main;
    return realStartMain(program && std::strcmp(program, name) == 0 ? armedMain : main, argc, argv,
                         init, fini, ldFini, stackEnd);
}

[[noreturn]] void _exit(int status) {
    resolve();
    writeCount();
    realExit(status);
}

void* malloc(size_t size) noexcept {
    resolve();
    if (!realMalloc) return nullptr;
    return failsNow() ? nullptr : realMalloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    if (!realCalloc) {
        resolve();
        if (!realCalloc) {  // dlsym asking while calloc is being looked up
            const size_t bytes = (count * size + 15) & ~(size_t)15;
            if (bootstrapUsed + bytes > sizeof bootstrap) return nullptr;
            void* p = bootstrap + bootstrapUsed;
            bootstrapUsed += bytes;
            return p;  // static memory: already zero
        }
    }
    return failsNow() ? nullptr : realCalloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    resolve();
    if (isBootstrap(p)) {
        void* moved = malloc(size);
        if (moved) std::memcpy(moved, p, size);
        return moved;
    }
    return failsNow() ? nullptr : realRealloc(p, size);
}

void free(void* p) noexcept {
    if (!p || isBootstrap(p)) return;
    resolve();
    realFree(p);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    resolve();
    return failsNow() ? ENOMEM : realPosixMemalign(out, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    resolve();
    return failsNow() ? nullptr : realAlignedAlloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    resolve();
    return failsNow() ? nullptr : realMemalign(alignment, size);
}

int open(const char* path, int flags, ...) {
    resolve();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    armFor(path);
    return realOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    resolve();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    armFor(path);
    return realOpen64(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    resolve();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    armFor(path);
    return realOpenat(directory, path, flags, mode);
}

}  // extern "C"

namespace {

__attribute__((destructor)) void writeCount() {
    const char* file = std::getenv("LUMORA_ALLOCATION_COUNT");
    if (!file || !armed.exchange(false)) return;
    if (FILE* out = std::fopen(file, "w")) {
        std::fprintf(out, "%ld\n", counted.load());
        std::fclose(out);
    }
}

}  // namespace
