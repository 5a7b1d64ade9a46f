#include "codecs/jpeg_parallel_encoder.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "codecs/strip_pipeline.h"

namespace lumora {
namespace {

// Where the parts of one strip's JPEG lie, as the joining needs them.
struct Layout {
    bool ok = false;
    size_t frameHeightAt = 0;  // the two bytes of the frame's height in the SOF0 segment
    size_t scanAt = 0;         // the SOS marker
    size_t dataAt = 0;         // the entropy-coded data, after the SOS segment
    size_t dataEnd = 0;        // the EOI marker
    int mcuWidth = 0;
    int mcuHeight = 0;
};

int bigEndian16(const uchar* p) {
    return p[0] << 8 | p[1];
}

// Walks the markers up to the scan. Only a baseline frame with one scan of every component and
// no restart interval of its own is accepted: what the writer makes.
Layout layoutOf(const std::vector<char>& file) {
    // Read as unsigned: a plain char may be signed, and 0xFF would then compare as -1.
    const auto* bytes = reinterpret_cast<const uchar*>(file.data());
    const size_t size = file.size();
    Layout layout;
    if (size < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF ||
        bytes[size - 1] != 0xD9)
        return layout;
    int components = 0;
    for (size_t at = 2; at + 4 <= size;) {
        if (bytes[at] != 0xFF) return layout;
        const int marker = bytes[at + 1];
        // The length counts its own two bytes but not the marker's two, so the next marker lies at
        // + 2 + length.
        const size_t length = size_t(bigEndian16(bytes + at + 2));
        if (length < 2 || at + 2 + length > size) return layout;
        const uchar* segment = bytes + at + 4;
        if (marker == 0xC0) {
            if (length < 8) return layout;
            components = segment[5];
            if (components < 1 || length != 8 + 3 * size_t(components)) return layout;
            // The MCU spans 8 pixels times the largest sampling factor each way: luma at 2 x 2
            // gives 16 x 16. A scan of a single component is not interleaved, so its MCU is one 8
            // x 8 block whatever its factors say.
            int h = 1, v = 1;
            for (int c = 0; c < components; ++c) {
                h = std::max(h, segment[6 + 3 * c + 1] >> 4);
                v = std::max(v, segment[6 + 3 * c + 1] & 15);
            }
            // The height follows the marker (2 bytes), the length (2) and the sample precision
            // (1).
            layout.frameHeightAt = at + 5;
            layout.mcuWidth = components == 1 ? 8 : 8 * h;
            layout.mcuHeight = components == 1 ? 8 : 8 * v;
        } else if ((marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) ||
                   marker == 0xDD) {
            return layout;  // not baseline, or restarts of its own
        } else if (marker == 0xDA) {
            if (!components || length < 3 || segment[0] != components) return layout;
            layout.scanAt = at;
            layout.dataAt = at + 2 + length;
            layout.dataEnd = size - 2;
            layout.ok = layout.dataAt <= layout.dataEnd;
            return layout;
        }
        at += 2 + length;
    }
    return layout;
}

}  // namespace

// For a width of 4000, 16 rows hold at most 1000 MCUs, so at most 65 groups of 16 rows fit an
// interval; 262144 pixels over 64000 a group rounds up to 5 groups, which makes 80 rows.
int jpegStripRows(int width) {
    width = std::max(width, 1);
    // Sixteen rows hold at most two rows of 8 x 8 MCUs, the most there can be.
    const int mcusIn16Rows = 2 * ((width + 7) / 8);
    const int most = std::max(1, 65535 / mcusIn16Rows);
    const qint64 wanted = (kJpegStripPixels + 16LL * width - 1) / (16LL * width);
    return 16 * int(std::clamp<qint64>(wanted, 1, most));
}

struct JpegStripJoin::Strip {
    FileWriter bytes;  // in memory
    Layout layout;
    bool ok = false;
};

// The initialisers build on one another in the order the members are declared: rows_, then count_
// from it, then strips_. An empty picture still counts as one strip.
JpegStripJoin::JpegStripJoin(QSize picture, JpegPartEncoder encode)
    : picture_(picture),
      encode_(std::move(encode)),
      rows_(jpegStripRows(picture.width())),
      count_(std::max(1, (picture.height() + rows_ - 1) / rows_)),
      strips_(static_cast<size_t>(count_)) {}

JpegStripJoin::~JpegStripJoin() = default;

bool JpegStripJoin::encode(int i, const Picture& part) {
    Strip& strip = strips_[size_t(i)];
    strip.ok = encode_(part, i == 0, strip.bytes);
    if (count_ == 1) return strip.ok;  // one piece, written as it is
    if (strip.ok) strip.layout = layoutOf(strip.bytes.bytes());
    strip.ok = strip.ok && strip.layout.ok;
    return strip.ok;
}

int JpegStripJoin::encodeError(int i) const {
    const int error = strips_[size_t(i)].bytes.error();
    return error ? error : EINVAL;
}

bool JpegStripJoin::write(int i, FileWriter& out) {
    Strip& strip = strips_[size_t(i)];
    if (!strip.ok) {
        out.fail(strip.bytes.error() ? strip.bytes.error() : EINVAL);
        return false;
    }
    const char* bytes = strip.bytes.bytes().data();
    if (count_ == 1) {
        const bool written = out.write(bytes, strip.bytes.bytes().size());
        strip.bytes = FileWriter();
        return written;
    }
    const Layout& at = strip.layout;
    if (i == 0) {
        const Layout& first = at;
        const qint64 mcuRows = rows_ / first.mcuHeight;
        const qint64 interval =
            mcuRows * ((picture_.width() + first.mcuWidth - 1) / first.mcuWidth);
        // An interval must be whole MCU rows and fit DRI's 16 bits. With 80 rows, an MCU height of
        // 16 gives 5 rows of MCUs, while a height of 24 leaves a remainder and is not joined.
        if (rows_ % first.mcuHeight || interval > 65535) {
            // The writer is not marked as failed here, as the one-piece encoding goes on to use
            // it.
            joinable_ = false;  // nothing written: the caller encodes in one piece
            return false;
        }
        const int restartInterval = int(interval);
        std::vector<char> header(bytes, bytes + first.scanAt);
        header[first.frameHeightAt] = char(picture_.height() >> 8);
        header[first.frameHeightAt + 1] = char(picture_.height() & 0xFF);
        const char dri[] = {
            char(0xFF), char(0xDD), 0, 4, char(restartInterval >> 8), char(restartInterval & 0xFF)};
        header.insert(header.end(), dri, dri + sizeof dri);
        if (!out.write(header.data(), header.size()) ||
            !out.write(bytes + first.scanAt, first.dataEnd - first.scanAt))
            return false;
        firstMcuWidth_ = first.mcuWidth;
        firstMcuHeight_ = first.mcuHeight;
    } else {
        // Later strips are decoded by the first strip's headers, so data with another MCU size
        // would be misread.
        if (at.mcuWidth != firstMcuWidth_ || at.mcuHeight != firstMcuHeight_) {
            out.fail(EINVAL);
            return false;
        }
        // Strip 1 follows RST0, strip 8 follows RST7 and strip 9 follows RST0 again.
        const char restart[] = {char(0xFF), char(0xD0 + (i - 1) % 8)};
        if (!out.write(restart, 2) || !out.write(bytes + at.dataAt, at.dataEnd - at.dataAt))
            return false;
    }
    strip.bytes = FileWriter();  // its memory is not needed any more
    return true;
}

bool JpegStripJoin::finish(FileWriter& out) {
    if (count_ == 1) return true;
    const char end[] = {char(0xFF), char(0xD9)};
    return out.write(end, 2);
}

namespace {

class JpegStripSink final : public StripSink {
  public:
    JpegStripSink(QSize picture, JpegPartEncoder encode) : join_(picture, std::move(encode)) {}
    StripShape shape() const override { return jpegStripShape(join_.width()); }
    bool start(FileWriter&, int) override { return true; }
    bool encode(const SinkStrip& strip) override { return join_.encode(strip.index, strip.pixels); }
    int encodeError(const SinkStrip& strip) const override {
        return join_.encodeError(strip.index);
    }
    // False with out unfailed for a first strip that does not fit the joining (nothing written).
    bool write(const SinkStrip& strip, FileWriter& out) override {
        return join_.write(strip.index, out);
    }
    bool finish(FileWriter& out) override { return join_.finish(out); }
    bool joinable() const { return join_.joinable(); }

  private:
    JpegStripJoin join_;
};

}  // namespace

StripShape jpegStripShape(int width) {
    StripShape shape;
    shape.rows = jpegStripRows(width);
    // A JPEG's coded data taken as three bytes a pixel: more than quality 100 needs.
    shape.encodedBytesPerRow = 3 * std::int64_t(std::max(1, width));
    return shape;
}

std::unique_ptr<StripSink> jpegStripSink(QSize picture, JpegPartEncoder encode) {
    return std::make_unique<JpegStripSink>(picture, std::move(encode));
}

bool encodeJpegInStrips(const Picture& image, const JpegPartEncoder& encode, FileWriter& out,
                        int threads) {
    const int rows = jpegStripRows(image.width());
    const bool rgb32 =
        image.format() == PixelFormat::Rgb32 || image.format() == PixelFormat::Argb32;
    if (!rgb32 || image.height() <= rows) return encode(image, true, out);
    JpegStripSink sink(image.size(), encode);
    const bool written = runStripPipeline(image, sink, out, threads).ok();
    if (!sink.joinable()) return encode(image, true, out);
    return written;
}

}  // namespace lumora
