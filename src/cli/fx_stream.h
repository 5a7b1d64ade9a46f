#pragma once
// One picture through lumora-fx a few strips of rows at a time, on the strip pipeline
// (codecs/strip_pipeline.h): read, the effects applied, encoded and written in order while the
// next strips are read, so that memory holds a few strips and not the picture, and decode and
// encode overlap. The file is the one the whole-picture path writes, byte for byte: the same
// pixels (the effects on strips are the effects on the whole) through the same format's strip
// sink that its whole-picture writer uses (or, for JPEG, the same strips joined as restart
// intervals).
#include <QString>
#include <cstdint>

#include "codecs/picture_writer.h"
#include "codecs/strip_source.h"
#include "effects/strip_effects.h"

namespace lumora {

// Whether a picture from source can be written in format strip by strip: a format with a strip
// sink (openStripSink), a BMP (its rows stored from the bottom) only from a source read in any
// order, and a picture with alpha only into a format that does not keep it.
bool streamsTo(const StripSource& source, OutputFormat format);

// The memory the streaming holds besides the source's own: the strips in flight and their
// encoded bytes (pipelineMemory of the format's strip shape).
std::int64_t streamingMemory(QSize picture, OutputFormat format, int threads);

struct StreamResult {
    bool ok = false;
    bool sourceFailed = false;      // the input could not be read to its end (error says why)
    bool wantsWholeDecode = false;  // nothing is wrong with the input: decode it whole
    bool outOfMemory = false;       // the strips or their work could not get memory
    QString error;                  // the source's reason; a write's failure is out's error
};

// The strips' memory is kept by the thread that streamed, for its next picture; this lets it go
// (before a picture worked on whole, and when the thread is done: a thread that streamed must
// call it before it ends).
void releaseStreamingMemory();

StreamResult streamPicture(StripSource& source, const StripEffects& effects,
                           const OutputSettings& settings, FileWriter& out, int threads);

}  // namespace lumora
