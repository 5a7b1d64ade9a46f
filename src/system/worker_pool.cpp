#include "system/worker_pool.h"

#include <sched.h>

#include <new>
#include <system_error>

namespace lumora {

int defaultThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

WorkerPool::WorkerPool(int helpers) {
    try {
        threads_.reserve(size_t(std::max(0, helpers)));
        for (int i = 0; i < helpers; ++i)
            threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        // Out of threads or of memory for their stacks: a smaller pool.
    } catch (const std::bad_alloc&) {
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
    Job job{&task, std::clamp(copies, 0, size())};
    if (job.wanted > 0) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&job);
        }
        work_.notify_all();
    }
    task();
    if (job.wanted == 0) return;
    std::unique_lock lock(mutex_);
    job.wanted = job.started;  // copies not yet taken are not needed any more
    finished_.wait(lock, [&] { return job.finished == job.started; });
    jobs_.remove(&job);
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
        (*job->task)();
        lock.lock();
        ++job->finished;
        finished_.notify_all();
    }
}

}  // namespace lumora
