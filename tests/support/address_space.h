#pragma once
// The process's mapped address space, for tests that lower RLIMIT_AS in a child process so
// that thread stacks or large buffers cannot be had.
#include <sys/resource.h>
#include <unistd.h>
#include <QFile>

namespace lumora::testing {

inline rlim_t mappedBytes() {
    QFile status("/proc/self/statm");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    return rlim_t(status.readAll().split(' ').value(0).toULongLong()) *
           rlim_t(sysconf(_SC_PAGESIZE));
}

// Lets the process map only `room` bytes more than it has now.
inline void limitAddressSpace(rlim_t room) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mappedBytes() + room;
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace lumora::testing
