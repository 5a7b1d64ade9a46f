#include "system/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    return QStringLiteral("unreadable: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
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

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

qint64 readFileRange(int fd, uchar* into, qint64 at, qint64 count) {
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, into + done, size_t(count - done), off_t(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int openRegularFile(const QString& path, QString* why, qint64* size) {
    const QByteArray name = nativePath(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        *why = errno == ENOENT || errno == ENOTDIR ? QStringLiteral("missing: no such file")
                                                   : systemReason(errno);
        return -1;
    }
    if (*why = notRegular(info.st_mode); !why->isEmpty()) return -1;
    // O_NONBLOCK: should the name become a FIFO between the look and the open, the open does
    // not wait for a writer; the look at the open file below refuses it.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = systemReason(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        *why = systemReason(errno);
    } else if (*why = notRegular(info.st_mode); why->isEmpty()) {
        *size = info.st_size;
        return fd;
    }
    ::close(fd);
    return -1;
}

FileContents readWholeFile(const QString& path, qint64 maxBytes, const std::atomic<bool>* cancel) {
    QString why;
    qint64 size = 0;
    const Descriptor fd(openRegularFile(path, &why, &size));
    if (fd.get() < 0) return failure(why);
    FileContents contents;
    contents.size = size;
    if (size <= 0) return contents;
    if (size > maxBytes)
        return failure(QStringLiteral("too large: a file of more than %1 MB").arg(maxBytes >> 20));
    contents.bytes = ByteBuffer::allocate(size);
    if (contents.bytes.isNull()) return failure(QStringLiteral("too large: out of memory"));

    const int bands = int((size + kBand - 1) / kBand);
    std::atomic<qint64> shortAt{size};  // where the first band that came short ended
    std::atomic<int> error{0};
    std::atomic<bool> stopped{false};
    parallelTasks(bands, std::min(bands, defaultThreadCount()), [&](int band) {
        if (cancel && cancel->load(std::memory_order_relaxed)) stopped = true;
        if (stopped || error.load(std::memory_order_relaxed)) return;
        const qint64 at = band * kBand;
        const qint64 count = std::min(kBand, size - at);
        const qint64 n = readFileRange(fd.get(), contents.bytes.data() + at, at, count);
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
    if (shortAt < size)
        return failure(QStringLiteral("truncated: the file got shorter while it was read"));
    return contents;
}

}  // namespace lumora
