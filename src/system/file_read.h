#pragma once
// Reading a whole file into memory by its name's bytes (native_path.h), for the decoders.
// Contract:
//   - Only a regular file is opened. A FIFO, a device or a socket is refused at once, without
//     opening it (a FIFO's open waits for a writer; a device's may do something).
//   - The file is read, never mapped: a file that shrinks while it is read (a copy still
//     running, another program rewriting it) ends the read early and is refused as truncated,
//     never a bus error. Large files are read in bands by the worker pool's threads side by
//     side, so the copies into fresh memory overlap.
//   - Refused with a one-line reason: missing, a directory, not a regular file, unreadable (the
//     system's reason), larger than maxBytes, no memory for the bytes, cancelled.
#include <QString>
#include <atomic>

#include "system/picture_memory.h"

namespace lumora {

struct FileContents {
    ByteBuffer bytes;  // the whole file; null on failure (and for an empty file)
    qint64 size = 0;   // the file's size in bytes
    QString error;     // why, on failure, e.g. "missing: no such file"
    bool ok() const { return error.isEmpty(); }
};

// The parts, for a reader that reads a file a piece at a time: the open, with the same checks
// (-1 and why set when refused; the caller closes the descriptor), and a read at a position
// until count bytes or the file's end (the bytes read, or -errno).
int openRegularFile(const QString& path, QString* why, qint64* size);
qint64 readFileRange(int fd, uchar* into, qint64 at, qint64 count);

FileContents readWholeFile(const QString& path, qint64 maxBytes,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
