#pragma once
// Writing a file that must be new. The bytes go into an unnamed file in the target's directory
// (O_TMPFILE); every write, the fsync and the close are checked; then the file gets the target's
// name with a link that refuses to replace, and the directory is synced. An existing file is
// never touched, even one that appears while we write (that is reported as Exists). Killed at
// any moment, or after a power cut, a save leaves either nothing or the complete file. Where the
// file system has no unnamed files, a hidden named temporary takes their place (removed on any
// failure, and by removeUnfinishedTemporaries() from a signal handler; only SIGKILL in mid-write
// can leave it). The new file gets the permissions a new file
// normally gets (0666 less the umask).
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

namespace lumora {

// Buffered writes to a file descriptor that remember the first failure.
class FileWriter {
  public:
    // Without memory for its buffer it writes unbuffered.
    explicit FileWriter(int fd);
    bool write(const void* data, std::size_t size);
    bool flush();
    void fail(int error) { error_ = error_ ? error_ : error; }  // a producer's own failure
    int error() const { return error_; }  // errno of the first failure, 0 when none

  private:
    bool writeAll(const char* data, std::size_t size);
    static constexpr std::size_t kBufferSize = 1 << 20;
    int fd_;
    std::vector<char> buffer_;
    int error_ = 0;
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
WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce,
                          NewFileMode mode = NewFileMode::Unnamed);

// Removes the hidden named temporaries of the saves in progress, for a handler of a signal that
// ends the process (SIGINT, SIGTERM, SIGHUP), before it ends it: async-signal-safe, it only
// calls unlink. Only SIGKILL (or a power cut) can then leave a temporary behind.
void removeUnfinishedTemporaries() noexcept;

}  // namespace lumora
