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

FileContents readWholeFile(const QString& path, qint64 maxBytes,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
