/*
 * Builds and judges stamps of four words parted by spaces. Making one joins host and boot with the
 * pid and its start time from /proc; judging one splits it again and compares it whole with a
 * stamp made now, so both must be written alike.
 */
#include "system/temporary_owner.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "system/proc_file.h"

namespace lumora {
namespace {

struct Stamp {
    std::string host, boot;
    long long pid = 0, start = 0;
};

bool parse(const std::string& text, Stamp* stamp) {
    std::istringstream in(text);
    std::string rest;
    // A fifth word fails the parse, and the pid's range lets ownerPid narrow it to pid_t
    // unchanged.
    return bool(in >> stamp->host >> stamp->boot >> stamp->pid >> stamp->start) && !(in >> rest) &&
           stamp->pid > 0 && stamp->pid <= INT_MAX;
}

// Field 22 of /proc/PID/stat, the start in clock ticks since boot; counted after the name,
// which may hold spaces and parentheses of its own.
std::string startOf(pid_t pid) {
    const std::string stat = procFileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return {};
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    // The first word after the name is field 3, so the twentieth word read is the start.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

}  // namespace

std::string thisHost() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "unknown";
    std::string host(name);
    // A space would split the host into two words, and parse would refuse the stamp.
    for (char& c : host)
        if (c == ' ') c = '_';
    return host;
}

std::string thisBoot() {
    return procFileFirstLine("/proc/sys/kernel/random/boot_id");
}

std::string ownerStamp(pid_t pid) {
    const std::string boot = thisBoot();
    return boot.empty() ? std::string() : ownerStamp(pid, thisHost(), boot);
}

std::string ownerStamp(pid_t pid, const std::string& host, const std::string& boot) {
    const std::string start = startOf(pid);
    if (boot.empty() || start.empty()) return {};
    return host + " " + boot + " " + std::to_string(pid) + " " + start;
}

pid_t ownerPid(const std::string& stamp) {
    Stamp parsed;
    return parse(stamp, &parsed) ? pid_t(parsed.pid) : 0;
}

bool ownerHasEnded(const std::string& stamp, const std::string& host, const std::string& boot,
                   const std::string& current) {
    Stamp parsed;
    if (!parse(stamp, &parsed) || parsed.host != host) return false;
    // Start ticks count from boot, so pid and start tell processes apart only within one boot.
    if (parsed.boot != boot) return true;
    return current != stamp;
}

}  // namespace lumora
