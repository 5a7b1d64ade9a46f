#pragma once
// The pixels of a 1-pixel circle outline, each listed once, so that complementing them all is its
// own inverse: drawing the same outline twice restores every pixel.
#include <QPoint>
#include <vector>

namespace lumora {

// Midpoint circle around centre; radius 0 gives the centre pixel alone. Sorted by row, then
// column, without duplicates.
std::vector<QPoint> circleOutline(QPoint centre, int radius);

}  // namespace lumora
