#pragma once
// The small text files of /proc and /sys (a control group's limits, the memory free now), read
// with plain system calls: a stream would throw from inside its own buffer when a read fails or
// its buffer cannot be had, on whatever thread asked, where only a lack of memory is expected.
#include <string>

namespace lumora {

// The whole file, at most 1 MB of it; empty when it cannot be opened or read. Throws only
// std::bad_alloc, for the text itself.
std::string procFileText(const std::string& path);
// Its first line, without the line's end.
std::string procFileFirstLine(const std::string& path);

}  // namespace lumora
