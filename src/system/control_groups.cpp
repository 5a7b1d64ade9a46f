/*
 * Turns the lines of /proc/self/cgroup into directories and hands them to visit, from the
 * process's own group up to the root, with one walk for each line that is v2's or names the
 * controller.
 */
#include "system/control_groups.h"

#include <sstream>
#include <vector>

#include "system/proc_file.h"

namespace lumora {

void forEachControlGroup(const std::string& controller,
                         const std::function<void(const std::string& dir, bool v2)>& visit) {
    // Each line is ID:CONTROLLERS:PATH. Read whole and closed first: one descriptor at a time
    // (a lane's count is planned).
    std::vector<std::string> lines;
    {
        std::istringstream in(procFileText("/proc/self/cgroup"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    for (const std::string& line : lines) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty();
        // The added commas make only whole names match: "cpu" is found in ",cpu,cpuacct," but not
        // in ",cpuset,".
        const bool v1 = (',' + controllers + ',').find(',' + controller + ',') != std::string::npos;
        if (!v2 && !v1) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + controller;
        std::string path = line.substr(second + 1);
        // A path of /a/b visits root/a/b, root/a and then root itself, where "/" is left off so
        // that the directory has no trailing slash.
        for (;;) {
            visit(root + (path == "/" ? "" : path), v2);
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
}

}  // namespace lumora
