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

// The last large buffer of each kind let go, kept for the next of about its size: a decode into
// it, a file read into it or an effect's copy finds its pages already there, instead of the
// kernel clearing fresh ones (the larger part of a large decode's cost). Its pages are marked
// free (MADV_FREE), so that under memory pressure the kernel takes them back and they come back
// cleared.
enum class Kind { Picture, FileBytes };
std::mutex spareMutex;
Mapping* spares[2] = {nullptr, nullptr};

void release(Mapping* mapping) {
    munmap(mapping->address, mapping->length);
    delete mapping;
}

void keep(Mapping* mapping, Kind kind) {
    madvise(mapping->address, mapping->length, MADV_FREE);
    Mapping* older = nullptr;
    {
        std::lock_guard lock(spareMutex);
        older = std::exchange(spares[int(kind)], mapping);
    }
    if (older) release(older);
}

// The spare buffer if it fits length with at most a quarter to spare, else nothing.
Mapping* takeSpare(size_t length, Kind kind) {
    std::lock_guard lock(spareMutex);
    Mapping*& spare = spares[int(kind)];
    if (!spare || spare->length < length || spare->length - length > length / 4) return nullptr;
    return std::exchange(spare, nullptr);
}

void dropSpares() {
    Mapping* dropped[2] = {nullptr, nullptr};
    {
        std::lock_guard lock(spareMutex);
        for (int i = 0; i < 2; ++i)
            dropped[i] = std::exchange(spares[i], nullptr);
    }
    for (Mapping* m : dropped)
        if (m) release(m);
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

// A large mapping: the spare of its kind, or a fresh one with huge pages advised.
Mapping* acquire(size_t bytes, Kind kind) {
    if (Mapping* mapping = takeSpare(bytes, kind)) return mapping;
    const auto mapFresh = [bytes] {
        return mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    };
    void* address = mapFresh();
    if (address == MAP_FAILED) {
        dropSpares();  // the spare buffers may be what stands in the way
        address = mapFresh();
        if (address == MAP_FAILED) return nullptr;
    }
    madvise(address, bytes, MADV_HUGEPAGE);
    populate(address, bytes);
    auto* mapping = new (std::nothrow) Mapping{address, bytes};
    if (!mapping) munmap(address, bytes);
    return mapping;
}

void keepPicture(void* info) {
    keep(static_cast<Mapping*>(info), Kind::Picture);
}

}  // namespace

Picture allocateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    if (qsizetype(height) > std::numeric_limits<qsizetype>::max() / bytesPerLine) return {};
    const qsizetype bytes = bytesPerLine * height;
    if (bytes < kHugePageThreshold) {
        return Picture(width, height);  // null when the allocation failed
    }
    Mapping* mapping = acquire(size_t(bytes), Kind::Picture);
    if (!mapping) return {};
    // The picture hands the mapping back (keepPicture) when its last copy goes, or at once when
    // it cannot be made.
    return Picture(static_cast<uchar*>(mapping->address), width, height, bytesPerLine,
                   PixelFormat::Rgb32, keepPicture, mapping);
}

ByteBuffer ByteBuffer::allocate(qsizetype size) {
    ByteBuffer buffer;
    if (size <= 0) return buffer;
    if (size < kHugePageThreshold) {
        buffer.data_ = new (std::nothrow) uchar[size_t(size)];
    } else if (auto* mapping = acquire(size_t(size), Kind::FileBytes)) {
        buffer.mapping_ = mapping;
        buffer.data_ = static_cast<uchar*>(mapping->address);
    }
    if (buffer.data_) buffer.size_ = size;
    return buffer;
}

void ByteBuffer::reset() {
    if (mapping_)
        keep(static_cast<Mapping*>(mapping_), Kind::FileBytes);
    else
        delete[] data_;
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = 0;
}

}  // namespace lumora
