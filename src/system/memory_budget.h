#pragma once
// How much memory a batch may hold in pictures at once, and the gate that keeps it there.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumora {

// The memory this process may use: the machine's, or less where a control group sets a limit
// (cgroup v2 memory.max, v1 memory.limit_in_bytes, every level up); 0 when unknown.
std::int64_t usableMemory();
// Whether a control group's limit leaves the process less than the machine's memory.
bool underAMemoryGroupLimit();
// A control group's limit from its file's text ("max", "1073741824", v1's near-2^63 for none);
// 0 when there is none.
std::int64_t memoryLimitFromText(const std::string& text);
// The budget a batch keeps to unless told: budgetFrom with this process's figures, the usable
// memory shared out among the runs of this program in the same control groups (runsLikeThis:
// several started at once by xargs -P would each see all of it free).
std::int64_t defaultMemoryBudget();
// The processes of this program's name (this one too) in this process's control groups.
int runsLikeThis();
// The budget from what there is: usable (usableMemory(), 0 when unknown) less what the process
// holds already (resident), and the room its address-space limit leaves (addressRoom, 0 when
// none): a quarter of the tighter, at most 2 GiB, at least 256 MiB where half of it is that
// much and half of it otherwise (never a floor above what there is), 16 MiB at the least.
std::int64_t budgetFrom(std::int64_t usable, std::int64_t addressRoom, std::int64_t resident);
// The room RLIMIT_AS leaves the process beyond what it has mapped; 0 when it sets none.
std::int64_t addressSpaceRoom();
// The bytes of the process's resident set now.
std::int64_t residentBytes();
// The memory to be had now: /proc/meminfo's MemAvailable, and for each control group up the
// hierarchy its limit less its use (less the file pages it could drop), the least; 0 when
// unknown. Other processes' memory counts here, not in the budget.
std::int64_t memoryFreeNow();
// "MemAvailable:  123456 kB" among /proc/meminfo's lines, in bytes; 0 when missing.
std::int64_t memAvailableFromText(const std::string& meminfo);
// "512M", "2G", "1.5G", "300000K", "1048576" (bytes); K, M, G, T are powers of 1024; nullopt
// for anything else, for zero and for more than 2^50.
std::optional<std::int64_t> parseMemorySize(const QString& text);

// Admits work whose memory fits what is left of the budget; a piece larger than the whole
// budget is admitted alone, once nothing else is in, so every piece is done in the end.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::int64_t limit) : limit_(limit) {}
    // Blocks until bytes fit, then holds them. Pieces are admitted in the order they asked: one
    // that does not fit yet holds back those after it, so a large piece is not starved by a
    // stream of small ones.
    void acquire(std::int64_t bytes);
    // Holds bytes if they fit at once and no piece is waiting; false otherwise, nothing held.
    bool tryAcquire(std::int64_t bytes);
    void release(std::int64_t bytes);
    std::int64_t limit() const { return limit_; }
    std::int64_t held() const;
    std::int64_t mostHeld() const;      // the highest held() so far
    std::int64_t largestPiece() const;  // the largest piece acquired so far
    int waiting() const;                // the pieces asking, not yet admitted
    // With a probe of the memory free now (memoryFreeNow), a piece is admitted only while it
    // also fits three quarters of what the probe says, unless nothing else is in: several
    // processes on one machine then do not each take their whole budget at once. A piece of at
    // most a 64th of what the probe found within reuseFor is admitted on that figure, without
    // probing again: the probe reads several files (a thumbnail's whole work costs less).
    void setFreeMemoryProbe(std::function<std::int64_t()> probe,
                            std::chrono::milliseconds reuseFor = std::chrono::seconds(1));

  private:
    const std::int64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t held_ = 0;
    std::int64_t mostHeld_ = 0;
    std::int64_t largestPiece_ = 0;
    int pieces_ = 0;
    std::uint64_t nextTicket_ = 0;  // the order pieces asked in
    std::uint64_t serving_ = 0;     // the ticket admitted next
    std::function<std::int64_t()> freeNow_;
    std::chrono::milliseconds probeReuse_{0};
    std::int64_t probedFree_ = 0;  // what the probe last found (0: unknown), and when
    std::chrono::steady_clock::time_point probedAt_{};
    bool fits(std::int64_t bytes);
    void take(std::int64_t bytes);
};

// Holds bytes of a budget for its lifetime; without a budget it does nothing.
class BudgetHold {
  public:
    // beforeWaiting, when given, runs when the bytes are not to be had at once (a holder of
    // memory the budget does not count lets it go before it waits).
    BudgetHold(MemoryBudget* budget, std::int64_t bytes,
               const std::function<void()>& beforeWaiting = {})
        : budget_(budget), bytes_(bytes) {
        if (!budget_ || budget_->tryAcquire(bytes_)) return;
        if (beforeWaiting) beforeWaiting();
        budget_->acquire(bytes_);
    }
    ~BudgetHold() { release(); }
    void release() {
        if (budget_) budget_->release(bytes_);
        budget_ = nullptr;
    }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

  private:
    MemoryBudget* budget_;
    std::int64_t bytes_;
};

}  // namespace lumora
