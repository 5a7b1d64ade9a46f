#pragma once
// Reading a whole file into memory by its name's bytes (native_path.h), for the decoders.
// Contract:
//   - Only a regular file is opened. A FIFO, a device or a socket is refused at once, without
//     opening it (a FIFO's open waits for a writer; a device's may do something).
//   - The file is read, never mapped: a file that shrinks while it is read (a copy still
//     running, another program rewriting it) ends the read early and is refused as truncated,
//     never a bus error. Large files are read in bands by the worker pool's threads side by
//     side, so the copies into fresh memory overlap.
//   - A file rewritten while it is read (in place, the same size: another program saving over
//     it) is refused as changed, never handed on torn: what fstat says of it (size, inode, the
//     change and modification times to the nanosecond) once it is read must be what it said
//     when it was opened.
//   - Refused with a one-line reason: missing, a directory, not a regular file, unreadable (the
//     system's reason), larger than maxBytes, no memory for the bytes, cancelled, changed.
#include <sys/stat.h>
#include <QString>
#include <atomic>

#include "system/picture_memory.h"

namespace lumora {

// A regular file opened for reading by its name's bytes, refused as readWholeFile refuses it
// (missing, a directory, not a regular file, unreadable); its size as it was when opened.
class OpenedFile {
  public:
    static OpenedFile open(const QString& path);
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&&) = delete;
    OpenedFile(const OpenedFile&) = delete;
    ~OpenedFile();
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    // Refused, without being opened, for being a FIFO (which a caller may read as a stream).
    bool isFifo() const { return fifo_; }
    int fd() const { return fd_; }
    qint64 size() const { return size_; }
    // Whether the file is not what it was when opened (another size or inode, written to or
    // its status changed since): checked once it has been read.
    bool changedSinceOpened() const;

  private:
    OpenedFile() = default;
    int fd_ = -1;
    bool fifo_ = false;
    qint64 size_ = 0;
    struct stat opened_ {};
    QString error_;
};

// Reads [at, at + count) of the file into `into`: the bytes read (fewer where the file ends
// now), or -errno.
qint64 readFileRange(int fd, uchar* into, qint64 at, qint64 count);
// "unreadable: " and the system's reason for errno `error`.
QString unreadableReason(int error);
// What a read of a file that came short while it was read says.
QString shrankReason();
// What a read of a file that changed while it was read says.
QString changedReason();

struct FileContents {
    ByteBuffer bytes;  // the whole file; null on failure (and for an empty file)
    qint64 size = 0;   // the file's size in bytes
    QString error;     // why, on failure, e.g. "missing: no such file"
    bool ok() const { return error.isEmpty(); }
};

FileContents readWholeFile(const QString& path, qint64 maxBytes,
                           const std::atomic<bool>* cancel = nullptr);
FileContents readWholeFile(const OpenedFile& file, qint64 maxBytes,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
