#include "system/memory_budget.h"

#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <fstream>

namespace lumora {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

std::int64_t memoryLimitFromText(const std::string& text) {
    if (text.empty() || text == "max") return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    // v1 says "no limit" with the largest page-aligned 63-bit number.
    if (value == 0 || value >= (1ull << 62)) return 0;
    return std::int64_t(value);
}

std::int64_t usableMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::int64_t usable = pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0;
    const auto take = [&](std::int64_t limit) {
        if (limit > 0) usable = usable > 0 ? std::min(usable, limit) : limit;
    };
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty();
        const bool v1 = (',' + controllers + ',').find(",memory,") != std::string::npos;
        if (!v2 && !v1) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const std::string file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        std::string path = line.substr(second + 1);
        for (;;) {
            take(memoryLimitFromText(firstLine(root + (path == "/" ? "" : path) + file)));
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return usable;
}

std::int64_t defaultMemoryBudget() {
    constexpr std::int64_t kMost = std::int64_t(2) << 30;
    constexpr std::int64_t kLeast = std::int64_t(256) << 20;
    const std::int64_t usable = usableMemory();
    if (usable <= 0) return kMost;
    return std::clamp(usable / 4, kLeast, kMost);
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
    const long double bytes = std::floor(value * std::ldexp(1.0L, shift));
    if (bytes < 1 || bytes > std::ldexp(1.0L, 50)) return std::nullopt;
    return std::int64_t(bytes);
}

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
    freed_.wait(lock, [&] { return serving_ == ticket && fits(bytes); });
    ++serving_;
    take(bytes);
    lock.unlock();
    freed_.notify_all();  // the next in line may fit too
}

bool MemoryBudget::tryAcquire(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(0, bytes);
    std::lock_guard lock(mutex_);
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
