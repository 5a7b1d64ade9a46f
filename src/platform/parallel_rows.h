#pragma once
// Runs work(begin, end) over the rows [0, rows) on up to `threads` threads, in chunks taken from a
// shared counter so that uneven rows (a circle's inside is dearer than its outside) balance out.
#include <algorithm>
#include <atomic>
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
    pool.reserve(size_t(helpers));
    for (int i = 0; i < helpers; ++i)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
}

inline int defaultThreadCount() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace lumora
