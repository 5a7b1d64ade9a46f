#pragma once
// The one strip pipeline: a picture's rows go to a StripSink (strip_sink.h) a strip at a time on
// the worker pool, in stages that hand each strip on by itself:
//   Read   the strip's rows from a StripSource into its slot of the pipeline's memory (one
//          reader at a time, from the top, for a source read in order; any strip on any thread
//          for a source read in any order), or a view of a picture in memory;
//   Work   the effects on the strip, then the sink's encode (any strip on any thread);
//   Write  the sink's write, in file order, one strip at a time.
// There is no round that waits for its slowest strip: every thread takes whatever is ready,
// the next strip's write first, then a strip to work on, then the next read; a thread that is
// descheduled holds up only its own strip. A strip's slot is taken again only after that strip
// is written, so memory holds `slotCount` strips, never the picture.
#include <cstdint>
#include <functional>
#include <memory>

#include "codecs/strip_sink.h"
#include "codecs/strip_source.h"
#include "system/new_file.h"
#include "system/picture.h"
#include "system/picture_memory.h"

namespace lumora {

enum class PipelineStage { Read, Work, Write };

// The strips in flight at once: enough for every thread to have one and the writer one more
// group, few enough (about 16 MB of pixels) to stay near the caches.
int stripSlots(const StripShape& shape, QSize picture, int threads);

// The memory the pipeline holds for a picture read from a source: its strips' pixels (the row
// above each included where the sink asks for it) and their encoded bytes.
std::int64_t pipelineMemory(const StripShape& shape, QSize picture, int threads);

// Strips' pixel memory, kept by a caller from one picture to the next (a batch's lane clears
// no new pages for pictures of one size).
struct StripMemory {
    Picture pixels;
    Picture take(int width, int rows);  // a null picture when memory cannot be had
};

struct PipelineResult {
    enum Failure { None, Source, Memory, Encode, Write };
    Failure failure = None;
    // errno for Memory and Encode (also given to out); for Write, out's error, or 0 when the sink
    // failed for a reason of its own without failing out (a JPEG's first strip that does not
    // fit the joining).
    int error = 0;
    bool ok() const { return failure == None; }
};

// Applies the effects to a strip whose first row is the picture's row firstRow; false when it
// cannot (the pipeline then fails with EINVAL). Empty: no effects.
using StripWork = std::function<bool(Picture& strip, int firstRow)>;

// A picture in memory, unchanged, through the sink (the writers' whole path).
PipelineResult runStripPipeline(const Picture& picture, StripSink& sink, FileWriter& out,
                                int threads);

// A writer's whole path: image through the sink that makeSink makes; a lack of memory anywhere
// on the way (the sink's own too) fails out with ENOMEM.
bool writeThroughSink(const Picture& image, FileWriter& out, int threads,
                      const std::function<std::unique_ptr<StripSink>()>& makeSink);

// A source's rows, begun already (begin()) and finished here (finish()), the effects applied,
// through the sink. A Source failure leaves the reason with the source (error(),
// wantsWholeDecode()).
PipelineResult runStripPipeline(StripSource& source, const StripWork& work, StripSink& sink,
                                FileWriter& out, int threads, StripMemory& memory);

}  // namespace lumora
