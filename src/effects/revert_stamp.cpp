/*
 * Replaces the canvas's picture with the master's, or draws a stamp at the selection's X1 and Y1;
 * a null stamp does nothing.
 */
#include "effects/revert_stamp.h"

namespace lumora {

void revertCanvas(PictureBox& canvas, const PictureBox& master) {
    canvas.emptyPicture();
    canvas.setPicture(master.picture());
}

void stampPicture(PictureBox& canvas, const Picture& stamp, const Selection& selection) {
    if (stamp.isNull()) return;
    canvas.drawPicture(stamp, QPointF(valueOf(selection.X1), valueOf(selection.Y1)), stamp.rect());
}

}  // namespace lumora
