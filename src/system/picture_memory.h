#pragma once
// Memory for large pictures and the files they come from: uninitialised buffers, mapped with
// transparent huge pages advised, the last large one of each kind freed kept for the next of
// about its size.
#include <QString>
#include <functional>
#include <utility>

#include "system/picture.h"

namespace lumora {

// What a step that could not get its memory says: no fault of the file's, and another run
// with fewer pictures at once may do it.
inline QString outOfMemoryReason() {
    return QStringLiteral("out of memory");
}
inline bool isOutOfMemory(const QString& reason) {
    return reason.startsWith(outOfMemoryReason());
}

// Allocates an uninitialised RGB32 picture, or returns a null picture when memory cannot be had.
// Large buffers are mapped with transparent huge pages advised, which cuts the page faults of
// the first touch by a factor of 512, and the last one freed is kept for the next of about its
// size, its pages handed back to the kernel only under memory pressure: its old contents may
// show, so every caller writes every pixel.
Picture allocateBitmap(int width, int height);

using BitmapAllocator = std::function<Picture(int width, int height)>;

// An uninitialised byte buffer for a file read whole, allocated and kept like a picture's (a
// spare of its own, so that a file and its picture do not take each other's). Null when memory
// cannot be had; its old contents may show, so the reader uses only the bytes it wrote.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    static ByteBuffer allocate(qsizetype size);
    ~ByteBuffer() { reset(); }
    ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uchar* data() const { return data_; }
    qsizetype size() const { return size_; }
    bool isNull() const { return !data_; }
    void reset();

  private:
    void swap(ByteBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapping_, other.mapping_);
    }
    uchar* data_ = nullptr;
    qsizetype size_ = 0;
    void* mapping_ = nullptr;  // a kept mapping, or null for a small buffer from the heap
};

}  // namespace lumora
