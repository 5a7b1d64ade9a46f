/*
 * Works out how much memory a batch may hold, then admits pieces of work against that figure.
 * defaultMemoryBudget feeds the usable memory, the address-space room and the resident size to
 * budgetFrom; in the first two, 0 means unknown or no limit. The gate, MemoryBudget, keeps its
 * counts and tickets under one mutex: acquire queues by ticket, fits decides, take records, and
 * release wakes the waiters. Each piece must be released with the size it was admitted with.
 */
#include "system/memory_budget.h"

#include "system/proc_file.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "system/control_groups.h"
#include "system/limits.h"

namespace lumora {

// Text without a leading number gives 0 too, and a number too large for strtoull comes back as its
// maximum, which the 2^62 test turns into no limit.
std::int64_t memoryLimitFromText(const std::string& text) {
    if (text.empty() || text == "max") return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    // v1 says "no limit" with the largest page-aligned 63-bit number.
    if (value == 0 || value >= (1ull << 62)) return 0;
    return std::int64_t(value);
}

namespace {

std::int64_t machineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0;
}

}  // namespace

bool underAMemoryGroupLimit() {
    const std::int64_t usable = usableMemory();
    return usable > 0 && usable < machineMemory();
}

std::int64_t usableMemory() {
    std::int64_t usable = machineMemory();
    forEachControlGroup("memory", [&](const std::string& dir, bool v2) {
        const std::int64_t limit = memoryLimitFromText(
            procFileFirstLine(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes")));
        // The tightest level wins: a 16 GiB machine under limits of 8 and 4 GiB gives 4 GiB.
        if (limit > 0) usable = usable > 0 ? std::min(usable, limit) : limit;
    });
    return usable;
}

std::int64_t budgetFrom(std::int64_t usable, std::int64_t addressRoom, std::int64_t resident) {
    // resident comes off usable alone, since addressSpaceRoom has already left out what is mapped.
    std::int64_t room = usable > 0 ? usable - std::max<std::int64_t>(0, resident) : 0;
    if (addressRoom > 0) room = usable > 0 ? std::min(room, addressRoom) : addressRoom;
    if (usable <= 0 && addressRoom <= 0) return kMostDefaultBudget;
    const std::int64_t floor = std::min(kLeastDefaultBudget, room / 2);
    // With 400 MiB of room the quarter is 100 MiB, but the floor is min(256, 200), so the budget
    // is 200 MiB. A negative room gives 0 from the clamp, then the smallest budget.
    return std::max(kSmallestBudget,
                    std::clamp(room / 4, std::max<std::int64_t>(floor, 0), kMostDefaultBudget));
}

namespace {

// /proc/self/statm's fields: the mapped pages and the resident ones.
std::pair<std::int64_t, std::int64_t> statm() {
    std::istringstream in(procFileText("/proc/self/statm"));
    long long mapped = 0, resident = 0;
    in >> mapped >> resident;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    return {mapped * page, resident * page};
}

// The value of one "name value" line of a cgroup's memory.stat; 0 when missing.
std::int64_t statValue(const std::string& path, const std::string& name) {
    std::istringstream in(procFileText(path));
    for (std::string key; in >> key;) {
        long long value = 0;
        in >> value;
        if (key == name) return value;
    }
    return 0;
}

}  // namespace

std::int64_t addressSpaceRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    // A limit already reached gives 1, not 0, which budgetFrom would read as no limit at all.
    return std::max<std::int64_t>(1, std::int64_t(limit.rlim_cur) - statm().first);
}

std::int64_t residentBytes() {
    return statm().second;
}

std::int64_t memAvailableFromText(const std::string& meminfo) {
    const size_t at = meminfo.find("MemAvailable:");
    if (at == std::string::npos) return 0;
    return std::int64_t(std::strtoll(meminfo.c_str() + at + 13, nullptr, 10)) * 1024;
}

std::int64_t memoryFreeNow() {
    std::int64_t free = 0;
    const auto take = [&](std::int64_t bytes) {
        if (bytes > 0) free = free > 0 ? std::min(free, bytes) : bytes;
    };
    { take(memAvailableFromText(procFileText("/proc/meminfo"))); }
    forEachControlGroup("memory", [&](const std::string& dir, bool v2) {
        const std::int64_t limit = memoryLimitFromText(
            procFileFirstLine(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes")));
        if (limit <= 0) return;
        const std::int64_t used = memoryLimitFromText(
            procFileFirstLine(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes")));
        // The file pages it could drop are to be had too.
        const std::int64_t droppable =
            statValue(dir + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file");
        // A 1024 MiB limit with 900 MiB used, 300 of them droppable, leaves 424 MiB. The outer
        // bound keeps a full group from looking unknown.
        take(std::max<std::int64_t>(1, limit - std::max<std::int64_t>(0, used - droppable)));
    });
    return free;
}

int runsLikeThis() {
    const std::string comm = procFileFirstLine("/proc/self/comm");
    const std::string group = procFileText("/proc/self/cgroup");
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc || comm.empty()) return 1;
    int runs = 0;
    // A process may end while it is looked at: its files then read as empty.
    while (const dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (procFileFirstLine(dir + "/comm") == comm && procFileText(dir + "/cgroup") == group)
            ++runs;
    }
    return std::max(1, runs);
}

std::int64_t defaultMemoryBudget() {
    // Runs of this program side by side (xargs -P) share the memory: each counts its part.
    const std::int64_t usable = usableMemory();
    // Only usable is divided, as the other figures are this process's own: 8 GiB among 4 runs is 2
    // GiB each, and with 256 MiB resident the budget is a quarter of 1792 MiB, 448 MiB.
    return budgetFrom(usable > 0 ? usable / runsLikeThis() : 0, addressSpaceRoom(),
                      residentBytes());
}

void MemoryBudget::setFreeMemoryProbe(std::function<std::int64_t()> probe,
                                      std::chrono::milliseconds reuseFor) {
    std::lock_guard lock(mutex_);
    freeNow_ = std::move(probe);
    probeReuse_ = reuseFor;
    probedFree_ = 0;
}

// Called with mutex_ held, and so is the probe, which must not call back into this budget. A
// refusal happens only while another piece is in, so a later release is there to wake the one
// refused.
bool MemoryBudget::fits(std::int64_t bytes) {
    if (pieces_ == 0) return true;
    if (held_ + bytes > limit_) return false;
    if (!freeNow_) return true;
    const auto now = std::chrono::steady_clock::now();
    // After a probe that found 6400 MiB, pieces up to 100 MiB reuse that figure until probeReuse_
    // has passed.
    if (probedFree_ <= 0 || bytes > probedFree_ / 64 || now - probedAt_ >= probeReuse_) {
        probedFree_ = freeNow_();
        probedAt_ = now;
    }
    const std::int64_t free = probedFree_;
    return free <= 0 || bytes <= free - free / 4;
}

std::optional<std::int64_t> parseMemorySize(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,16})(\\.\\d{1,3})?([KMGT]?)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QString unit = match.captured(3).toUpper();
    if (unit.isEmpty() && !match.captured(2).isEmpty()) return std::nullopt;  // no part-bytes
    const int shift = unit.isEmpty() ? 0 : 10 * (1 + int(QStringLiteral("KMGT").indexOf(unit)));
    const long double value = (match.captured(1) + match.captured(2)).toDouble();
    // 1.5G gives 1610612736 bytes; a part of a byte is dropped, so 1.001K gives 1025.
    const long double bytes = std::floor(value * std::ldexp(1.0L, shift));
    if (bytes < 1 || bytes > std::ldexp(1.0L, 50)) return std::nullopt;
    return std::int64_t(bytes);
}

// Called with mutex_ held, once fits has agreed; held_ may pass limit_ when a large piece goes in
// alone.
void MemoryBudget::take(std::int64_t bytes) {
    held_ += bytes;
    ++pieces_;
    mostHeld_ = std::max(mostHeld_, held_);
    largestPiece_ = std::max(largestPiece_, bytes);
}

void MemoryBudget::acquire(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(0, bytes);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // The ticket test keeps the order even where a later piece would fit. The wait gives up the
    // mutex while it sleeps, which lets release in.
    freed_.wait(lock, [&] { return serving_ == ticket && fits(bytes); });
    ++serving_;
    take(bytes);
    lock.unlock();
    freed_.notify_all();  // the next in line may fit too
}

bool MemoryBudget::tryAcquire(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(0, bytes);
    std::lock_guard lock(mutex_);
    // Equal counters mean that no ticket is waiting.
    if (serving_ != nextTicket_ || !fits(bytes)) return false;
    take(bytes);
    return true;
}

void MemoryBudget::release(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(0, bytes);
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        --pieces_;
    }
    // All are woken because just one ticket is next, and notify_one could wake a waiter whose turn
    // it is not.
    freed_.notify_all();
}

std::int64_t MemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::int64_t MemoryBudget::largestPiece() const {
    std::lock_guard lock(mutex_);
    return largestPiece_;
}

int MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return int(nextTicket_ - serving_);
}

std::int64_t MemoryBudget::mostHeld() const {
    std::lock_guard lock(mutex_);
    return mostHeld_;
}

}  // namespace lumora
