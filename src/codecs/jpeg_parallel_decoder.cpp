#include "codecs/jpeg_parallel_decoder.h"

#include "codecs/jpeg_errors.h"
#include "codecs/jpeg_scan_rows.h"

// jpeglib.h needs stdio's FILE declared first.
#include <cstdio>

#include <jpeglib.h>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora {
namespace {

class Decompressor {
  public:
    Decompressor(const uchar* data, size_t size) : data_(data), size_(size) {
        cinfo_.err = jpegErrorsFor(errors_);
    }
    // Safe on a decompressor never created: the library frees only the memory it has.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& info() { return cinfo_; }
    int warnings() const { return errors_.warnings; }

    // Made under the jump: the library's lack of memory is a fatal error too.
    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        jpeg_mem_src(&cinfo_, data_, static_cast<unsigned long>(size_));
        return jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
    }
    // Decodes rows [0, end) of the file at 1/scaleDenom; row y goes to rowFor(y).
    template <typename RowFor>
    bool readRows(int end, int scaleDenom, const RowFor& rowFor) {
        if (setjmp(errors_.jump)) return false;
        cinfo_.out_color_space = JCS_EXT_BGRA;  // RGB32's bytes in memory, as the decoder's
        cinfo_.scale_num = 1;
        cinfo_.scale_denom = unsigned(scaleDenom);
        if (!jpeg_start_decompress(&cinfo_)) return false;
        while (int(cinfo_.output_scanline) < end) {
            JSAMPROW row = rowFor(int(cinfo_.output_scanline));
            if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return false;
        }
        return true;
    }

  private:
    const uchar* data_;
    size_t size_;
    jpeg_decompress_struct cinfo_{};
    JpegErrors errors_;
};

}  // namespace

// What the strips need to know of the file.
struct RestartFacts {
    int width = 0, height = 0;
    int restartInterval = 0;       // in MCUs, as the file states it (0: no restart markers)
    int rowsPerInterval = 0;       // picture rows in one restart interval
    bool verticalContext = false;  // chroma subsampled vertically: upsampling reads neighbours
    // Only the chroma rows next to its own: halved vertically (libjpeg's fancy upsampling of
    // 4:2:0 and 4:4:0 weighs each output row's chroma row with the one above or below).
    bool nextRowsOnly = false;
    size_t entropyAt = 0;  // the scan's first byte
    BaselineScan scan;     // for cutting a scan without restart markers into rows
};

namespace {

void copyTable(const JHUFF_TBL* from, HuffmanTableBytes& to, bool& present) {
    present = from != nullptr;
    if (!from) return;
    std::memcpy(to.counts, from->bits, sizeof to.counts);
    std::memcpy(to.symbols, from->huffval, sizeof to.symbols);
}

bool readFacts(const uchar* data, size_t size, RestartFacts& facts) {
    Decompressor file(data, size);
    if (!file.readHeader()) return false;
    const jpeg_decompress_struct& info = file.info();
    const J_COLOR_SPACE space = info.jpeg_color_space;
    if (info.progressive_mode || info.arith_code || info.data_precision != 8 ||
        info.comps_in_scan != info.num_components ||
        (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB))
        return false;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
        maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
    }
    const bool single = info.num_components == 1;
    const int mcuWidth = single ? 8 : 8 * maxH, mcuHeight = single ? 8 : 8 * maxV;
    const qint64 mcusPerRow = (qint64(info.image_width) + mcuWidth - 1) / mcuWidth;
    const qint64 mcuRows = (qint64(info.image_height) + mcuHeight - 1) / mcuHeight;
    // Without restart markers, the scan is cut into rows, each an interval of its own.
    const qint64 interval = info.restart_interval ? info.restart_interval : mcusPerRow;
    if (interval % mcusPerRow || interval > 0xFFFF) return false;
    facts.width = int(info.image_width);
    facts.height = int(info.image_height);
    facts.restartInterval = int(info.restart_interval);
    facts.rowsPerInterval = int(interval / mcusPerRow) * mcuHeight;
    facts.nextRowsOnly = !single && maxV == 2;
    for (int c = 0; c < info.num_components; ++c)
        facts.verticalContext |= !single && info.comp_info[c].v_samp_factor < maxV;
    // A header cut short leaves the library reading a made-up end marker of its own, not the
    // file: the scan's first byte must be the file's.
    const auto at = std::uintptr_t(info.src->next_input_byte) - std::uintptr_t(data);
    if (at > size || info.src->bytes_in_buffer != size - at) return false;
    facts.entropyAt = size_t(at);
    BaselineScan& scan = facts.scan;
    scan.mcusPerRow = int(mcusPerRow);
    scan.mcuRows = int(mcuRows);
    scan.entropyAt = facts.entropyAt;
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info& c = *info.cur_comp_info[i];
        scan.components.push_back(
            {single ? 1 : c.h_samp_factor, single ? 1 : c.v_samp_factor, c.dc_tbl_no, c.ac_tbl_no});
    }
    for (int t = 0; t < NUM_HUFF_TBLS && t < 4; ++t) {
        copyTable(info.dc_huff_tbl_ptrs[t], scan.dc[t], scan.hasDc[t]);
        copyTable(info.ac_huff_tbl_ptrs[t], scan.ac[t], scan.hasAc[t]);
    }
    return true;
}

// The restart intervals' data: [begin, end) of each, from the scan to EOI, the markers in order.
struct Interval {
    const uchar* data;
    size_t size;
};

// At most `most` intervals: a file with more than its rows need is not one the strips take.
bool findIntervals(const uchar* data, size_t size, size_t from, size_t most,
                   std::vector<Interval>& intervals) {
    size_t begin = from;
    for (size_t at = from;;) {
        if (intervals.size() > most) return false;
        const auto* ff = static_cast<const uchar*>(std::memchr(data + at, 0xFF, size - at));
        if (!ff) return false;
        size_t code = size_t(ff - data) + 1;
        while (code < size && data[code] == 0xFF)
            ++code;  // fill bytes before a marker
        if (code >= size) return false;
        const uchar marker = data[code];
        if (marker == 0x00) {
            at = code + 1;
            continue;
        }
        if (marker == 0xD9) {
            intervals.push_back({data + begin, size_t(ff - data) - begin});
            return true;
        }
        if (marker != 0xD0 + intervals.size() % 8) return false;
        intervals.push_back({data + begin, size_t(ff - data) - begin});
        begin = at = code + 1;
    }
}

// The file's tables and frame up to the scan, for a strip's own file: only the markers that
// decoding reads (the APP0 and Adobe segments tell the colour space), a restart interval of
// `interval` MCUs and the rows' own tables where the file has none, and where the frame's
// height stands in it.
bool stripHeader(const uchar* data, size_t entropyAt, int interval,
                 const std::vector<uchar>& tables, std::vector<uchar>& header, size_t& heightAt) {
    header.assign(data, data + 2);
    heightAt = 0;
    for (size_t at = 2; at + 4 <= entropyAt;) {
        if (data[at] != 0xFF) return false;
        const int marker = data[at + 1];
        const size_t length = size_t(data[at + 2] << 8 | data[at + 3]);
        if (at + 2 + length > entropyAt) return false;
        const bool dropped = (marker >= 0xE1 && marker <= 0xEF && marker != 0xEE) || marker == 0xFE;
        if (marker == 0xDA && interval) {
            header.insert(header.end(), tables.begin(), tables.end());
            header.insert(header.end(),
                          {0xFF, 0xDD, 0x00, 0x04, uchar(interval >> 8), uchar(interval & 0xFF)});
        }
        if (!dropped) {
            if (marker == 0xC0 || marker == 0xC1) heightAt = header.size() + 5;
            header.insert(header.end(), data + at, data + at + 2 + length);
        }
        at += 2 + length;
    }
    return heightAt != 0;
}

}  // namespace

struct JpegRestartStrips::Parts {
    RestartFacts facts;
    std::vector<Interval> intervals;
    std::vector<std::vector<uchar>> rows;  // a scan without restart markers, cut into rows
    std::vector<uchar> tables;             // and the DC tables its rows are coded with
    std::vector<uchar> header;
    size_t heightAt = 0;
};

JpegRestartStrips::JpegRestartStrips() = default;
JpegRestartStrips::~JpegRestartStrips() = default;

std::unique_ptr<JpegRestartStrips> JpegRestartStrips::open(const uchar* data, qint64 fileSize,
                                                           int threads) {
    if (!data || fileSize < 4) return nullptr;
    const auto size = size_t(fileSize);
    auto parts = std::make_unique<Parts>();
    RestartFacts& facts = parts->facts;
    if (!readFacts(data, size, facts)) return nullptr;
    if (facts.restartInterval) {
        if (!findIntervals(data, size, facts.entropyAt,
                           size_t(facts.height / std::max(1, facts.rowsPerInterval) + 1),
                           parts->intervals))
            return nullptr;
    } else {
        if (threads < 2) return nullptr;
        ScanRows cut = cutScanIntoRows(data, size, facts.scan, threads);
        parts->rows = std::move(cut.rows);
        parts->tables = std::move(cut.dcTables);
        for (const std::vector<uchar>& row : parts->rows)
            parts->intervals.push_back({row.data(), row.size()});
    }
    if (!stripHeader(data, facts.entropyAt, facts.restartInterval ? 0 : facts.scan.mcusPerRow,
                     parts->tables, parts->header, parts->heightAt))
        return nullptr;
    const int count = int(parts->intervals.size());
    const int rows = facts.rowsPerInterval;
    if (count < 2 || qint64(count - 1) * rows >= facts.height ||
        qint64(count) * rows < facts.height)
        return nullptr;
    std::unique_ptr<JpegRestartStrips> strips(new JpegRestartStrips);
    strips->parts_ = std::move(parts);
    return strips;
}

QSize JpegRestartStrips::size() const {
    return QSize(parts_->facts.width, parts_->facts.height);
}
int JpegRestartStrips::intervals() const {
    return int(parts_->intervals.size());
}
int JpegRestartStrips::rowsPerInterval() const {
    return parts_->facts.rowsPerInterval;
}
bool JpegRestartStrips::needsNeighbours() const {
    return parts_->facts.verticalContext;
}
bool JpegRestartStrips::shiftedStripsNeedNoNeighbours(int scaleDenom) const {
    return parts_->facts.verticalContext && parts_->facts.nextRowsOnly && scaleDenom == 1;
}

QSize JpegRestartStrips::scaledSize(int scaleDenom) const {
    const int d = std::max(1, scaleDenom);
    return QSize((parts_->facts.width + d - 1) / d, (parts_->facts.height + d - 1) / d);
}

bool JpegRestartStrips::decode(Picture& strip, int firstRow, int scaleDenom) const {
    const RestartFacts& facts = parts_->facts;
    const int count = int(parts_->intervals.size());
    // Rows of the picture as decoded (at 1/scaleDenom) and of the file.
    const QSize size = scaledSize(scaleDenom);
    const int d = std::max(1, scaleDenom);
    const int rows = facts.rowsPerInterval / d, fileRows = facts.rowsPerInterval;
    const int lastRow = firstRow + strip.height();  // one past
    if (firstRow < 0 || lastRow > size.height() || strip.height() <= 0 ||
        strip.width() != size.width() || strip.format() != PixelFormat::Rgb32 ||
        (d != 1 && d != 2 && d != 4 && d != 8) || fileRows % d)
        return false;
    int from = firstRow / rows;
    int to = (lastRow + rows - 1) / rows;  // one past
    if (facts.verticalContext && facts.nextRowsOnly && d == 1) {
        // Decoded on its own, a run of intervals has every row right but its first and last
        // (where the chroma row beyond is made up): one row of the run each side is enough.
        from = firstRow == 0 ? 0 : (firstRow - 1) / rows;
        to = lastRow == size.height() ? count : std::min(count, (lastRow + rows) / rows);
    } else if (facts.verticalContext) {
        from = std::max(0, from - 1);
        to = std::min(count, to + 1);
    }
    const int height = std::min(facts.height, to * fileRows) - from * fileRows;
    const int keepFrom = firstRow - from * rows, keepTo = lastRow - from * rows;
    std::vector<uchar> file(parts_->header);
    file[parts_->heightAt] = uchar(height >> 8);
    file[parts_->heightAt + 1] = uchar(height & 0xFF);
    for (int i = from; i < to; ++i) {
        if (i > from) {
            file.push_back(0xFF);
            file.push_back(uchar(0xD0 + (i - from - 1) % 8));
        }
        const Interval& interval = parts_->intervals[size_t(i)];
        file.insert(file.end(), interval.data, interval.data + interval.size);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    std::vector<uchar> scratch(static_cast<size_t>(strip.bytesPerLine()));
    uchar* const bits = strip.bits();
    const qsizetype bytesPerLine = strip.bytesPerLine();
    Decompressor decoder(file.data(), file.size());
    return decoder.readHeader() && int(decoder.info().image_width) == facts.width &&
           decoder.readRows(keepTo, d,
                            [&](int y) {
                                return y < keepFrom ? scratch.data()
                                                    : bits + bytesPerLine * qsizetype(y - keepFrom);
                            }) &&
           decoder.warnings() == 0;
}

bool decodeJpegInStrips(const uchar* data, qint64 fileSize, Picture& picture,
                        const std::atomic<bool>* cancel, int threads, int scaleDenom) {
    if (threads < 2) return false;
    const std::unique_ptr<JpegRestartStrips> file =
        JpegRestartStrips::open(data, fileSize, threads);
    if (!file || picture.size() != file->scaledSize(scaleDenom) ||
        picture.format() != PixelFormat::Rgb32 || file->rowsPerInterval() % scaleDenom)
        return false;
    const int count = file->intervals();
    const int rows = file->rowsPerInterval() / scaleDenom;
    const int height = picture.height();
    // With neighbours decoded twice, fewer and longer strips (two a thread: a 4:2:0 strip of the
    // whole decode costs one interval more); without, more, to balance.
    const int strips = std::min(count, file->needsNeighbours() ? threads * 2 : threads * 4);
    uchar* const bits = picture.bits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    std::atomic<bool> failed{false};
    parallelTasks(strips, threads, [&](int s) {
        if (failed || (cancel && cancel->load(std::memory_order_relaxed))) {
            failed = true;
            return;
        }
        // Strips that begin and end a row into an interval need no neighbours.
        const int shift = file->shiftedStripsNeedNoNeighbours(scaleDenom) ? 1 : 0;
        const auto boundary = [&](int k) {
            return k == 0        ? 0
                   : k == strips ? height
                                 : std::min(height, int(qint64(count) * k / strips) * rows + shift);
        };
        const int first = boundary(s), last = boundary(s + 1);
        if (last <= first) return;  // a last interval of one row, taken by the strip above
        Picture part(bits + bytesPerLine * first, picture.width(), last - first, bytesPerLine,
                     PixelFormat::Rgb32);
        if (!file->decode(part, first, scaleDenom)) failed = true;
    });
    return !failed;
}

}  // namespace lumora
