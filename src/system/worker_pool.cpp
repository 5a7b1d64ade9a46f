#include "system/worker_pool.h"

#include "system/proc_file.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

#include "system/control_groups.h"

namespace lumora {

namespace {

std::atomic<int> chosenThreads{0};

// When the affinity mask was last read (coarse monotonic milliseconds; never: the least), and
// the count of CPUs it held.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> affinityReadAt{kNever};
std::atomic<int> affinityCpus{0};

std::int64_t coarseMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // no system call
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The CPUs the affinity mask lets this process use (online where it cannot be read). It is read
// again once it is a second old, not for each picture of a batch (several calls a picture): a
// mask changed under a running process (taskset -p) is followed within a second. A forked
// child, which may set its own mask at once, reads its own.
int cpusInAffinityMask(int online) {
    static const bool childReadsItsOwn =
        ::pthread_atfork(nullptr, nullptr, [] { affinityReadAt.store(kNever); }) == 0;
    (void)childReadsItsOwn;
    const std::int64_t now = coarseMilliseconds();
    const std::int64_t readAt = affinityReadAt.load(std::memory_order_acquire);
    if (readAt != kNever && now - readAt < 1000)
        if (const int cpus = affinityCpus.load(std::memory_order_relaxed)) return cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus =
        sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : online;
    affinityCpus.store(cpus, std::memory_order_relaxed);
    affinityReadAt.store(now, std::memory_order_release);
    return cpus;
}

int cpusFor(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return int(std::min<long long>((quota + period - 1) / period, 1 << 16));
}

long long number(const std::string& text, bool* ok) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    *ok = end != text.c_str() && errno == 0;
    return value;
}

}  // namespace

int cpusFromCpuMax(const std::string& cpuMax) {
    std::istringstream in(cpuMax);
    std::string quota, period;
    if (!(in >> quota >> period) || quota == "max") return 0;
    bool quotaOk = false, periodOk = false;
    const long long q = number(quota, &quotaOk), p = number(period, &periodOk);
    return quotaOk && periodOk ? cpusFor(q, p) : 0;
}

int cpusFromCfsQuota(const std::string& quota, const std::string& period) {
    bool quotaOk = false, periodOk = false;
    const long long q = number(quota, &quotaOk), p = number(period, &periodOk);
    return quotaOk && periodOk ? cpusFor(q, p) : 0;
}

int cgroupCpuLimit() {
    int limit = 0;
    forEachControlGroup("cpu", [&](const std::string& dir, bool v2) {
        const int cpus = v2 ? cpusFromCpuMax(procFileFirstLine(dir + "/cpu.max"))
                            : cpusFromCfsQuota(procFileFirstLine(dir + "/cpu.cfs_quota_us"),
                                               procFileFirstLine(dir + "/cpu.cfs_period_us"));
        if (cpus > 0) limit = limit ? std::min(limit, cpus) : cpus;
    });
    return limit;
}

void setThreadCount(int threads) {
    chosenThreads.store(std::max(0, threads), std::memory_order_relaxed);
}

int threadsForPixels(long long pixels) {
    return pixels < (1 << 18) ? 1 : defaultThreadCount();
}

int defaultThreadCount() {
    if (const int chosen = chosenThreads.load(std::memory_order_relaxed)) return chosen;
    // The quota is read once; the affinity mask at most once a second. The count of online
    // CPUs, only where there is no mask, is read once too: the C library reads it from a file
    // each time, which many small pictures would pay for.
    static const int quota = cgroupCpuLimit();
    static const int online = int(std::max(1u, std::thread::hardware_concurrency()));
    const int cpus = cpusInAffinityMask(online);
    return quota > 0 ? std::min(cpus, quota) : cpus;
}

WorkerPool::WorkerPool(int helpers) : limit_(std::max(0, helpers)) {}

int WorkerPool::size() const {
    std::lock_guard lock(mutex_);
    return int(threads_.size());
}

int WorkerPool::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void WorkerPool::grow(int helpers) {
    try {
        while (int(threads_.size()) < std::min(helpers, limit_))
            threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        limit_ = int(threads_.size());  // out of threads or of memory for their stacks
    } catch (const std::bad_alloc&) {
        limit_ = int(threads_.size());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(defaultThreadCount() - 1);
    return pool;
}

void WorkerPool::run(int copies, const std::function<void()>& task) {
    Job job{&task, std::max(0, copies), 0, 0, {}};
    if (job.wanted > 0) {
        {
            std::lock_guard lock(mutex_);
            grow(job.wanted);
            job.wanted = std::min(job.wanted, int(threads_.size()));
            if (job.wanted > 0) jobs_.push_back(&job);
        }
        if (job.wanted > 0) work_.notify_all();
    }
    std::exception_ptr own;
    try {
        task();
    } catch (...) {
        own = std::current_exception();  // thrown again once the helpers are done with job
    }
    if (job.wanted > 0) {
        std::unique_lock lock(mutex_);
        job.wanted = job.started;  // copies not yet taken are not needed any more
        finished_.wait(lock, [&] { return job.finished == job.started; });
        jobs_.remove(&job);
        if (!own) own = job.failure;
    }
    if (own) std::rethrow_exception(own);
}

void WorkerPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        work_.wait(lock, [&] {
            if (stopping_) return true;
            for (Job* j : jobs_)
                if (j->started < j->wanted) {
                    job = j;
                    return true;
                }
            return false;
        });
        if (!job) return;  // stopping
        ++job->started;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job->task)();
        } catch (...) {
            // Carried to the thread that runs the job: an exception leaving this thread would
            // end the process.
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !job->failure) job->failure = failure;
        ++job->finished;
        finished_.notify_all();
    }
}

}  // namespace lumora
