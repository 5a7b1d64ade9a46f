#pragma once
// A baseline JPEG decoded in horizontal strips at once on the worker pool.
// Where the file's restart intervals hold whole rows of MCUs, each strip (a run of intervals) is
// decoded on its own by libjpeg-turbo from a small JPEG made of the file's own tables and that
// run of intervals, with its restart markers renumbered from 0, and its rows go straight into
// the picture. A file without restart markers has its scan cut into MCU rows first, each made
// an interval of its own (jpeg_scan_rows.h), and is decoded the same way. Where the chroma is
// subsampled vertically, libjpeg-turbo's upsampling reads the rows above and below, so a strip
// is decoded with one interval more on each side and only its own rows kept (4:2:0 and 4:4:0
// at full size: the intervals that hold the strip and one row beyond it each side), and the
// whole decode cuts its strips a row into an interval, so that each needs only its own: the
// pixels are those of the file decoded in one piece.
// Anything else is left to the one-piece decode, untouched: intervals that do not hold whole
// MCU rows, markers out of order or missing, a scan that cannot be cut (jpeg_scan_rows.h), a
// progressive or arithmetic-coded file, CMYK, and any warning from the library while a strip
// is decoded (damaged data is recovered from as the one-piece decode recovers, not strip by
// strip).
#include <atomic>
#include <cstdint>
#include <memory>

#include "system/picture.h"
#include "system/worker_pool.h"

namespace lumora {

// The file's restart intervals, for decoding any run of its rows on its own: a strip of rows
// [firstRow, firstRow + strip.height()) is decoded from the intervals that hold it (and one more
// each side where the chroma needs neighbours), the same pixels as the one-piece decode. Open
// gives nullptr for a file it does not take (above); decode is false on any warning or error
// (the one-piece decode is then the judge), and may run on several threads at once.
class JpegRestartStrips {
  public:
    static std::unique_ptr<JpegRestartStrips> open(const uchar* data, qint64 size,
                                                   int threads = defaultThreadCount());
    ~JpegRestartStrips();
    QSize size() const;
    int intervals() const;
    int rowsPerInterval() const;
    bool needsNeighbours() const;
    // Whether a strip that begins one row into an interval and ends one row into another needs
    // only the intervals that hold it (4:2:0 and 4:4:0 at full size): its first and last rows
    // are the only ones whose chroma comes from beyond a run of intervals.
    bool shiftedStripsNeedNoNeighbours(int scaleDenom) const;
    // At 1/scaleDenom (1, 2, 4 or 8, a divisor of rowsPerInterval()), as libjpeg scales: the
    // strip's rows and width are those of the scaled picture.
    bool decode(Picture& strip, int firstRow, int scaleDenom = 1) const;
    QSize scaledSize(int scaleDenom) const;

  private:
    JpegRestartStrips();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Whether a picture of this size is worth decoding in strips: below a quarter of a megapixel the
// strips' tables and the cut scan cost more than the one-piece decode they would share out (a
// batch of thumbnails-sized files paid for them on every file).
inline bool worthDecodingInStrips(QSize picture) {
    return qint64(picture.width()) * picture.height() >= (qint64(1) << 18);
}

// Decodes the file into `picture` (RGB32, the file's size at 1/scaleDenom) and returns true; or
// returns false, with `picture` partly written, when the file is not one it takes (above) or cancel
// was set.
bool decodeJpegInStrips(const uchar* data, qint64 size, Picture& picture,
                        const std::atomic<bool>* cancel = nullptr,
                        int threads = defaultThreadCount(), int scaleDenom = 1);

}  // namespace lumora
