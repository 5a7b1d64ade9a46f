#pragma once
// A file written a strip of rows at a time: a format's own small part of the strip pipeline
// (strip_pipeline.h), which feeds it the rows of a picture in memory (the writers' whole path)
// or of a StripSource with the effects applied (lumora-fx's streaming). The sink says how the
// picture is cut; the pipeline calls, in this order:
//   start(out, slotCount) once, on the calling thread: what comes before the pixels;
//   encode(strip) once a strip, on any thread, several strips at once (in any order);
//   write(strip, out) once a strip, in file order (index 0, 1, ...), one call at a time, each
//     after that strip's encode;
//   finish(out) after the last write: what comes after the pixels.
// A strip's slot (its index modulo slotCount) is the memory it may use from its encode to its
// write: the strip `slotCount` places on reuses it only after that write. Any call may fail
// (false): a write or a lack of memory with out.fail(errno) (encode has no writer: encodeError says
// why).
#include <QSize>
#include <cerrno>
#include <cstdint>

#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

// How a sink cuts a picture, known from the picture's size alone (before any file is opened:
// the memory budget's model of a streamed picture, streamingMemory, counts it).
struct StripShape {
    int rows = 1;                         // a strip's rows; the last in file order may have fewer
    bool fromBottom = false;              // strip 0 holds the picture's bottom rows (BMP)
    bool rowAbove = false;                // encode needs the row above the strip (PNG's filter)
    std::int64_t encodedBytesPerRow = 0;  // what a strip's encoded rows hold at most, a row
};

struct SinkStrip {
    int index = 0;     // in file order: 0 is written first
    int slot = 0;      // index % slotCount
    int firstRow = 0;  // the picture's row of pixels' first row
    // Its rows, top-down; the sink's format (Rgb32, or Argb32 for a sink made for alpha).
    // Valid until encode returns.
    Picture pixels;
    // When the shape asks for it: the picture's row firstRow - 1 as pixels has it (effects
    // applied), the picture's width; null for the picture's first row.
    const Rgb* above = nullptr;
    bool last = false;  // the last strip in file order
};

class StripSink {
  public:
    virtual ~StripSink() = default;
    virtual StripShape shape() const = 0;
    virtual bool start(FileWriter& out, int slotCount) = 0;
    virtual bool encode(const SinkStrip& strip) = 0;
    virtual int encodeError(const SinkStrip&) const { return EINVAL; }
    virtual bool write(const SinkStrip& strip, FileWriter& out) = 0;
    virtual bool finish(FileWriter& out) = 0;
};

}  // namespace lumora
