/*
 * Reads a whole file through open and read into a string, and cuts that at the first newline when
 * one line is wanted.
 */
#include "system/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {

std::string procFileText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A failure part way drops the chunks already read, so the caller gets empty text rather
        // than a cut one.
        if (got < 0) text.clear();
        if (got <= 0) break;
        try {
            text.append(buffer, size_t(got));
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (text.size() >= (1u << 20)) break;
    }
    ::close(fd);
    return text;
}

std::string procFileFirstLine(const std::string& path) {
    std::string text = procFileText(path);
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace lumora
