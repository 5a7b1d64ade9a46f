#include "system/new_file.h"

#include "system/native_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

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

}  // namespace

FileWriter::FileWriter(int fd) : fd_(fd) {
    try {
        buffer_.reserve(kBufferSize);
    } catch (const std::bad_alloc&) {
    }
}

bool FileWriter::write(const void* data, std::size_t size) {
    if (error_) return false;
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.capacity() < kBufferSize) return writeAll(bytes, size);
    if (buffer_.size() + size > kBufferSize && !flush()) return false;
    if (size >= kBufferSize) return writeAll(bytes, size);  // large blocks go out as they are
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool FileWriter::flush() {
    if (error_) return false;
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
    return true;
}

namespace {

bool syncDirectory(const QByteArray& directory) {
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Writes the bytes to fd and makes them durable; 0 or the errno of the failure. The caller closes.
int produceInto(int fd, const std::function<bool(FileWriter&)>& produce) {
    if (::fchmod(fd, 0666 & ~processUmask()) != 0) return errno;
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
        syncDirectory(directory);
        return {WriteOutcome::Written, {}};
    }
    if (linkError == EEXIST) return {WriteOutcome::Exists, reason(linkError), linkError};
    return failed(linkError);
}

// The hidden temporaries being written, for removeUnfinishedTemporaries(): fixed slots of
// plain memory, so that a signal handler can read them without locks or allocation. A slot
// is free (0), being filled (1) or holding a name (2); the handler reads only full ones.
constexpr int kTemporarySlots = 32;
struct TemporarySlot {
    std::atomic<int> state{0};
    char name[PATH_MAX];
};
TemporarySlot temporaries[kTemporarySlots];

// The slot that now holds name, or -1 when every slot is taken (that file then has no
// clean-up on a signal).
int rememberTemporary(const QByteArray& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        if (!temporaries[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(temporaries[i].name, name.constData(), size_t(name.size()) + 1);
        temporaries[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0) temporaries[slot].state.store(0, std::memory_order_release);
}

// The file systems that cannot make an unnamed file say so with one of these.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

}  // namespace

WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                          NewFileMode mode) {
    const QFileInfo info(path);
    const QByteArray target = nativePath(info.absoluteFilePath());
    const QByteArray directory = nativePath(info.absolutePath());

    // An unnamed file in the target's directory: killed at any moment, the process leaves
    // nothing behind. It gets its name only once complete, by a link that refuses to replace.
    if (mode == NewFileMode::Unnamed) {
        const int fd = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && !noUnnamedFiles(errno)) return failed(errno);
        if (fd >= 0) {
            int error = produceInto(fd, produce);
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            if (!error && ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(),
                                   AT_SYMLINK_FOLLOW) != 0)
                error = errno;
            return named(directory, closeChecked(fd, error));
        }
    }

    QByteArray temporary = directory + "/." + nativePath(info.fileName()).left(200) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const int slot = rememberTemporary(temporary);
    if (const int error = closeChecked(fd, produceInto(fd, produce))) {
        ::unlink(temporary.constData());
        forgetTemporary(slot);
        return failed(error);
    }
    int error = 0;
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
            // No such rename on this file system: a hard link is just as refusing.
            error = ::link(temporary.constData(), target.constData()) == 0 ? 0 : errno;
        }
    }
    ::unlink(temporary.constData());
    forgetTemporary(slot);
    return named(directory, error);
}

void removeUnfinishedTemporaries() noexcept {
    for (TemporarySlot& slot : temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.name);
}

bool WriteOutcome::outOfSpace() const {
    return status == Failed &&
           (systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG);
}

}  // namespace lumora
