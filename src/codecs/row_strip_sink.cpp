/*
 * Turns strips of pixels into uncompressed file rows behind a head. start() writes the head and
 * allocates one buffer cut into equal slots; encode() then fills a strip's slot and write() sends
 * it out, so a slot must not be reused before its write. Encodes into different slots touch
 * separate parts of the buffer and take no lock.
 */
#include "codecs/row_strip_sink.h"

#include <algorithm>
#include <cerrno>

#include "system/picture_memory.h"

namespace lumora {
namespace {

// A strip: about a megabyte of pixels.
constexpr std::int64_t kStripPixelBytes = 1 << 20;

class RowStripSink final : public StripSink {
  public:
    RowStripSink(QSize size, RowFormat format) : size_(size), format_(std::move(format)) {}

    StripShape shape() const override { return format_.shape; }
    bool start(FileWriter& out, int slotCount) override {
        // Asked for first, so that a picture the format cannot hold fails before memory is taken
        // or a byte written.
        const std::optional<QByteArray> head = format_.head();
        if (!head) {
            out.fail(EFBIG);
            return false;
        }
        slotBytes_ = rowBytes() * std::min(format_.shape.rows, size_.height());
        bytes_ = ByteBuffer::allocate(qsizetype(slotBytes_ * slotCount));
        if (bytes_.isNull()) {
            out.fail(ENOMEM);
            return false;
        }
        return out.write(head->constData(), size_t(head->size()));
    }
    bool encode(const SinkStrip& strip) override {
        uchar* bytes = slot(strip);
        const int rows = strip.pixels.height();
        for (int i = 0; i < rows; ++i) {
            // Flips rows within the strip only: three rows are taken as 2, 1, 0. The order of the
            // strips is the caller's.
            const int row = format_.shape.fromBottom ? rows - 1 - i : i;
            format_.rowBytes(reinterpret_cast<const Rgb*>(strip.pixels.constScanLine(row)),
                             size_.width(), bytes + rowBytes() * i);
        }
        return true;
    }
    bool write(const SinkStrip& strip, FileWriter& out) override {
        // Sized by the strip's own rows, as the last strip may not fill its slot.
        return out.write(slot(strip), size_t(rowBytes() * strip.pixels.height()));
    }
    bool finish(FileWriter&) override { return true; }

  private:
    std::int64_t rowBytes() const { return format_.shape.encodedBytesPerRow; }
    uchar* slot(const SinkStrip& strip) { return bytes_.data() + slotBytes_ * strip.slot; }

    QSize size_;
    RowFormat format_;
    std::int64_t slotBytes_ = 0;
    ByteBuffer bytes_;
};

}  // namespace

StripShape rowStripShape(int width, std::int64_t bytesPerRow, bool fromBottom) {
    StripShape shape;
    const std::int64_t pixelBytes = std::int64_t(std::max(1, width)) * 4;
    // Width 4000 gives 1048576 / 16000 = 65 rows; a row of over a megabyte divides to 0 and is
    // raised to 1.
    shape.rows = int(std::clamp<std::int64_t>(kStripPixelBytes / pixelBytes, 1, 1 << 20));
    shape.fromBottom = fromBottom;
    shape.encodedBytesPerRow = bytesPerRow;
    return shape;
}

std::unique_ptr<StripSink> rowStripSink(QSize size, RowFormat format) {
    return std::make_unique<RowStripSink>(size, std::move(format));
}

}  // namespace lumora
