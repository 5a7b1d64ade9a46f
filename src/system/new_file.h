#pragma once
// Writing a file that must be new (or, when asked, replacing one whole). The bytes go into an
// unnamed file in the target's directory (O_TMPFILE); every write, the fsync and the close are
// checked; then the file gets the target's name with a link that refuses to replace, and the
// directory is synced. An existing file is never touched, even one that appears while we write
// (that is reported as Exists). A sync that fails is a failed write, the directory's too: a file
// named but whose name a power cut may take is left in place and reported Failed, its reason
// naming the sync. Killed at any moment, or after a power cut, a save leaves either
// nothing or the complete file. Where the file system has no unnamed files, a hidden named
// temporary takes their place (removed on any failure, and by removeLiveTemporaries on a
// signal; only SIGKILL in mid-write can leave it), named by a rename that refuses to replace,
// else a link; where it has neither (FAT and exFAT cards, many FUSE file systems), an empty
// placeholder made under the name with O_EXCL takes the name and the complete temporary is
// renamed over it at once, so that only the placeholder is ever replaced (a reader may see the
// empty file for that moment; SIGKILL in it can leave it). The new file gets the permissions a new
// file normally gets (0666 less the umask), where the file system keeps any (FAT through
// fusefat keeps none, and says so).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumora {

// Buffered writes to a file descriptor that remember the first failure; or, made without one,
// writes kept in memory (for a part of a file made on its own and joined later).
class FileWriter {
  public:
    // Without memory for a buffer it writes unbuffered.
    explicit FileWriter(int fd);
    FileWriter() : fd_(-1) {}
    bool write(const void* data, std::size_t size);
    bool flush();
    // The bytes written so far, in memory mode.
    const std::vector<char>& bytes() const { return buffer_; }
    void fail(int error) { error_ = error_ ? error_ : error; }  // a producer's own failure
    int error() const { return error_; }  // errno of the first failure, 0 when none

  private:
    bool writeAll(const char* data, std::size_t size);
    // A small buffer first: most files are small, and a thread that frees a megabyte for each
    // hands pages back to the system each time, which stops every other thread of the process
    // for the flush of their address translations. A file that outgrows it gets the megabyte.
    static constexpr std::size_t kFirstBufferSize = 64 << 10;
    static constexpr std::size_t kBufferSize = 1 << 20;
    // What has gone to the file, and how much of it the kernel was asked to start writing to
    // the disk: each megabyte is sent on its way as it is written, so that the fsync at the end
    // waits for the last part only.
    void startWriteback();
    static constexpr std::size_t kWritebackStep = 1 << 20;
    int fd_;
    std::vector<char> buffer_;
    int error_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t writebackStarted_ = 0;
};

struct WriteOutcome {
    enum Status { Written, Exists, Failed } status = Failed;
    QString error;        // the reason, for Exists and Failed
    int systemError = 0;  // its errno, where the system gave one
    // The file system has no room left for it (nor, likely, for the next file).
    bool outOfSpace() const;
};

// produce writes the file's bytes and returns false if it could not (the writer's error, if
// any, becomes the reason).
enum class NewFileMode {
    Unnamed,         // O_TMPFILE where the file system has it, else a named temporary
    NamedTemporary,  // always the named temporary (the fallback, chosen by tests)
};
// Refuse: an existing file (or anything) at path is left alone and reported as Exists.
// Replace: the complete new file takes the place of what is there with one rename, so the old
// file stays whole until the new one is; a symbolic link at path is itself replaced, never
// followed.
enum class IfExists { Refuse, Replace };
WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                          NewFileMode mode = NewFileMode::Unnamed,
                          IfExists ifExists = IfExists::Refuse);

// Many small files, made durable together: each is written into an unnamed file of its
// directory without a sync of its own (writeUnnamedFile), then a group of them is synced with one
// syncfs, named (each by a refusing link, or a replacing rename), and the names synced with a
// second syncfs (nameUnnamedFiles). No named file is ever incomplete, as with writeNewFile; only
// the syncs are shared, and a failed one fails every file it was for.
struct UnnamedFile {
    int fd = -1;
    QString path;
    IfExists ifExists = IfExists::Refuse;
};
struct PreparedFile {
    UnnamedFile file;      // fd >= 0: waiting to be named
    WriteOutcome outcome;  // otherwise the outcome (a failure, or written the usual way where
                           // the file system has no unnamed files)
};
PreparedFile writeUnnamedFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                              IfExists ifExists = IfExists::Refuse);
// Names every file (closing its descriptor) and gives each one's outcome, in order.
std::vector<WriteOutcome> nameUnnamedFiles(std::vector<UnnamedFile>& files);

// Removes the hidden temporaries that writes in progress have named (the fallback where a file
// system has no unnamed files, and the moment before a replacing rename). Safe to call from a
// signal handler: a program that ends on a signal calls it first, so that only SIGKILL can
// leave such a file behind.
void removeLiveTemporaries();

}  // namespace lumora
