#pragma once
// The picture boxes' sizes and colour as designed. Twips are the design's unit: 15 to a pixel
// at 96 dpi, where the pixel sizes below hold.
#include <QSize>

#include "system/picture.h"

namespace lumora {

inline constexpr Rgb kBoxBackground = 0xFFF0F0F0;  // a picture box's background, no picture in it
// A box's sunken border is PictureBox::kBorder pixels on each side.

// Form1's client area as designed, below the menu bar.
inline constexpr QSize kDesignClientTwips(7665, 5820);

inline constexpr QSize kMasterBoxTwips(735, 735);    // Picture1, the master copy
inline constexpr QSize kCanvasBoxTwips(1455, 1335);  // Picture2, the canvas, before any picture
inline constexpr QSize kScratchBoxTwips(615, 735);   // Picture3, the scratch box

// At 96 dpi: the master box's inside (49 less the border), the scratch box's outer size.
inline constexpr QSize kMasterBoxInsideAt96(45, 45);
inline constexpr QSize kScratchBoxPixels(41, 49);

// A change of directory empties the canvas to this outer size, at this place in its frame.
inline constexpr QSize kEmptyCanvasPixels(50, 50);
inline constexpr int kEmptyCanvasOffset = 50;

}  // namespace lumora
