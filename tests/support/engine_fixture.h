#pragma once
// The engine as the window holds it, for the engine's tests and the benchmark: the master copy,
// the canvas with its scratch box, the selection and scan cursor, a generator of its own, the
// run's feedback and the runner over them all. The canvas starts from the master copy's picture.
#include "effects/effect_commands.h"
#include "effects/effect_runner.h"
#include "model/design_sizes.h"

namespace lumora::testing {

template <typename Feedback>
struct EngineFixture {
    PictureBox master{kMasterBoxInsideAt96, kBoxBackground};
    PictureBox canvas{kEmptyCanvasPixels, kBoxBackground};
    PictureBox scratch{kScratchBoxPixels, kBoxBackground};
    Selection selection;
    ScanCursor cursor;
    ProcessRandom random;
    Feedback feedback;
    EffectRunner runner{canvas, scratch, selection, cursor, random, feedback};

    explicit EngineFixture(const Picture& picture = Picture()) { setPicture(picture); }
    void setPicture(const Picture& picture) {
        master.setPicture(picture);
        canvas.setPicture(master.picture());
    }
    void circle(float x, float y, float r) {
        selection.X1 = x;
        selection.Y1 = y;
        selection.rl = r;
    }
    void run(TransformId id) { runner.run(effectCommand(id)); }
};

}  // namespace lumora::testing
