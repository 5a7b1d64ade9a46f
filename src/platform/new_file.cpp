/*
 * Creates a file by filling a temporary and then claiming the final name in one step. The caller's
 * function writes through a buffer that keeps its first error, so a failed write still surfaces at
 * the final flush even if its result was ignored. The name is claimed only after permissions,
 * content, flush and close have succeeded.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // Used when the status file cannot be opened or has no Umask line.
    return 022;
}

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

bool FileWriter::write(const void* data, std::size_t size) {
    if (error_) return false;
    const char* bytes = static_cast<const char*>(data);
    // Buffered bytes go out first to keep the order; a block of 1 MiB or more is then written at
    // once.
    if (buffer_.size() + size > kBufferSize && !flush()) return false;
    if (size >= kBufferSize) {
        buffer_.assign(bytes, bytes + size);
        return flush();
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool FileWriter::flush() {
    if (error_) return false;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // A write may take fewer bytes than asked, so the loop resumes at done.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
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
    buffer_.clear();
    return true;
}

WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // Renames and hard links work only within one file system, hence the target's own directory.
    // Cutting the name to 200 bytes leaves room for the dot and suffix.
    QByteArray temporary = QFile::encodeName(info.absolutePath()) + "/." +
                           QFile::encodeName(info.fileName()).left(200) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return {WriteOutcome::Failed, reason(errno)};
    auto fail = [&](int error) {
        ::unlink(temporary.constData());
        return WriteOutcome{WriteOutcome::Failed, reason(error)};
    };
    // mkostemp creates the file with mode 0600; with a umask of 022 this makes it 0644.
    if (::fchmod(fd, 0666 & ~processUmask()) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    FileWriter writer(fd);
    const bool produced = produce(writer) && writer.flush();
    const int writeError = writer.error();
    const int closed = ::close(fd);
    // Saved at once, since the unlink in fail may change errno.
    const int closeError = errno;
    if (!produced) return fail(writeError ? writeError : EIO);
    if (closed != 0) return fail(closeError);
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE) == 0)
        return {WriteOutcome::Written, {}};
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // No such rename on this file system: a hard link is just as refusing.
        if (::link(temporary.constData(), target.constData()) == 0) {
            ::unlink(temporary.constData());
            return {WriteOutcome::Written, {}};
        }
        error = errno;
    }
    ::unlink(temporary.constData());
    // Both the rename and the link report a taken name as EEXIST.
    if (error == EEXIST) return {WriteOutcome::Exists, reason(error)};
    return {WriteOutcome::Failed, reason(error)};
}

}  // namespace lumora
