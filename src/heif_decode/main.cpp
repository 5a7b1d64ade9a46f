// lumora-heif-decode: one HEIC or AVIF decoded for the process that ran it (codecs/heif_child.h),
// which hands it a memory file in descriptor 4, the file's bytes at its start and room for the
// pixels further on, and reads its report from 3 (heif_report.h). Its arguments: "alpha" or
// "opaque", the most pixels it may decode and what sets that limit (DecodeLimit), the pid of the
// process that ran it, the file's bytes and where the pixels go (a page's multiple). It
// ends with that process, and ends at once (_exit) once its report is out: libheif's codecs
// need no tidying.
//
// A lack of memory may end it in ways its code does not choose: an exception on a codec's
// thread, a library that calls exit() (libnuma, under x265, when its first allocation fails), a
// null pointer followed (libheif does so when a colour profile's allocation fails), a thread
// that cannot be started (libde265 then waits for it forever). Each is said by the exit status
// kOutOfMemoryExit where memory was the cause: the exception a bad_alloc, the thread's start
// refused for resources, or the C library's last word on the thread that ends it (errno) "no
// memory" (the decode clears it first); otherwise the end is what it would have been.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "codecs/heif_child.h"
#include "codecs/heif_decoder.h"
#include "codecs/heif_report.h"

using namespace lumora;

namespace {

constexpr int kReport = 3, kMemory = 4;

// An exception no one caught, on any thread (a codec's own, whose allocation threw): a lack of
// memory is said as such, by the exit status, which needs no memory; anything else aborts.
[[noreturn]] void endOnTerminate() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        ::_exit(kOutOfMemoryExit);
    } catch (const std::system_error& error) {
        // A thread that could not be started: memory for its stack or its records.
        if (error.code() == std::errc::resource_unavailable_try_again) ::_exit(kOutOfMemoryExit);
    } catch (...) {
    }
    std::abort();
}

// Called on the thread that ends the program (a signal's handler, exit()).
void endIfForMemory() {
    if (errno == ENOMEM) ::_exit(kOutOfMemoryExit);
}

void endOnCrash(int signal) {
    endIfForMemory();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct PixelMemory {
    qint64 at = 0, room = 0;
    QSize beyondRoom;  // a picture asked for that the room (a file-size limit's) could not hold
    void* address = nullptr;
    size_t bytes = 0;
} pixelMemory;

void unmapPixels(void*) {
    ::munmap(pixelMemory.address, pixelMemory.bytes);
}

// The picture in the memory the parent handed over, where it said, rows 4 * width bytes apart.
Picture pixelsFromParent(int width, int height) {
    const qint64 bytes = 4 * qint64(width) * height;
    if (bytes > pixelMemory.room) pixelMemory.beyondRoom = QSize(width, height);
    if (pixelMemory.address || bytes > pixelMemory.room) return {};
    void* address = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, kMemory,
                           off_t(pixelMemory.at));
    if (address == MAP_FAILED) return {};
    pixelMemory.address = address;
    pixelMemory.bytes = size_t(bytes);
    return Picture(static_cast<uchar*>(address), width, height, 4 * width, PixelFormat::Rgb32,
                   unmapPixels);
}

int decodeForParent(bool keepAlpha, qint64 limit, const char* holder, qint64 fileBytes,
                    qint64 pixelsAt) {
    struct stat memory {};
    if (::fstat(kMemory, &memory) != 0 || fileBytes < 0 || pixelsAt < fileBytes ||
        pixelsAt > memory.st_size)
        return 2;
    pixelMemory.at = pixelsAt;
    pixelMemory.room = memory.st_size - pixelsAt;
    const void* bytes = fileBytes > 0
                            ? ::mmap(nullptr, size_t(fileBytes), PROT_READ, MAP_PRIVATE, kMemory, 0)
                            : nullptr;
    if (bytes == MAP_FAILED) return errno == ENOMEM ? kOutOfMemoryExit : 2;
    const DecodeLimit decodeLimit(limit, holder);
    errno = 0;
    LoadedImage loaded =
        decodeHeif(static_cast<const uchar*>(bytes), fileBytes, keepAlpha, pixelsFromParent);
    if (!loaded.ok() && pixelMemory.beyondRoom.isValid())
        loaded.error = QStringLiteral(
                           "too large: %1 x %2 pixels, more than the file-size limit "
                           "(ulimit -f) lets the HEIF decoder hand back")
                           .arg(pixelMemory.beyondRoom.width())
                           .arg(pixelMemory.beyondRoom.height());
    const QByteArray report = encodeHeifReport(loaded);
    return writeAllTo(kReport, report.constData(), report.size()) ? 0 : 2;
}

}  // namespace

// Every thread of the program is started here first (exported, so that the libraries opened later
// bind to it too): one that cannot be had ends the decode as a lack of memory.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int error = create ? create(thread, attributes, start, argument) : EAGAIN;
    if (error == EAGAIN || error == ENOMEM) ::_exit(kOutOfMemoryExit);
    return error;
}

int main(int argc, char** argv) {
    // Not one moment longer than the process it works for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 7 || ::getppid() != std::atol(argv[4])) ::_exit(2);
    // The first the OOM killer takes, in a memory control group or on the machine: its end fails
    // one file (SIGKILL, named "out of memory" by the parent), the parent's would end the batch.
    if (const int adjustment = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        adjustment >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(adjustment, "1000", 4);
        ::close(adjustment);
    }
    std::set_terminate(endOnTerminate);
    std::atexit(endIfForMemory);
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        std::signal(signal, endOnCrash);
    int status;
    try {
        status = decodeForParent(std::strcmp(argv[1], "alpha") == 0, std::atoll(argv[2]), argv[3],
                                 std::atoll(argv[5]), std::atoll(argv[6]));
    } catch (const std::bad_alloc&) {
        status = kOutOfMemoryExit;
    }
    ::_exit(status);
}
