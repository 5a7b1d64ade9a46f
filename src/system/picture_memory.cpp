#include "system/picture_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr qsizetype kHugePageThreshold = 8 << 20;

struct Mapping {
    void* address;
    size_t length;
};

// The last large buffer let go, kept for the next picture of about its size: a decode into it
// or an effect's copy finds its pages already there, instead of the kernel clearing fresh ones
// (the larger part of a large decode's cost). Its pages are marked free (MADV_FREE), so that
// under memory pressure the kernel takes them back and they come back cleared.
std::mutex spareMutex;
Mapping* spare = nullptr;

void release(Mapping* mapping) {
    munmap(mapping->address, mapping->length);
    delete mapping;
}

void unmap(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    madvise(mapping->address, mapping->length, MADV_FREE);
    Mapping* older = nullptr;
    {
        std::lock_guard lock(spareMutex);
        older = spare;
        spare = mapping;
    }
    if (older) release(older);
}

// The spare buffer if it fits length with at most a quarter to spare, else nothing.
Mapping* takeSpare(size_t length) {
    std::lock_guard lock(spareMutex);
    if (!spare || spare->length < length || spare->length - length > length / 4) return nullptr;
    return std::exchange(spare, nullptr);
}

void dropSpare() {
    Mapping* dropped = nullptr;
    {
        std::lock_guard lock(spareMutex);
        dropped = std::exchange(spare, nullptr);
    }
    if (dropped) release(dropped);
}

// The kernel clears a fresh mapping's pages as they are first touched, on the thread that
// touches them: a decode filling a large picture row by row would clear all of it on its one
// thread, which can cost more than the decode itself. Populating the mapping first on the
// worker pool spreads that clearing over the cores. Where the kernel cannot populate, the pages
// are left to their first touch, as before; so is a mapping that memory cannot be had for.
void populate(void* address, size_t length) {
    constexpr size_t kChunk = 4 << 20;
    const int chunks = int((length + kChunk - 1) / kChunk);
    parallelTasks(chunks, defaultThreadCount(), [&](int i) {
        const size_t offset = size_t(i) * kChunk;
        madvise(static_cast<char*>(address) + offset, std::min(kChunk, length - offset),
                MADV_POPULATE_WRITE);
    });
}

}  // namespace

QImage allocateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    if (qsizetype(height) > std::numeric_limits<qsizetype>::max() / bytesPerLine) return {};
    const qsizetype bytes = bytesPerLine * height;
    if (bytes < kHugePageThreshold) {
        QImage image(width, height, QImage::Format_RGB32);
        return image;  // null when the allocation failed
    }
    const auto mapFresh = [bytes] {
        return mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    };
    Mapping* mapping = takeSpare(size_t(bytes));
    if (!mapping) {
        void* address = mapFresh();
        if (address == MAP_FAILED) {
            dropSpare();  // the spare buffer may be what stands in the way
            address = mapFresh();
            if (address == MAP_FAILED) return {};
        }
        madvise(address, size_t(bytes), MADV_HUGEPAGE);
        populate(address, size_t(bytes));
        mapping = new (std::nothrow) Mapping{address, size_t(bytes)};
        if (!mapping) {
            munmap(address, size_t(bytes));
            return {};
        }
    }
    void* address = mapping->address;
    QImage image(static_cast<uchar*>(address), width, height, bytesPerLine, QImage::Format_RGB32,
                 unmap, mapping);
    if (image.isNull()) unmap(mapping);
    return image;
}

}  // namespace lumora
