#pragma once
// A translucent picture laid on white, as the window and the formats without alpha show it: each
// channel c at alpha a becomes (c * a + 255 * (255 - a)) / 255, rounded, and every pixel opaque.
#include "system/picture.h"

namespace lumora {

void layOnWhite(Picture& image);

}  // namespace lumora
