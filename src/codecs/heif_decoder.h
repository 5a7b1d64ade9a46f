#pragma once
// HEIC and AVIF through libheif, for lumora-fx's inputs (Debian's libheif decodes HEVC with
// libde265 and AV1 with dav1d or libaom).
//
// Accepts: the primary picture of the file, with the file's own turns, mirrors and crop
// applied by libheif (irot, imir, clap). Its EXIF orientation is then not applied again: the
// picture is upright as libheif gives it, and the EXIF handed on is patched to 1 on output like
// any other. Deeper samples (10 or 12 bits) come as 8. The alpha is kept as a PNG's is (straight
// colours, the alpha in the pixels' top byte) when keepAlpha, else laid on white. The ICC profile
// (a colr box of type prof or rICC) and the EXIF block are handed back; a colour given as nclx
// numbers only is taken as sRGB.
//
// Refused before any pixel memory is allocated: a file libheif cannot parse ("damaged" with its
// words), one whose coding no installed decoder reads ("unsupported"), a picture over the decode
// limit (decoded_picture.h; libheif holds its own limit of 32768 pixels a side before that).
//
// This decodes in the calling process: lumora-fx reads HEIF through a child process
// (heif_child.h), whose program calls this with the memory the parent handed it as allocate.
#include "codecs/decoded_picture.h"
#include "system/picture_memory.h"

namespace lumora {

LoadedImage decodeHeif(const uchar* data, qint64 size, bool keepAlpha = false,
                       const BitmapAllocator& allocate = allocateBitmap);

// Whether the bytes begin with an ISO box "ftyp" naming a HEIF or AVIF brand.
bool looksLikeHeif(const uchar* data, qint64 size);

}  // namespace lumora
