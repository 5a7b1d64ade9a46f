// The suite's own spy on the calls that make a file durable: fsync, fdatasync, syncfs and the
// calls that give a file a name (link, linkat, rename, renameat, renameat2). Linked into a test
// executable, or preloaded (LD_PRELOAD) into lumora-fx, it stands in front of the C library's
// functions, writes one line a call to a log, and makes a chosen call fail with EIO.
//
// Set by lumora_sync_spy() or, in a preloaded process, by the environment at load:
//   LUMORA_SYNC_SPY_LOG   the log's path (appended to; nothing is logged without it)
//   LUMORA_SYNC_SPY_FAIL  which calls fail: "fsync-file", "fsync-directory" or "syncfs", each
//                         optionally ":N" for the Nth such call alone, comma-separated
// The log's lines:
//   fsync-file DEV:INO RESULT        fsync or fdatasync of a file (fdatasync-file for the latter)
//   fsync-directory DEV:INO RESULT   of a directory
//   syncfs DEV RESULT
//   name DEV:INO DIRDEV:DIRINO RESULT   a link or rename that gave file DEV:INO a name in that
//                                        directory (the file and directory as they are after it)
// RESULT is 0 or the errno.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind { FsyncFile, FsyncDirectory, Syncfs, kKinds };
const char* const kKindNames[kKinds] = {"fsync-file", "fsync-directory", "syncfs"};

std::atomic<int> logFd{-1};
// Per kind: -1 no failure, 0 every call fails, N the Nth call alone.
std::atomic<long> failing[kKinds] = {-1, -1, -1};
std::atomic<long> calls[kKinds] = {0, 0, 0};

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void logLine(const char* line) {
    const int fd = logFd.load();
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line, std::strlen(line));
}

// Whether this call of kind is to fail (counting it either way).
bool shouldFail(Kind kind) {
    const long nth = ++calls[kind];
    const long when = failing[kind].load();
    return when == 0 || when == nth;
}

int result(int rc) {
    return rc == 0 ? 0 : errno;
}

int synced(int fd, int (*call)(int), const char* prefix) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const Kind kind = known && S_ISDIR(st.st_mode) ? FsyncDirectory : FsyncFile;
    int rc;
    if (shouldFail(kind)) {
        errno = EIO;
        rc = -1;
    } else {
        rc = call(fd);
    }
    const int saved = errno;
    char line[160];
    std::snprintf(line, sizeof line, "%s-%s %llu:%llu %d\n", prefix,
                  kind == FsyncDirectory ? "directory" : "file", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, result(rc));
    logLine(line);
    errno = saved;
    return rc;
}

// Logs the name that newPath (relative to dirFd) now is, after a link or a rename.
int named(int rc, int dirFd, const char* newPath) {
    const int saved = errno;
    struct stat file {
    }, directory{};
    if (rc == 0) ::fstatat(dirFd, newPath, &file, AT_SYMLINK_NOFOLLOW);
    // The directory: the path up to its last slash (or dirFd itself).
    const char* slash = std::strrchr(newPath, '/');
    if (!slash) {
        ::fstatat(dirFd, ".", &directory, 0);
    } else {
        char parent[4096];
        const size_t length = slash == newPath ? 1 : size_t(slash - newPath);
        if (length < sizeof parent) {
            std::memcpy(parent, newPath, length);
            parent[length] = '\0';
            ::fstatat(dirFd, parent, &directory, 0);
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "name %llu:%llu %llu:%llu %d\n",
                  (unsigned long long)file.st_dev, (unsigned long long)file.st_ino,
                  (unsigned long long)directory.st_dev, (unsigned long long)directory.st_ino,
                  rc == 0 ? 0 : saved);
    logLine(line);
    errno = saved;
    return rc;
}

void configure(const char* logPath, const char* fail) {
    const int old = logFd.exchange(-1);
    if (old >= 0) ::close(old);
    if (logPath && *logPath)
        logFd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (int kind = 0; kind < kKinds; ++kind) {
        failing[kind] = -1;
        calls[kind] = 0;
    }
    for (const char* at = fail; at && *at;) {
        const char* end = std::strchr(at, ',');
        const size_t length = end ? size_t(end - at) : std::strlen(at);
        for (int kind = 0; kind < kKinds; ++kind) {
            const size_t name = std::strlen(kKindNames[kind]);
            if (length < name || std::strncmp(at, kKindNames[kind], name) != 0) continue;
            if (length == name) failing[kind] = 0;
            if (length > name && at[name] == ':') failing[kind] = std::atol(at + name + 1);
        }
        at = end ? end + 1 : nullptr;
    }
}

[[gnu::constructor]] void fromEnvironment() {
    configure(std::getenv("LUMORA_SYNC_SPY_LOG"), std::getenv("LUMORA_SYNC_SPY_FAIL"));
}

}  // namespace

extern "C" {

// Starts a new log at logPath (nullptr: none) and sets the failures, as the environment would.
void lumora_sync_spy(const char* logPath, const char* fail) {
    configure(logPath, fail);
}

int fsync(int fd) {
    static const auto call = real<int (*)(int)>("fsync");
    return synced(fd, call, "fsync");
}

int fdatasync(int fd) {
    static const auto call = real<int (*)(int)>("fdatasync");
    return synced(fd, call, "fdatasync");
}

int syncfs(int fd) {
    static const auto call = real<int (*)(int)>("syncfs");
    struct stat st {};
    ::fstat(fd, &st);
    int rc;
    if (shouldFail(Syncfs)) {
        errno = EIO;
        rc = -1;
    } else {
        rc = call(fd);
    }
    const int saved = errno;
    char line[100];
    std::snprintf(line, sizeof line, "syncfs %llu %d\n", (unsigned long long)st.st_dev, result(rc));
    logLine(line);
    errno = saved;
    return rc;
}

int link(const char* oldPath, const char* newPath) {
    static const auto call = real<int (*)(const char*, const char*)>("link");
    return named(call(oldPath, newPath), AT_FDCWD, newPath);
}

int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return named(call(oldDir, oldPath, newDir, newPath, flags), newDir, newPath);
}

int rename(const char* oldPath, const char* newPath) {
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    return named(call(oldPath, newPath), AT_FDCWD, newPath);
}

int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) {
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    return named(call(oldDir, oldPath, newDir, newPath), newDir, newPath);
}

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath,
              unsigned int flags) {
    static const auto call =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return named(call(oldDir, oldPath, newDir, newPath, flags), newDir, newPath);
}

}  // extern "C"
