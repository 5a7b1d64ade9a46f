#include "codecs/strip_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "system/worker_pool.h"

namespace lumora {
namespace {

// The pixels of a group of strips, at most: the strips in flight are two groups, enough for
// every thread to have one while the group before waits for its write.
constexpr std::int64_t kGroupBytes = std::int64_t(8) << 20;

// How the picture is cut: strip k's rows in the picture, in file order.
struct Cut {
    StripShape shape;
    int width = 0;
    int height = 0;
    int count = 1;
    int slotCount = 1;
    Cut(const StripShape& s, QSize picture, int threads)
        : shape(s), width(picture.width()), height(picture.height()) {
        shape.rows = std::max(1, shape.rows);
        count = std::max(1, (height + shape.rows - 1) / shape.rows);
        slotCount = stripSlots(shape, picture, threads);
    }
    int rowsOf(int k) const { return std::min(shape.rows, height - k * shape.rows); }
    int firstRow(int k) const {
        return shape.fromBottom ? height - k * shape.rows - rowsOf(k) : k * shape.rows;
    }
    // A slot's rows in the pipeline's memory: the strip's, and the one above when asked for.
    int slotRows() const { return std::min(shape.rows, height) + (shape.rowAbove ? 1 : 0); }
};

// What a strip's stages have done: Pending until its read is done, Read (a source read in order:
// its work comes next), Encoded (its write comes next). Which stage has taken it is for the
// counts of the stages taken (read_, worked_, written_) to say.
enum class StripState : unsigned char { Pending, Read, Encoded };

// The strips' rows come from fill(strip): a view of a picture in memory, or a source's read.
// Stages run in whatever order the strips are ready: the next strip's write, else a strip read
// and not yet worked on, else the next read (a source read in order: one reader at a time).
class Pipeline {
  public:
    Pipeline(const Cut& cut, StripSink& sink, FileWriter& out, bool anyOrder)
        : cut_(cut),
          sink_(sink),
          out_(out),
          anyOrder_(anyOrder),
          states_(size_t(cut.count), StripState::Pending),
          strips_(size_t(cut.slotCount)) {}

    // Strip k's rows into strip (pixels, above); false with fail() called.
    std::function<bool(SinkStrip&)> fill;
    StripWork work;
    std::function<bool()> afterLastRead;  // a source read in order: finish() after its last rows

    PipelineResult run(int threads) {
        if (!sink_.start(out_, cut_.slotCount)) {
            failWith(PipelineResult::Write, out_.error());
            return result_;
        }
        const std::function<void()> worker = [this] { serve(); };
        threads = std::clamp(threads, 1, std::min(cut_.count, 256));
        if (threads == 1)
            worker();
        else
            WorkerPool::shared().run(threads - 1, worker);
        if (result_.ok() && !sink_.finish(out_)) failWith(PipelineResult::Write, out_.error());
        return result_;
    }

    void failWith(PipelineResult::Failure failure, int error) {
        std::lock_guard lock(mutex_);
        if (result_.ok()) result_ = {failure, error};
        changed_.notify_all();
    }

  private:
    struct Job {
        PipelineStage stage;
        int strip = -1;
    };

    // A stage that is ready, under the lock; none when there is nothing to take yet.
    bool take(Job& job) {
        if (!writing_ && states_[size_t(written_)] == StripState::Encoded) {
            writing_ = true;
            job = {PipelineStage::Write, written_};
            return true;
        }
        if (!anyOrder_ && worked_ < read_ && states_[size_t(worked_)] == StripState::Read) {
            job = {PipelineStage::Work, worked_++};
            return true;
        }
        if (read_ < cut_.count && read_ < written_ + cut_.slotCount && (anyOrder_ || !reading_)) {
            reading_ = !anyOrder_;
            job = {PipelineStage::Read, read_++};
            return true;
        }
        return false;
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!result_.ok() || written_ == cut_.count) return;
            Job job;
            if (!take(job)) {
                changed_.wait(lock);
                continue;
            }
            lock.unlock();
            bool done = false;
            try {
                done = runJob(job);
            } catch (const std::bad_alloc&) {
                failWith(PipelineResult::Memory, ENOMEM);
            }
            lock.lock();
            if (!done) continue;  // failed: the loop ends
            finishJob(job);
            // This thread takes the next stage itself: another is woken only for a second one
            // (a wake-up for every strip would cost each thread a futex call a strip).
            if (written_ == cut_.count)
                changed_.notify_all();
            else if (ready() > 1)
                changed_.notify_one();
        }
    }

    // The stages that could be taken now, under the lock.
    int ready() const {
        int count = !writing_ && states_[size_t(written_)] == StripState::Encoded ? 1 : 0;
        const int readable = std::max(0, std::min(cut_.count, written_ + cut_.slotCount) - read_);
        if (anyOrder_) return count + readable;
        count += read_ - worked_ - (reading_ ? 1 : 0);
        return count + (!reading_ && readable > 0 ? 1 : 0);
    }

    void finishJob(const Job& job) {
        switch (job.stage) {
            case PipelineStage::Read:
                states_[size_t(job.strip)] = anyOrder_ ? StripState::Encoded : StripState::Read;
                reading_ = false;
                break;
            case PipelineStage::Work:
                states_[size_t(job.strip)] = StripState::Encoded;
                break;
            case PipelineStage::Write:
                writing_ = false;
                ++written_;
                break;
        }
    }

    SinkStrip& stripOf(int k) { return strips_[size_t(k % cut_.slotCount)]; }

    // A source read in any order reads and works on a strip in one job.
    bool runJob(const Job& job) {
        SinkStrip& strip = stripOf(job.strip);
        switch (job.stage) {
            case PipelineStage::Read:
                strip = {};
                strip.index = job.strip;
                strip.slot = job.strip % cut_.slotCount;
                strip.firstRow = cut_.firstRow(job.strip);
                strip.last = job.strip == cut_.count - 1;
                if (!fill(strip)) return false;
                if (!anyOrder_) {
                    if (strip.last && afterLastRead && !afterLastRead()) return false;
                    return true;
                }
                return workOn(strip);
            case PipelineStage::Work:
                return workOn(strip);
            case PipelineStage::Write:
                if (sink_.write(strip, out_)) return true;
                failWith(PipelineResult::Write, out_.error());  // (0: the sink's own reason)
                return false;
        }
        return false;
    }

    bool workOn(SinkStrip& strip) {
        if (work) {
            // The row above, when the sink wants it, gets the effects too: it lies just above
            // the strip's rows in the slot.
            const int above = strip.above ? 1 : 0;
            // A view of its own (a copy of strip.pixels would share it, and the first write
            // would copy the rows).
            const uchar* top =
                above ? reinterpret_cast<const uchar*>(strip.above) : strip.pixels.constBits();
            Picture rows(const_cast<uchar*>(top), cut_.width, strip.pixels.height() + above,
                         strip.pixels.bytesPerLine(), strip.pixels.format());
            if (!work(rows, strip.firstRow - above)) {
                failWith(PipelineResult::Encode, EINVAL);
                return false;
            }
        }
        if (sink_.encode(strip)) return true;
        failWith(PipelineResult::Encode, sink_.encodeError(strip));
        return false;
    }

    const Cut& cut_;
    StripSink& sink_;
    FileWriter& out_;
    const bool anyOrder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StripState> states_;
    std::vector<SinkStrip> strips_;  // a slot each
    int read_ = 0;                   // strips whose read has been taken
    int worked_ = 0;                 // a source read in order: strips whose work has been taken
    int written_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    PipelineResult result_;
};

}  // namespace

int stripSlots(const StripShape& shape, QSize picture, int threads) {
    const int rows = std::max(1, shape.rows);
    const int count = std::max(1, (picture.height() + rows - 1) / rows);
    const std::int64_t stripBytes = std::int64_t(std::max(1, picture.width())) * 4 * rows;
    const int group =
        int(std::clamp<std::int64_t>(kGroupBytes / stripBytes, 1, std::max(1, threads)));
    return std::min(count, 2 * group);
}

std::int64_t pipelineMemory(const StripShape& shape, QSize picture, int threads) {
    const Cut cut(shape, picture, threads);
    const std::int64_t width = std::max(1, picture.width());
    const std::int64_t rows = std::min(cut.shape.rows, std::max(1, picture.height()));
    return std::int64_t(cut.slotCount) *
           (cut.slotRows() * width * 4 +
            rows * std::max<std::int64_t>(0, shape.encodedBytesPerRow));
}

Picture StripMemory::take(int width, int rows) {
    if (pixels.width() != width || pixels.height() != rows) {
        pixels = Picture();
        pixels = allocateBitmap(width, rows);
    }
    return pixels;
}

PipelineResult runStripPipeline(const Picture& picture, StripSink& sink, FileWriter& out,
                                int threads) {
    if (picture.isNull()) {
        out.fail(EINVAL);
        return {PipelineResult::Encode, EINVAL};
    }
    const Cut cut(sink.shape(), picture.size(), threads);
    Pipeline pipeline(cut, sink, out, true);
    pipeline.fill = [&](SinkStrip& strip) {
        const int rows = cut.rowsOf(strip.index);
        strip.pixels = Picture(picture.constScanLine(strip.firstRow), picture.width(), rows,
                               picture.bytesPerLine(), picture.format());
        if (cut.shape.rowAbove && strip.firstRow > 0)
            strip.above = reinterpret_cast<const Rgb*>(picture.constScanLine(strip.firstRow - 1));
        return true;
    };
    const PipelineResult result = pipeline.run(threads);
    if (!result.ok() && result.error) out.fail(result.error);
    return result;
}

bool writeThroughSink(const Picture& image, FileWriter& out, int threads,
                      const std::function<std::unique_ptr<StripSink>()>& makeSink) {
    try {
        const std::unique_ptr<StripSink> sink = makeSink();
        return runStripPipeline(image, *sink, out, threads).ok();
    } catch (const std::bad_alloc&) {
        out.fail(ENOMEM);
        return false;
    }
}

PipelineResult runStripPipeline(StripSource& source, const StripWork& work, StripSink& sink,
                                FileWriter& out, int threads, StripMemory& memory) {
    const QSize size = source.size();
    const Cut cut(sink.shape(), size, threads);
    const bool anyOrder = source.anyOrder();
    if (cut.shape.fromBottom && !anyOrder) {
        out.fail(EINVAL);
        return {PipelineResult::Encode, EINVAL};
    }
    const Picture slotCount = memory.take(size.width(), cut.slotCount * cut.slotRows());
    if (slotCount.isNull()) {
        out.fail(ENOMEM);
        return {PipelineResult::Memory, ENOMEM};
    }
    // A source read in order cannot give a row twice: the row above a strip is kept from the
    // strip before, as read (the effects are applied to it again with the strip).
    std::vector<Rgb> carried(anyOrder || !cut.shape.rowAbove ? 0 : size_t(size.width()));
    Pipeline pipeline(cut, sink, out, anyOrder);
    pipeline.work = work;
    pipeline.fill = [&](SinkStrip& strip) {
        const int rows = cut.rowsOf(strip.index);
        const bool above = cut.shape.rowAbove && strip.firstRow > 0;
        const qsizetype stride = slotCount.bytesPerLine();
        uchar* own = const_cast<uchar*>(
            slotCount.constScanLine(strip.slot * cut.slotRows() + (cut.shape.rowAbove ? 1 : 0)));
        // A source read in any order reads the row above with the strip's own.
        const int extra = above && anyOrder ? 1 : 0;
        Picture view(own - stride * extra, size.width(), rows + extra, stride, PixelFormat::Rgb32);
        if (view.isNull()) {
            pipeline.failWith(PipelineResult::Memory, ENOMEM);
            return false;
        }
        if (above && !anyOrder) std::memcpy(own - stride, carried.data(), carried.size() * 4);
        if (!source.read(view, strip.firstRow - extra)) {
            pipeline.failWith(PipelineResult::Source, 0);
            return false;
        }
        if (!carried.empty())
            std::memcpy(carried.data(), own + stride * (rows - 1), carried.size() * 4);
        strip.pixels = Picture(own, size.width(), rows, stride, PixelFormat::Rgb32);
        if (above) strip.above = reinterpret_cast<const Rgb*>(own - stride);
        return true;
    };
    pipeline.afterLastRead = [&] {
        if (source.finish()) return true;
        pipeline.failWith(PipelineResult::Source, 0);
        return false;
    };
    PipelineResult result = pipeline.run(threads);
    if (result.ok() && anyOrder && !source.finish()) result = {PipelineResult::Source, 0};
    if (!result.ok() && result.error) out.fail(result.error);
    return result;
}

}  // namespace lumora
