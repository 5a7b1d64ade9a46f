#include "cli/fx_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "codecs/bmp_writer.h"
#include "codecs/jpeg_parallel_encoder.h"
#include "codecs/jpeg_writer.h"
#include "system/picture_memory.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

// The pixels of the strips in flight together (one group), at most: enough for every thread to
// have one, few enough to stay in the caches' neighbourhood.
constexpr std::int64_t kGroupBytes = std::int64_t(16) << 20;
// A BMP strip's rows: about a megabyte of pixels.
constexpr std::int64_t kBmpStripBytes = std::int64_t(1) << 20;

struct Plan {
    int rows = 1;             // a strip's rows (the last may have fewer)
    int bufferRows = 1;       // a strip buffer's: rows, or all of a shorter picture's
    int count = 1;            // strips
    int group = 1;            // strips worked on at once
    bool fromBottom = false;  // strip 0 is the picture's bottom
    int width = 0;
    int height = 0;
    int groups() const { return (count + group - 1) / group; }
    int sets() const { return std::min(2, groups()); }  // of strip buffers, in turn
    // Strip k's first row and rows.
    int first(int k) const { return fromBottom ? std::max(0, height - (k + 1) * rows) : k * rows; }
    int rowsOf(int k) const {
        const int top = k * rows;
        return std::min(rows, height - top);
    }
};

Plan planFor(QSize picture, OutputFormat format, int threads) {
    Plan plan;
    plan.width = picture.width();
    plan.height = picture.height();
    plan.fromBottom = format == OutputFormat::Bmp;
    const std::int64_t rowBytes = std::int64_t(std::max(1, plan.width)) * 4;
    plan.rows = format == OutputFormat::Jpeg
                    ? jpegStripRows(plan.width)
                    : int(std::clamp<std::int64_t>(kBmpStripBytes / rowBytes, 1, 1 << 20));
    plan.count = std::max(1, (plan.height + plan.rows - 1) / plan.rows);
    const std::int64_t stripBytes = rowBytes * plan.rows;
    plan.group = int(std::clamp<std::int64_t>(kGroupBytes / stripBytes, 1, std::max(1, threads)));
    plan.group = std::min(plan.group, plan.count);
    plan.bufferRows = std::max(1, std::min(plan.rows, plan.height));
    return plan;
}

// The strips' memory, kept by each thread from one picture to the next of a batch, so that a
// lane working through pictures of one size clears no new pages for them. A plain pointer: a
// thread_local with a destructor is registered with the C library when a thread first touches
// it, which takes memory, and the C library ends the process when that memory is not there.
struct KeptMemory {
    Picture pixels;
    ByteBuffer bytes;
};
thread_local KeptMemory* kept = nullptr;

KeptMemory* keptMemory() {
    if (!kept) kept = new (std::nothrow) KeptMemory;
    return kept;
}

Picture keptPixels(int width, int rows) {
    KeptMemory* memory = keptMemory();
    if (!memory) return {};
    if (memory->pixels.width() != width || memory->pixels.height() != rows) {
        memory->pixels = Picture();
        memory->pixels = allocateBitmap(width, rows);
    }
    return memory->pixels;
}

const uchar* keptBytes(qint64 size) {
    KeptMemory* memory = keptMemory();
    if (!memory) return nullptr;
    if (memory->bytes.size() != size) {
        memory->bytes.reset();
        memory->bytes = ByteBuffer::allocate(qsizetype(size));
    }
    return memory->bytes.data();
}

}  // namespace

void releaseStreamingMemory() {
    delete std::exchange(kept, nullptr);
}

bool streamsTo(const StripSource& source, OutputFormat format) {
    if (format == OutputFormat::Jpeg) return true;
    if (format == OutputFormat::Bmp) return source.anyOrder();
    return false;
}

std::int64_t streamingMemory(QSize picture, OutputFormat format, int threads) {
    const Plan plan = planFor(picture, format, threads);
    // One or two groups of strips as pixels, as many as encoded bytes: a BMP's rows, a JPEG's
    // coded data.
    const std::int64_t width = std::max(1, plan.width);
    // (A JPEG's coded data taken as three bytes a pixel: more than quality 100 needs.)
    const std::int64_t encoded = format == OutputFormat::Bmp ? bmpStride(int(width)) : 3 * width;
    return std::int64_t(plan.sets()) * plan.group * plan.bufferRows * (width * 4 + encoded);
}

StreamResult streamPicture(StripSource& source, const StripEffects& effects,
                           const OutputSettings& settings, FileWriter& out, int threads) {
    StreamResult result;
    const QSize size = source.size();
    if (!streamsTo(source, settings.format) || size.isEmpty() || effects.pictureSize() != size) {
        out.fail(EINVAL);
        return result;
    }
    if (!source.begin()) {
        result.sourceFailed = true;
        result.error = source.error();
        return result;
    }
    const bool jpeg = settings.format == OutputFormat::Jpeg;
    const Plan plan = planFor(size, settings.format, threads);
    std::optional<JpegStripJoin> join;
    QByteArray bmpHeaderBytes;
    const auto noMemory = [&] {
        out.fail(ENOMEM);
        result.outOfMemory = true;
        return result;
    };
    try {
        if (jpeg) {
            join.emplace(size, jpegPartEncoder(settings.quality, settings.metadata));
            if (join->rows() != plan.rows || join->count() != plan.count) {
                out.fail(EINVAL);
                return result;
            }
        } else {
            bmpHeaderBytes = bmpHeader(size.width(), size.height(), settings.metadata.dotsPerInch,
                                       settings.metadata.iccProfile);
            if (bmpHeaderBytes.isEmpty()) {
                out.fail(EFBIG);  // the format's sizes are 32-bit
                return result;
            }
        }
    } catch (const std::bad_alloc&) {
        return noMemory();
    }

    // Two sets of strips: one read while the other is worked on; two sets of BMP bytes: one
    // made while the other is written. All in one buffer of each kind, allocated as a picture
    // is (its pages made ready on the worker pool, and kept for the next picture of a batch),
    // each strip a view of its part.
    const qint64 stride = bmpStride(size.width());
    // A source read in any order reads each strip in its own task, into the one set of pixels
    // that the round works on; only the bytes made while the group before is written need two.
    const int pixelSets = source.anyOrder() ? 1 : plan.sets();
    const int slotCount = plan.sets() * plan.group;
    const Picture stripMemory = keptPixels(size.width(), pixelSets * plan.group * plan.bufferRows);
    const uchar* bmpMemory = jpeg ? nullptr : keptBytes(stride * plan.bufferRows * slotCount);
    if (stripMemory.isNull() || (!jpeg && !bmpMemory)) return noMemory();
    const auto slotOf = [&](int k) { return ((k / plan.group) % 2) * plan.group + k % plan.group; };
    const auto bmpBytes = [&](int k) {
        return const_cast<uchar*>(bmpMemory) + stride * plan.bufferRows * slotOf(k);
    };
    if (!jpeg && !out.write(bmpHeaderBytes.constData(), size_t(bmpHeaderBytes.size())))
        return result;

    // The first failure, kept apart from out (whose own errors only the writing task makes)
    // and given to out at the end, on this thread.
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    QString sourceError;
    int failure = 0;
    const auto sourceFails = [&] {
        std::lock_guard lock(errorMutex);
        if (sourceError.isEmpty())
            sourceError = source.error().isEmpty() ? QStringLiteral("damaged: cannot decode")
                                                   : source.error();
        failed = true;
    };
    const auto fails = [&](int error) {
        std::lock_guard lock(errorMutex);
        if (!failure) failure = error;
        failed = true;
    };
    // Strip k's pixels: a view of its slot, as many rows as it has.
    const auto stripImage = [&](int k) {
        const int slot = pixelSets == 1 ? k % plan.group : slotOf(k);
        uchar* bits = const_cast<uchar*>(stripMemory.constScanLine(slot * plan.bufferRows));
        return Picture(bits, size.width(), plan.rowsOf(k), stripMemory.bytesPerLine(),
                       PixelFormat::Rgb32);
    };
    const int groups = plan.groups();
    const auto strips = [&](int g) {
        return std::pair{g * plan.group, std::min(plan.count, (g + 1) * plan.group)};
    };
    const auto read = [&](int k) {
        Picture strip = stripImage(k);
        if (strip.isNull()) {  // no memory for the view itself
            fails(ENOMEM);
            return false;
        }
        if (!source.read(strip, plan.first(k))) {
            sourceFails();
            return false;
        }
        return true;
    };
    const auto runTask = [&](int task, int r, int workFrom) {
        if (task == 0) {
            if (r >= groups || source.anyOrder()) return;
            const auto [from, to] = strips(r);
            for (int k = from; k < to && !failed; ++k)
                if (!read(k)) return;
            if (r == groups - 1 && !source.finish()) sourceFails();
            return;
        }
        if (task == 1) {
            const int writing = r - 2;
            if (writing < 0) return;
            const auto [from, to] = strips(writing);
            if (!jpeg) {
                // A group's rows lie one after another in its slots (only the picture's last
                // strip, the last of its group, has fewer): one write.
                qint64 bytes = 0;
                for (int k = from; k < to; ++k)
                    bytes += stride * plan.rowsOf(k);
                if (!out.write(bmpBytes(from), size_t(bytes)))
                    fails(out.error() ? out.error() : EIO);
                return;
            }
            for (int k = from; k < to; ++k)
                if (!join->write(k, out)) {
                    fails(out.error() ? out.error() : EIO);
                    return;
                }
            return;
        }
        const int k = workFrom + task - 2;
        if (source.anyOrder() && !read(k)) return;
        Picture strip = stripImage(k);
        if (strip.isNull()) {
            fails(ENOMEM);
            return;
        }
        if (!effects.changesNothing() && !effects.apply(strip, plan.first(k), 1)) {
            fails(EINVAL);
            return;
        }
        if (jpeg) {
            if (!join->encode(k, strip)) fails(join->encodeError(k));
            return;
        }
        uchar* const bytes = bmpBytes(k);
        const int rows = strip.height();
        for (int i = 0; i < rows; ++i)
            bmpRowBytes(reinterpret_cast<const Rgb*>(strip.constScanLine(rows - 1 - i)),
                        size.width(), bytes + stride * i);
    };
    // Round r: group r is read (by one task, from the top, for a source read in order), group
    // r - 1 worked on (a task a strip, reading its own rows from a source read in any order),
    // group r - 2 written in order (one task).
    for (int r = 0; r < groups + 2 && !failed; ++r) {
        const int working = r - 1;
        const std::pair<int, int> work =
            working >= 0 && working < groups ? strips(working) : std::pair{0, 0};
        const int workFrom = work.first;
        parallelTasks(2 + (work.second - work.first), threads, [&](int task) {
            if (failed.load(std::memory_order_relaxed)) return;
            try {
                runTask(task, r, workFrom);
            } catch (const std::bad_alloc&) {
                fails(ENOMEM);
            }
        });
    }
    if (!failed && source.anyOrder() && !source.finish()) sourceFails();
    if (!sourceError.isEmpty()) {
        result.wantsWholeDecode = source.wantsWholeDecode();
        result.sourceFailed = !result.wantsWholeDecode;
        result.error = sourceError;
        return result;
    }
    if (failed) {
        out.fail(failure ? failure : EIO);
        result.outOfMemory = failure == ENOMEM;
        return result;
    }
    if (jpeg && !join->finish(out)) return result;
    result.ok = true;
    return result;
}

}  // namespace lumora
