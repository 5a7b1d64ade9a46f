#include "system/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "system/native_path.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr qint64 kBand = 4 << 20;  // below this the calling thread reads alone

FileContents failure(const QString& why) {
    FileContents contents;
    contents.error = why;
    return contents;
}

QString systemReason(int error) {
    return unreadableReason(error);
}

// Why a file of this kind cannot be read as a picture; empty for a regular file.
QString notRegular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("unreadable: it is a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("unreadable: a FIFO, not a regular file");
    if (S_ISSOCK(mode)) return QStringLiteral("unreadable: a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("unreadable: a device, not a regular file");
    return QStringLiteral("unreadable: not a regular file");
}

}  // namespace

QString unreadableReason(int error) {
    return QStringLiteral("unreadable: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString shrankReason() {
    return QStringLiteral("truncated: the file got shorter while it was read");
}

QString changedReason() {
    return QStringLiteral("changed: the file was written to while it was read");
}

namespace {

bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
           same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
}

timespec coarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Whether another program has the file open for writing: a read lease cannot be had then. A
// lease that cannot be had for another reason (a file of another user) says nothing.
bool openForWriting(int fd) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

// The kernel stamps a write when it starts, with the coarse clock, which moves a tick (a few
// milliseconds) at a time: writes within the tick of the last change leave the times as they
// are, and a long write under way goes on unseen. A file changed in the current tick, or open
// for writing elsewhere, is looked at again each tick until the tick has passed and the writer
// has let go (for at most kWriterWaitMs): from then on any write moves its change time, which
// the look once it is read sees. False when it changed meanwhile (it is being written).
constexpr int kWriterWaitMs = 200;

bool settled(int fd, struct stat& info) {
    if (before(info.st_ctim, coarseNow()) && !openForWriting(fd)) return true;
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    tick.tv_nsec = std::max<long>(tick.tv_nsec, 1'000'000);
    const long ticks = kWriterWaitMs * 1'000'000L / tick.tv_nsec;
    for (long waited = 0; waited < ticks; ++waited) {
        ::nanosleep(&tick, nullptr);
        struct stat again {};
        if (::fstat(fd, &again) != 0 || !sameFile(again, info)) return false;
        if (before(info.st_ctim, coarseNow()) && !openForWriting(fd)) return true;
    }
    // Open for writing but untouched all this while: taken as it is.
    return before(info.st_ctim, coarseNow());
}

}  // namespace

bool OpenedFile::changedSinceOpened() const {
    struct stat now {};
    return fd_ < 0 || ::fstat(fd_, &now) != 0 || !sameFile(now, opened_);
}

// Reads by explicit offset and leaves the descriptor's file position alone, so several bands can
// use one descriptor at the same time. The sign tells the outcomes apart: a negative result is an
// errno, a result below count means the file ended early.
qint64 readFileRange(int fd, uchar* into, qint64 at, qint64 count) {
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, into + done, size_t(count - done), off_t(at + done));
        if (n < 0) {
            // A signal that arrived before any byte was read is no failure; the same range is
            // asked for again.
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

OpenedFile OpenedFile::open(const QString& path) {
    OpenedFile file;
    const QByteArray name = nativePath(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        file.error_ = errno == ENOENT || errno == ENOTDIR ? QStringLiteral("missing: no such file")
                                                          : systemReason(errno);
        return file;
    }
    if (QString why = notRegular(info.st_mode); !why.isEmpty()) {
        file.error_ = why;
        file.fifo_ = S_ISFIFO(info.st_mode);
        return file;
    }
    // O_NONBLOCK: should the name become a FIFO between the look and the open, the open does
    // not wait for a writer; the look at the open file below refuses it.
    file.fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd_ < 0) {
        file.error_ = systemReason(errno);
        return file;
    }
    if (::fstat(file.fd_, &info) != 0) {
        file.error_ = systemReason(errno);
        return file;
    }
    if (QString why = notRegular(info.st_mode); !why.isEmpty()) {
        file.error_ = why;
        return file;
    }
    if (!settled(file.fd_, info)) {
        file.error_ = changedReason();
        return file;
    }
    file.size_ = info.st_size;
    file.opened_ = info;
    return file;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      fifo_(other.fifo_),
      size_(other.size_),
      opened_(other.opened_),
      error_(std::move(other.error_)) {}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileContents readWholeFile(const QString& path, qint64 maxBytes, const std::atomic<bool>* cancel) {
    return readWholeFile(OpenedFile::open(path), maxBytes, cancel);
}

FileContents readWholeFile(const OpenedFile& fd, qint64 maxBytes, const std::atomic<bool>* cancel) {
    if (!fd.ok()) return failure(fd.error());
    const qint64 size = fd.size();
    FileContents contents;
    contents.size = size;
    if (size <= 0) return contents;
    if (size > maxBytes)
        return failure(QStringLiteral("too large: a file of more than %1 MB").arg(maxBytes >> 20));
    contents.bytes = ByteBuffer::allocate(size);
    if (contents.bytes.isNull()) return failure(outOfMemoryReason());

    const int bands = int((size + kBand - 1) / kBand);
    std::atomic<qint64> shortAt{size};  // where the first band that came short ended
    std::atomic<int> error{0};
    std::atomic<bool> stopped{false};
    parallelTasks(bands, std::min(bands, defaultThreadCount()), [&](int band) {
        if (cancel && cancel->load(std::memory_order_relaxed)) stopped = true;
        if (stopped || error.load(std::memory_order_relaxed)) return;
        const qint64 at = band * kBand;
        const qint64 count = std::min(kBand, size - at);
        const qint64 n = readFileRange(fd.fd(), contents.bytes.data() + at, at, count);
        if (n < 0) {
            int none = 0;
            error.compare_exchange_strong(none, int(-n));
        } else if (n < count) {
            qint64 seen = shortAt.load();
            while (at + n < seen && !shortAt.compare_exchange_weak(seen, at + n)) {
            }
        }
    });
    if (stopped) return failure(QStringLiteral("cancelled"));
    if (error) return failure(systemReason(error));
    if (shortAt < size) return failure(shrankReason());
    if (fd.changedSinceOpened()) return failure(changedReason());
    return contents;
}

}  // namespace lumora
