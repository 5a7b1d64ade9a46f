#include "system/new_file.h"

#include "system/native_path.h"
#include "system/temporary_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace lumora {
namespace {

mode_t processUmask() {
    // Reading it from /proc avoids umask()'s set-and-restore, which races with other threads.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return mode_t(mask);
            }
        }
        std::fclose(status);
    }
    return 022;
}

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file complete and named whose name a power cut may still take: a failed write all the same.
QString notDurable(const char* sync, int error) {
    return QStringLiteral("%1 failed: %2 (the file is there, but a power cut may lose it)")
        .arg(QLatin1String(sync), reason(error));
}

}  // namespace

namespace {

// Room for size bytes in buffer, if there is memory for it.
void reserveIfPossible(std::vector<char>& buffer, std::size_t size) {
    try {
        buffer.reserve(size);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

FileWriter::FileWriter(int fd) : fd_(fd) {
    reserveIfPossible(buffer_, kFirstBufferSize);
}

bool FileWriter::write(const void* data, std::size_t size) {
    if (error_) return false;
    const char* bytes = static_cast<const char*>(data);
    if (fd_ < 0) {
        try {
            buffer_.insert(buffer_.end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            error_ = ENOMEM;
            return false;
        }
        return true;
    }
    if (buffer_.capacity() == 0) return writeAll(bytes, size);
    if (buffer_.size() + size > buffer_.capacity()) {
        // A file that outgrows the first buffer gets the full one.
        if (buffer_.capacity() < kBufferSize) reserveIfPossible(buffer_, kBufferSize);
        if (buffer_.size() + size > buffer_.capacity() && !flush()) return false;
    }
    // Large blocks go out as they are.
    if (size >= buffer_.capacity()) return writeAll(bytes, size);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool FileWriter::flush() {
    if (error_) return false;
    if (fd_ < 0) return true;
    if (!writeAll(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    return true;
}

bool FileWriter::writeAll(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (n == 0) {
            error_ = ENOSPC;
            return false;
        }
        done += std::size_t(n);
    }
    written_ += size;
    if (written_ - writebackStarted_ >= kWritebackStep) startWriteback();
    return true;
}

void FileWriter::startWriteback() {
    // Only a hint: where the file cannot take it (a pipe, a terminal), nothing changes.
    ::sync_file_range(fd_, off64_t(writebackStarted_), off64_t(written_ - writebackStarted_),
                      SYNC_FILE_RANGE_WRITE);
    writebackStarted_ = written_;
}

namespace {

// Makes the names in directory durable; 0 or the errno of the failure. A directory this process
// may not open for reading (write and search only), or whose file system syncs no directories
// (EINVAL), has nothing a sync could do: that is no failure.
int syncDirectory(const QByteArray& directory) {
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? 0 : errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// An unnamed file made with the mode a new file is given (0666, less the umask or as the
// directory's default ACL says), so that it needs no fchmod, nor the umask read per file.
// One at a time in the process: ext4 gives out an inode by a search of its group's bitmap from
// the start, and threads that search at once find the same free inode and all but one search
// again; 15 lanes making 2,000 small outputs at once cost the kernel three times the CPU of
// the same files made one after another, where the making is a small part of each file's work.
int openUnnamed(const QByteArray& directory) {
    static std::mutex making;
    const std::lock_guard lock(making);
    return ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Writes the bytes to fd and makes them durable; 0 or the errno of the failure. The caller closes.
// A named temporary (made 0600 by mkostemp) is first given a new file's mode.
int produceInto(int fd, const std::function<bool(FileWriter&)>& produce, bool namedTemporary) {
    // A file system that keeps no modes (FAT through fusefat) says so: nothing to give then.
    if (namedTemporary && ::fchmod(fd, 0666 & ~processUmask()) != 0 && errno != ENOSYS &&
        errno != EOPNOTSUPP)
        return errno;
    FileWriter writer(fd);
    if (!(produce(writer) && writer.flush())) return writer.error() ? writer.error() : EIO;
    // The bytes reach the disk before the file gets its name: a power cut never leaves a
    // named file that is empty or partial.
    if (::fsync(fd) != 0) return errno;
    return 0;
}

int closeChecked(int fd, int error) {
    const int closed = ::close(fd);
    return error ? error : (closed != 0 ? errno : 0);
}

WriteOutcome failed(int error) {
    return {WriteOutcome::Failed, reason(error), error};
}

WriteOutcome named(const QByteArray& directory, int linkError) {
    if (linkError == 0) {
        if (const int error = syncDirectory(directory))
            return {WriteOutcome::Failed, notDurable("the directory's sync", error), error};
        return {WriteOutcome::Written, {}};
    }
    if (linkError == EEXIST) return {WriteOutcome::Exists, reason(linkError), linkError};
    return failed(linkError);
}

// The file systems that cannot make an unnamed file say so with one of these.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

// The names of hidden temporaries that exist now, for removeLiveTemporaries. A slot is Free,
// Filling (its name being copied) or Live; only Live names are removed, by async-signal-safe
// calls alone.
// All zero from the start (constinit): no code at start-up touches the quarter megabyte, whose
// pages are then made only if a temporary is named.
struct LiveTemporary {
    enum State : int { Free, Filling, Live };
    std::atomic<int> state{Free};
    char name[4096] = {};
};
constinit std::array<LiveTemporary, 64> liveTemporaries;

class TemporaryName {
  public:
    explicit TemporaryName(const QByteArray& name) {
        if (name.size() >= qsizetype(sizeof(LiveTemporary::name))) return;
        for (LiveTemporary& slot : liveTemporaries) {
            int expected = LiveTemporary::Free;
            if (!slot.state.compare_exchange_strong(expected, LiveTemporary::Filling)) continue;
            std::memcpy(slot.name, name.constData(), size_t(name.size()) + 1);
            slot.state.store(LiveTemporary::Live);
            slot_ = &slot;
            return;
        }
    }
    ~TemporaryName() {
        if (slot_) slot_->state.store(LiveTemporary::Free);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

  private:
    LiveTemporary* slot_ = nullptr;
};

// A hidden name beside target for a file about to replace it.
QByteArray hiddenName(const QByteArray& directory, const QString& fileName) {
    return directory + "/." + nativePath(fileName).left(200) + ".XXXXXX";
}

// This process's stamp (temporary_owner.h), made once, before any file is named.
const std::string& ownStamp() {
    static const std::string stamp = ownerStamp(::getpid());
    return stamp;
}

// Marks a file about to have a hidden name as this process's, with the output it is for, so
// that a later run can tell it from another program's once this one has ended (where the file
// system keeps no extended attributes it is not marked, and no run removes it).
void markOwned(int fd, const QByteArray& fileName) {
    const std::string& stamp = ownStamp();
    if (stamp.empty()) return;
    char value[512];
    const int size = std::snprintf(value, sizeof value, "%s %.*s", stamp.c_str(),
                                   int(fileName.size()), fileName.constData());
    if (size > 0 && size < int(sizeof value))
        ::fsetxattr(fd, kOwnerAttribute, value, size_t(size), 0);
}

// Whether name in a directory is a hidden temporary for its output (".NAME.EXT.XXXXXX") that a
// run now ended made: its mark says so, and names that very output.
bool staleTemporary(int directory, const char* name, const std::string& host,
                    const std::string& boot) {
    const size_t length = std::strlen(name);
    if (name[0] != '.' || length < 9 || name[length - 7] != '.') return false;
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char value[512];
    const ssize_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                             ? ::fgetxattr(fd, kOwnerAttribute, value, sizeof value)
                             : -1;
    ::close(fd);
    if (size <= 0) return false;
    const std::string mark(value, size_t(size));
    // The stamp's four words, then the output's name.
    size_t at = 0;
    for (int word = 0; word < 4 && at != std::string::npos; ++word)
        at = mark.find(' ', at + 1);
    if (at == std::string::npos) return false;
    const std::string stamp = mark.substr(0, at), output = mark.substr(at + 1);
    if (std::string(name + 1, length - 8) != output) return false;
    const pid_t pid = ownerPid(stamp);
    return pid > 0 && ownerHasEnded(stamp, host, boot, ownerStamp(pid, host, boot));
}

// Removes, once a process for each directory written to, the hidden temporaries there that runs
// killed by SIGKILL left (staleTemporary). Without memory for it, nothing is removed.
void removeStaleTemporaries(const QByteArray& directory) {
    try {
        ownStamp();  // made here, not while a group is named
        static std::mutex mutex;
        static auto* swept = new std::set<QByteArray>;  // kept to the end, never destroyed
        {
            const std::lock_guard lock(mutex);
            if (!swept->insert(directory).second) return;
        }
        const std::string host = thisHost();
        const std::string boot = thisBoot();
        if (boot.empty()) return;
        DIR* entries = ::opendir(directory.constData());
        if (!entries) return;
        while (const dirent* entry = ::readdir(entries))
            if (staleTemporary(::dirfd(entries), entry->d_name, host, boot))
                ::unlinkat(::dirfd(entries), entry->d_name, 0);
        ::closedir(entries);
    } catch (const std::bad_alloc&) {
    }
}

// The name by which the unnamed file fd can be linked.
QByteArray linkableName(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Gives the complete unnamed file (self: its linkableName) a hidden name, then renames it over
// target. temporary is hiddenName's, of the caller's own (its letters are written in place):
// nothing is allocated here.
int replaceWithUnnamed(int fd, const QByteArray& self, QByteArray& temporary,
                       const QByteArray& target) {
    // The output's own name, between the directory's slash and the letters.
    const qsizetype slash = temporary.lastIndexOf('/');
    markOwned(fd, QByteArray::fromRawData(temporary.constData() + slash + 2,
                                          temporary.size() - slash - 2 - 7));
    char* letters = temporary.data() + temporary.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memset(letters, 'X', 6);
        // mkstemp's letters, without its file: the link below must make the name itself.
        const int probe = mkostemp(temporary.data(), O_CLOEXEC);
        if (probe < 0) return errno;
        ::close(probe);
        ::unlink(temporary.constData());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporary.constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const TemporaryName live(temporary);
        if (::rename(temporary.constData(), target.constData()) == 0) {
            ::fremovexattr(fd, kOwnerAttribute);  // the output carries no mark
            return 0;
        }
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    return EEXIST;
}

// The file systems without a refusing rename say so with one of these.
bool noRefusingRename(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// And those without hard links (FAT and exFAT, many FUSE file systems) with one of these.
bool noHardLinks(int error) {
    return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EINVAL;
}

// Names the complete temporary target where neither a refusing rename nor a link can: an empty
// placeholder made under the name with O_EXCL takes it (refused where anything is there, in any
// case on a file system that ignores case), and the temporary is renamed over it, replacing
// only that placeholder. A reader sees an empty file for that moment; a signal then removes it.
int renameOverPlaceholder(const QByteArray& temporary, const QByteArray& target) {
    const int placeholder =
        ::open(target.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (placeholder < 0) return errno;
    const TemporaryName live(target);
    struct stat ours, there;
    int error = 0;
    if (::fstat(placeholder, &ours) != 0 || ::lstat(target.constData(), &there) != 0 ||
        ours.st_dev != there.st_dev || ours.st_ino != there.st_ino) {
        error = EEXIST;  // another program's file took the placeholder's place meanwhile
    } else if (::rename(temporary.constData(), target.constData()) != 0) {
        error = errno;
        ::unlink(target.constData());
    }
    ::close(placeholder);
    return error;
}

}  // namespace

void removeLiveTemporaries() {
    for (LiveTemporary& slot : liveTemporaries)
        if (slot.state.load() == LiveTemporary::Live) ::unlink(slot.name);
}

WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                          NewFileMode mode, IfExists ifExists) {
    // The name's own bytes, relative or not (native_path.h).
    const QByteArray target = nativePath(path);
    const QByteArray directory = nativePath(directoryOf(path));
    if (ifExists == IfExists::Replace) removeStaleTemporaries(directory);

    // An unnamed file in the target's directory: killed at any moment, the process leaves
    // nothing behind. It gets its name only once complete, by a link that refuses to replace.
    if (mode == NewFileMode::Unnamed) {
        const int fd = openUnnamed(directory);
        if (fd < 0 && !noUnnamedFiles(errno)) return failed(errno);
        if (fd >= 0) {
            int error = produceInto(fd, produce, false);
            const QByteArray self = linkableName(fd);
            if (!error && ifExists == IfExists::Replace) {
                QByteArray temporary = hiddenName(directory, fileNameOf(path));
                error = replaceWithUnnamed(fd, self, temporary, target);
            } else if (!error && ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(),
                                          AT_SYMLINK_FOLLOW) != 0)
                error = errno;
            return named(directory, closeChecked(fd, error));
        }
    }

    QByteArray temporary = hiddenName(directory, fileNameOf(path));
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const TemporaryName live(temporary);
    if (const int error = closeChecked(fd, produceInto(fd, produce, true))) {
        ::unlink(temporary.constData());
        return failed(error);
    }
    int error = 0;
    if (ifExists == IfExists::Replace) {
        error = ::rename(temporary.constData(), target.constData()) == 0 ? 0 : errno;
    } else if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                           RENAME_NOREPLACE) != 0) {
        error = errno;
        if (noRefusingRename(error)) {
            // No such rename on this file system: a hard link is just as refusing.
            error = ::link(temporary.constData(), target.constData()) == 0 ? 0 : errno;
            if (noHardLinks(error)) error = renameOverPlaceholder(temporary, target);
        }
    }
    ::unlink(temporary.constData());
    return named(directory, error);
}

PreparedFile writeUnnamedFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                              IfExists ifExists) {
    const QByteArray directory = nativePath(directoryOf(path));
    if (ifExists == IfExists::Replace) removeStaleTemporaries(directory);
    const int fd = openUnnamed(directory);
    if (fd < 0) {
        if (!noUnnamedFiles(errno)) return {{}, failed(errno)};
        return {{}, writeNewFile(path, produce, NewFileMode::Unnamed, ifExists)};
    }
    int error = 0;
    {
        FileWriter writer(fd);
        if (!(produce(writer) && writer.flush())) error = writer.error() ? writer.error() : EIO;
    }
    if (error) {
        ::close(fd);
        return {{}, failed(error)};
    }
    return {{fd, path, ifExists}, {}};
}

namespace {

// What naming one unnamed file needs, made before any file of a group is named.
struct Naming {
    QByteArray target;
    QByteArray directory;
    QByteArray self;       // linkableName
    QByteArray temporary;  // hiddenName, for a replacing rename
    int error = 0;
    int directoryError = 0;  // of a file on another file system than the first
    bool sameSystem = false;
};

// The outcome of a file of the group; without memory for the words of a failure, the failure
// all the same.
WriteOutcome groupOutcome(const Naming& naming, int error, int syncError, int namesError) {
    const int unsynced = naming.directoryError ? naming.directoryError
                         : naming.sameSystem   ? namesError
                                               : 0;
    if (!error && !unsynced) return {WriteOutcome::Written, {}};
    const WriteOutcome::Status status =
        error == EEXIST ? WriteOutcome::Exists : WriteOutcome::Failed;
    try {
        if (!error)
            return {status,
                    notDurable(
                        naming.directoryError ? "the directory's sync" : "the file system's sync",
                        unsynced),
                    unsynced};
        if (error == EEXIST) return {status, reason(error), error};
        if (error == syncError)
            return {status, QStringLiteral("the file system's sync failed: ") + reason(error),
                    error};
        return failed(error);
    } catch (const std::bad_alloc&) {
        return {status, QStringLiteral("failed (no memory to say why)"), error ? error : unsynced};
    }
}

}  // namespace

std::vector<WriteOutcome> nameUnnamedFiles(std::vector<UnnamedFile>& files) {
    std::vector<WriteOutcome> outcomes(files.size());
    if (files.empty()) return outcomes;
    // All that the naming needs is made first: a lack of memory once some files have their
    // names would leave them named but not reported so. From here to the outcomes, nothing is
    // allocated.
    std::vector<Naming> namings(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Naming& naming = namings[i];
        naming.target = nativePath(files[i].path);
        naming.directory = nativePath(directoryOf(files[i].path));
        naming.self = linkableName(files[i].fd);
        if (files[i].ifExists == IfExists::Replace) {
            ownStamp();  // the hidden name's mark, made now
            naming.temporary = hiddenName(naming.directory, fileNameOf(files[i].path));
            naming.temporary.detach();
        }
    }
    struct stat first;
    const bool firstKnown = ::fstat(files.front().fd, &first) == 0;
    // The bytes of every file reach the disk before any of them gets its name: one syncfs for
    // the file system of the first, an fsync for a file on another.
    const int syncError = ::syncfs(files.front().fd) == 0 ? 0 : errno;
    for (size_t i = 0; i < files.size(); ++i) {
        UnnamedFile& file = files[i];
        Naming& naming = namings[i];
        int& error = naming.error;
        error = syncError;
        struct stat st;
        naming.sameSystem = firstKnown && ::fstat(file.fd, &st) == 0 && st.st_dev == first.st_dev;
        if (!error && !naming.sameSystem && ::fsync(file.fd) != 0) error = errno;
        if (!error && file.ifExists == IfExists::Replace)
            error = replaceWithUnnamed(file.fd, naming.self, naming.temporary, naming.target);
        else if (!error && ::linkat(AT_FDCWD, naming.self.constData(), AT_FDCWD,
                                    naming.target.constData(), AT_SYMLINK_FOLLOW) != 0)
            error = errno;
        if (!error && !naming.sameSystem) naming.directoryError = syncDirectory(naming.directory);
    }
    // And the names reach it before any is reported written.
    const int namesError = ::syncfs(files.front().fd) == 0 ? 0 : errno;
    for (size_t i = 0; i < files.size(); ++i) {
        const int error = closeChecked(files[i].fd, namings[i].error);
        files[i].fd = -1;
        outcomes[i] = groupOutcome(namings[i], error, syncError, namesError);
    }
    return outcomes;
}

bool WriteOutcome::outOfSpace() const {
    return status == Failed &&
           (systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG);
}

}  // namespace lumora
