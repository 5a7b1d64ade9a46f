#pragma once
// The EXIF orientation of a photo (1 to 8; 1 when absent or unreadable) and turning a decoded
// picture upright by it.
//   - The APP1 payload starts with "Exif\0\0" and holds a TIFF structure in either byte order.
//   - The orientation tag (0x0112) of IFD0 is read as SHORT, LONG or SLONG, count 1.
//   - Every offset and count is checked against the payload; anything out of bounds means 1.
#include <QtGlobal>

#include "system/picture.h"

namespace lumora {

int exifOrientation(const uchar* payload, qint64 size);

// Exact pixel moves, no resampling; a null image when the memory cannot be had.
Picture orientUpright(const Picture& image, int orientation);

}  // namespace lumora
