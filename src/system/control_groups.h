#pragma once
// This process's control groups, the one reader of /proc/self/cgroup: a group's limit binds
// every group below it, so a caller looks at the process's own group and each one above it.
#include <functional>
#include <string>

namespace lumora {

// Calls visit(directory, v2) for this process's group of the given controller ("cpu",
// "memory") and every group above it: cgroup v2's unified groups under /sys/fs/cgroup (the
// "0::PATH" line), v1's under /sys/fs/cgroup/CONTROLLER (the line naming the controller).
void forEachControlGroup(const std::string& controller,
                         const std::function<void(const std::string& dir, bool v2)>& visit);

}  // namespace lumora
