#pragma once
// One baseline JPEG encoded in horizontal strips at once on the worker pool.
// Each strip is encoded on its own as a small JPEG by the same encoder as a whole picture, so it
// has the same quantisation and Huffman tables and the same sampling; the strips' entropy-coded
// data are then joined as restart intervals: the first strip's headers (the frame's height set to
// the whole picture's, a DRI segment added before the scan), each further strip's data after an
// RSTn marker numbered 0 to 7 in turn, and EOI. A strip starts with its DC predictions at zero and
// ends padded to a whole byte, which is just what a restart does, so the file holds the same
// coefficients as the one encoded in one piece and decodes to the same pixels.
// Strip heights follow from the picture's width alone, never from the thread count, so a picture
// gives the same file on any machine. A picture of one strip, one not in RGB32 or ARGB32 and one
// whose strips' headers are not what the joining expects (anything but one baseline scan) is
// encoded in one piece by `encode`, as it would be without this.
// The strips go through the strip pipeline (strip_pipeline.h) to `out` in order as soon as each
// is ready, so memory holds only the pipeline's few strips finished ahead of the one the file
// waits for.
#include <functional>
#include <memory>
#include <vector>

#include "codecs/strip_sink.h"
#include "system/new_file.h"
#include "system/picture.h"
#include "system/worker_pool.h"

namespace lumora {

// Encodes `part` (the whole picture or a strip of it) as a complete JPEG into `out`; `first` is
// true for the part whose headers open the file, so only that one needs the file's own markers
// (an ICC profile, say).
using JpegPartEncoder = std::function<bool(const Picture& part, bool first, FileWriter& out)>;

// Rows in a strip of a picture this wide (the last strip may have fewer): a multiple of 16, and
// so of every MCU height the writer uses; about kJpegStripPixels pixels; few enough MCUs for one
// restart interval (at most 65535).
inline constexpr int kJpegStripPixels = 1 << 18;
int jpegStripRows(int width);

// The joining, for a caller that has the strips one after another (a picture streamed in
// strips of jpegStripRows rows): each strip is encoded on its own, on any thread, and written to
// the file in order. A picture of one strip is its one piece, written as it is.
class JpegStripJoin {
  public:
    JpegStripJoin(QSize picture, JpegPartEncoder encode);
    ~JpegStripJoin();
    JpegStripJoin(const JpegStripJoin&) = delete;
    JpegStripJoin& operator=(const JpegStripJoin&) = delete;

    int width() const { return picture_.width(); }
    int rows() const { return rows_; }    // a strip's rows; the last may have fewer
    int count() const { return count_; }  // the strips
    // Encodes strip i (rows i * rows() on) into its own bytes; strips may be encoded at once.
    bool encode(int i, const Picture& part);
    // Why strip i's encode failed: its writer's error (ENOMEM, say), else EINVAL.
    int encodeError(int i) const;
    // Writes strip i, the strips in order from 0, one call at a time; frees its bytes.
    bool write(int i, FileWriter& out);
    // After the last strip: the end of the file.
    bool finish(FileWriter& out);
    // False once the first strip's headers turned out not to fit the joining (nothing of the
    // file written then): the picture is to be encoded in one piece.
    bool joinable() const { return joinable_; }

  private:
    struct Strip;
    QSize picture_;
    JpegPartEncoder encode_;
    int rows_;
    int count_;
    std::vector<Strip> strips_;
    bool joinable_ = true;
    int firstMcuWidth_ = 0;
    int firstMcuHeight_ = 0;
};

// The joining as a strip sink (strip_sink.h), strips of jpegStripRows(width) rows from the top:
// what lumora-fx's streaming writes, the same file as encodeJpegInStrips.
StripShape jpegStripShape(int width);
std::unique_ptr<StripSink> jpegStripSink(QSize picture, JpegPartEncoder encode);

bool encodeJpegInStrips(const Picture& image, const JpegPartEncoder& encode, FileWriter& out,
                        int threads = defaultThreadCount());

}  // namespace lumora
