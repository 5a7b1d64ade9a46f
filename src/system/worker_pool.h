#pragma once
// Runs work(begin, end) over the rows [0, rows) on up to `threads` threads, in chunks taken from a
// shared counter so that uneven rows (a circle's inside is dearer than its outside) balance out.
// The helpers come from one worker pool, started once for the process and sized from its CPU
// affinity mask. A helper that cannot be had is no failure: the calling thread always works too,
// and takes whatever the helpers do not.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

// The cores this process may run on (its affinity mask), at least 1.
int defaultThreadCount();

class WorkerPool {
  public:
    // A pool of up to `helpers` threads; as many as can be started.
    explicit WorkerPool(int helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool: defaultThreadCount() - 1 helpers, started on first use.
    static WorkerPool& shared();

    int size() const { return int(threads_.size()); }
    // Runs task on the calling thread and on up to `copies` helpers that are free to take it;
    // returns once every copy that started has ended.
    void run(int copies, const std::function<void()>& task);

  private:
    struct Job {
        const std::function<void()>* task;
        int wanted;
        int started = 0;
        int finished = 0;
    };
    void serve();

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::list<Job*> jobs_;
    bool stopping_ = false;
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
