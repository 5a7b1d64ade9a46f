#pragma once
// Revert and the picture stamp: the two commands that change the canvas without a transform.
#include "system/picture.h"

#include "model/picture_box.h"
#include "model/selection.h"

namespace lumora {

// Throws away every committed effect: the canvas shows the master copy's picture again (or
// nothing, when the master copy holds none). The selection is left as it is.
void revertCanvas(PictureBox& canvas, const PictureBox& master);

// Draws the whole stamp picture, unscaled, with its top-left corner at the selection's centre,
// into the drawn image only; transparent pixels leave the canvas unchanged.
void stampPicture(PictureBox& canvas, const Picture& stamp, const Selection& selection);

}  // namespace lumora
