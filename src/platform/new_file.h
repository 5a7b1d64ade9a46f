#pragma once
// Writing a file that must be new. The bytes go into a temporary file in the target's directory;
// every write and the close are checked; then the temporary takes the target's name with a
// rename that refuses to replace (or a hard link where the file system has no such rename), so
// an existing file is never touched, even one that appears while we write. On any failure the
// temporary is removed: no partial file is left behind. The new file gets the permissions a new
// file normally gets (0666 less the umask).
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

namespace lumora {

// Buffered writes to a file descriptor that remember the first failure.
class FileWriter {
  public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    bool write(const void* data, std::size_t size);
    bool flush();
    int error() const { return error_; }  // errno of the first failure, 0 when none

  private:
    static constexpr std::size_t kBufferSize = 1 << 20;
    int fd_;
    std::vector<char> buffer_;
    int error_ = 0;
};

struct WriteOutcome {
    enum Status { Written, Exists, Failed } status = Failed;
    QString error;  // the reason, for Exists and Failed
};

// produce writes the file's bytes and returns false if it could not (the writer's error, if
// any, becomes the reason).
WriteOutcome writeNewFile(const QString& path, const std::function<bool(FileWriter&)>& produce);

}  // namespace lumora
