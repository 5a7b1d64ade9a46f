#include "cli/fx_stream.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "codecs/strip_pipeline.h"

namespace lumora {
namespace {

// The strips' memory, kept by each thread from one picture to the next of a batch, so that a
// lane working through pictures of one size clears no new pages for them. A plain pointer: a
// thread_local with a destructor is registered with the C library when a thread first touches
// it, which takes memory, and the C library ends the process when that memory is not there.
thread_local StripMemory* kept = nullptr;

StripMemory* keptMemory() {
    if (!kept) kept = new (std::nothrow) StripMemory;
    return kept;
}

// The steps of streamPicture, each on its own.

// Whether the request can be streamed at all: a sink for the format that takes the source's
// rows in the order it gives them, effects made for the picture's size.
bool acceptable(const StripSource& source, const StripEffects& effects,
                const OutputSettings& settings) {
    return streamsTo(source, settings.format) && !source.size().isEmpty() &&
           effects.pictureSize() == source.size();
}

// The effects on a strip, on the thread that works on it.
StripWork effectsOn(const StripEffects& effects) {
    if (effects.changesNothing()) return {};
    return [&effects](Picture& strip, int firstRow) { return effects.apply(strip, firstRow, 1); };
}

// What the pipeline's end means for the caller: a source's failure keeps its reason (or asks
// for the whole decode); any other failure is out's error, already given to it.
StreamResult judged(const PipelineResult& run, const StripSource& source) {
    StreamResult result;
    switch (run.failure) {
        case PipelineResult::None:
            result.ok = true;
            break;
        case PipelineResult::Source:
            result.wantsWholeDecode = source.wantsWholeDecode();
            result.sourceFailed = !result.wantsWholeDecode;
            result.error = source.error().isEmpty() ? QStringLiteral("damaged: cannot decode")
                                                    : source.error();
            break;
        case PipelineResult::Memory:
        case PipelineResult::Encode:
        case PipelineResult::Write:
            result.outOfMemory = run.error == ENOMEM;
            break;
    }
    return result;
}

}  // namespace

void releaseStreamingMemory() {
    delete std::exchange(kept, nullptr);
}

bool streamsTo(const StripSource& source, OutputFormat format) {
    const std::optional<StripShape> shape = stripShape(format, source.size().width());
    if (!shape) return false;
    // A picture with alpha goes whole into a format that keeps it (only the whole decode says
    // whether any pixel is translucent).
    if (source.hasAlpha() && holdsAlpha(format)) return false;
    return !shape->fromBottom || source.anyOrder();
}

std::int64_t streamingMemory(QSize picture, OutputFormat format, int threads) {
    const std::optional<StripShape> shape = stripShape(format, picture.width());
    return shape ? pipelineMemory(*shape, picture, threads) : 0;
}

StreamResult streamPicture(StripSource& source, const StripEffects& effects,
                           const OutputSettings& settings, FileWriter& out, int threads) {
    if (!acceptable(source, effects, settings)) {
        out.fail(EINVAL);
        return {};
    }
    if (!source.begin()) {
        StreamResult result;
        result.sourceFailed = true;
        result.error = source.error();
        return result;
    }
    StripMemory* memory = keptMemory();
    PipelineResult run;
    try {
        std::unique_ptr<StripSink> sink = openStripSink(settings, source.size(), false);
        if (!memory || !sink) {
            out.fail(ENOMEM);
            run = {PipelineResult::Memory, ENOMEM};
        } else {
            run = runStripPipeline(source, effectsOn(effects), *sink, out, threads, *memory);
        }
    } catch (const std::bad_alloc&) {
        out.fail(ENOMEM);
        run = {PipelineResult::Memory, ENOMEM};
    }
    // A sink that failed for a reason of its own leaves out unfailed: the file is not written.
    if (run.failure == PipelineResult::Write && !out.error()) out.fail(EIO);
    return judged(run, source);
}

}  // namespace lumora
