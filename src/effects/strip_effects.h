#pragma once
// The effects of a run on a strip of a picture's rows: the commands, in order, as a fresh
// runner would apply them one after another to the whole picture with this circle, the random
// draws starting at the generator's first value for each picture. Everything that depends on
// the picture's size and the circle only (each command's random position, which commands can
// change a pixel at all) is fixed once; then any strip of rows can be worked on, in any order,
// on any thread, and the strips together are the pixels of the whole-picture run.
#include <QSize>
#include <cstdint>
#include <vector>

#include "effects/effect_commands.h"
#include "model/selection.h"
#include "system/picture.h"
#include "transforms/transforms.h"

namespace lumora {

class StripEffects {
  public:
    StripEffects(QSize pictureSize, const Selection& selection,
                 const std::vector<const EffectCommand*>& commands);

    // Applies every effect in order to the picture's rows [firstRow, firstRow + strip.height()),
    // held by strip, in place. False, the strip untouched, when it is not such a strip: not
    // Rgb32, not the picture's width, or rows outside the picture. Safe to call from
    // several threads at once on different strips. threads: as the scans take it (1 when the
    // caller already works on strips in parallel); the pixels never depend on it.
    [[nodiscard]] bool apply(Picture& strip, int firstRow, int threads = 1) const;

    // No command, or none that can change a pixel of this picture (a square wholly off it, a
    // plain lit circle around all of it): the strips can go through as they are.
    bool changesNothing() const { return steps_.empty(); }

    QSize pictureSize() const { return size_; }

  private:
    struct Step {
        const EffectCommand* command;
        std::uint64_t randomBase;  // the generator's position when this command's scan starts
    };

    QSize size_;
    TransformFields circle_;
    std::vector<Step> steps_;  // the commands that can change a pixel, in order
};

}  // namespace lumora
