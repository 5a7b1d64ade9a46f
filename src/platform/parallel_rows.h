#pragma once
// Runs work(begin, end) over the rows [0, rows) on up to `threads` threads, in chunks taken from a
// shared counter so that uneven rows (a circle's inside is dearer than its outside) balance out.
// A helper thread that cannot be started is no failure: the calling thread takes its share.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora {

template <typename Work>
void parallelRows(int rows, int threads, const Work& work) {
    if (rows <= 0) return;
    threads = std::clamp(threads, 1, 256);
    const int chunk = std::max(8, rows / (threads * 8));
    if (threads == 1 || rows <= chunk) {
        work(0, rows);
        return;
    }
    std::atomic<int> next{0};
    auto worker = [&] {
        for (;;) {
            const int begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= rows) return;
            work(begin, std::min(rows, begin + chunk));
        }
    };
    std::vector<std::thread> pool;
    const int helpers = std::min(threads, (rows + chunk - 1) / chunk) - 1;
    try {
        pool.reserve(size_t(helpers));
        for (int i = 0; i < helpers; ++i)
            pool.emplace_back(worker);
    } catch (const std::system_error&) {
        // Out of threads or memory for their stacks: fewer helpers, the same result.
    } catch (const std::bad_alloc&) {
    }
    worker();
    for (std::thread& t : pool)
        t.join();
}

// The cores this process may run on (its affinity mask), at least 1.
inline int defaultThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace lumora
