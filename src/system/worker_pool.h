#pragma once
// Runs work(begin, end) over the rows [0, rows) on up to `threads` threads, in chunks taken from a
// shared counter so that uneven rows (a circle's inside is dearer than its outside) balance out.
// The helpers come from one worker pool, started once for the process and sized from its CPU
// affinity mask. A helper that cannot be had is no failure: the calling thread always works too,
// and takes whatever the helpers do not.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora {

// The cores this process may use: its affinity mask (read again once the last reading is a
// second old) or its control group's CPU quota, whichever is smaller, at least 1; or the count
// set by setThreadCount.
int defaultThreadCount();
// The threads for work over a picture of this many pixels: one below a quarter megapixel, where
// waking the pool would cost more than the work; defaultThreadCount() above.
int threadsForPixels(long long pixels);
// Sets what defaultThreadCount gives (0 goes back to the system's figure). Takes effect for
// the shared pool only when called before its first use.
void setThreadCount(int threads);
// The CPUs a control group's quota allows, rounded up: from cgroup v2's cpu.max ("max 100000",
// "150000 100000") or v1's cfs_quota_us and cfs_period_us ("-1" for none); 0 when unlimited or
// unreadable.
int cpusFromCpuMax(const std::string& cpuMax);
int cpusFromCfsQuota(const std::string& quota, const std::string& period);
// The quota of this process's control group and of every group above it, the smallest; 0 when
// none is set.
int cgroupCpuLimit();

class WorkerPool {
  public:
    // A pool of up to `helpers` threads, started as the loops ask for them (a small picture's
    // job, whose loops run on the calling thread alone, starts none); as many as can be started.
    explicit WorkerPool(int helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool: up to defaultThreadCount() - 1 helpers.
    static WorkerPool& shared();

    int size() const;   // the helpers started so far
    int limit() const;  // the most it starts; fewer once a thread could not be had
    // Runs task on the calling thread and on up to `copies` helpers that are free to take it;
    // returns once every copy that started has ended. An exception out of any copy (a lack of
    // memory, std::bad_alloc) is thrown again here, on the calling thread, once all have ended.
    void run(int copies, const std::function<void()>& task);

  private:
    struct Job {
        const std::function<void()>* task;
        int wanted;
        int started = 0;
        int finished = 0;
        std::exception_ptr failure;  // the first copy's exception
    };
    void serve();
    void grow(int helpers);  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::list<Job*> jobs_;
    bool stopping_ = false;
    int limit_;
    std::vector<std::thread> threads_;
};

template <typename Work>
void parallelRows(int rows, int threads, const Work& work,
                  WorkerPool& pool = WorkerPool::shared()) {
    if (rows <= 0) return;
    threads = std::clamp(threads, 1, 256);
    const int chunk = std::max(8, rows / (threads * 8));
    if (threads == 1 || rows <= chunk) {
        work(0, rows);
        return;
    }
    std::atomic<int> next{0};
    const std::function<void()> worker = [&] {
        for (;;) {
            const int begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= rows) return;
            work(begin, std::min(rows, begin + chunk));
        }
    };
    pool.run(std::min(threads, (rows + chunk - 1) / chunk) - 1, worker);
}

// Runs work(i) for every i in [0, count) on up to `threads` threads, one index at a time: for a
// few large tasks (a band of a file to compress) rather than many rows.
template <typename Work>
void parallelTasks(int count, int threads, const Work& work,
                   WorkerPool& pool = WorkerPool::shared()) {
    if (count <= 0) return;
    threads = std::clamp(threads, 1, std::min(count, 256));
    std::atomic<int> next{0};
    const std::function<void()> worker = [&] {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            work(i);
    };
    if (threads == 1)
        worker();
    else
        pool.run(threads - 1, worker);
}

}  // namespace lumora
