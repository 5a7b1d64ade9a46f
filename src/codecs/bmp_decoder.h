#pragma once
// BMP decoding of our own, every variant the format has:
//   headers of 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56, 108 and 124 bytes;
//   1, 2, 4, 8, 16, 24 and 32 bits per pixel; bottom-up and top-down rows;
//   uncompressed, RLE8, RLE4, BITFIELDS and ALPHABITFIELDS with any contiguous masks.
// Contract:
//   - Channels narrower or wider than 8 bits are scaled to 8 bits by exact rounding
//     (v * 255 / max, to the nearest), never by a plain shift: 5-bit white is 255.
//   - The colour table is read only up to the pixel data (bfOffBits is honoured exactly) and
//     only as far as the depth can index it; an index beyond the table is black. An offset
//     that leaves no room for any of the table the header declares is a writer's slip: the
//     declared table is read and the pixels follow it, when both fit in the file (refused when
//     they do not, never an all-black picture).
//   - Pixels that an RLE delta or an early end of bitmap skips take colour index 0, the same on
//     every run.
//   - An alpha channel (a BITFIELDS alpha mask of a 56-, 108- or 124-byte header, or
//     ALPHABITFIELDS) is laid on white, as transparent GIF pixels are, unless the caller keeps it.
//     Without one, or when it is zero for every pixel (a writer that left the channel unused), the
//     fourth byte is unused padding.
//   - Refused with a reason: a header of another size, planes other than 1, an unknown depth or
//     compression, embedded JPEG or PNG, a run-length picture stored top-down, no pixels, a
//     colour table that overlaps the pixel data, more
//     than kMaxPixels (checked before any allocation), pixel data or a run-length stream that
//     ends before the picture does.
// Every read is bounds-checked against the buffer; nothing is allocated before the sizes are
// known to fit.
#include <QSize>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <optional>

#include "codecs/decoded_picture.h"

namespace lumora {

// keepAlpha: a picture with transparency keeps it in the pixels' top byte, its colours not
// laid on white (image_loader takes it apart for outputs that hold alpha).
LoadedImage decodeBmp(const uchar* data, qint64 size, bool keepAlpha = false);

class OpenedFile;

// A BMP of uncompressed rows without an alpha channel, read from an open file by position: any
// run of its rows, on any thread at once, converted as decodeBmp converts them; the file is
// never held whole. The OpenedFile must outlive it.
class BmpFileRows {
  public:
    // nullopt for any other file, and for one that decodeBmp would refuse (it says why).
    static std::optional<BmpFileRows> open(const OpenedFile& file);
    QSize size() const;
    qint64 storedRowBytes() const;  // a row's bytes in the file, padding included
    // What read gives when the file got shorter than its rows.
    static constexpr int kShrank = -1;
    // Rows [firstRow, firstRow + rows) of the picture, counted from the top, into RGB32 rows at
    // into + i * bytesPerLine: 0, kShrank, or the errno of a failed read (ENOMEM without memory).
    int read(int firstRow, int rows, uchar* into, qsizetype bytesPerLine) const;

  private:
    BmpFileRows() = default;
    struct Parts;
    std::shared_ptr<const Parts> parts_;
};

// The same straight from an open file, for a large picture of uncompressed rows without an
// alpha channel: the headers are read, then the rows in bands by the worker pool's threads, each
// band converted into the picture while it is in the cache, so the file is never held whole. A
// file that gets shorter meanwhile is refused as truncated. nullopt for any other file, refusals
// included: the caller reads it whole and decodes it with decodeBmp.
std::optional<LoadedImage> decodeBmpFile(const OpenedFile& file,
                                         const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
