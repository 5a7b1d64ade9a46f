#include "codecs/strip_source.h"

#include <QtEndian>
#include <vector>

#include "codecs/image_loader.h"
#include "codecs/jpeg_decoder.h"
#include "system/file_read.h"

namespace lumora {
namespace {

// An uncompressed 24-bit BMP with the plain 40-byte header whose rows are all in the file, read
// by position: strips in any order, on any thread.
class BmpStripSource final : public StripSource {
  public:
    BmpStripSource(OpenedFile file, QSize size, bool topDown, qint64 pixelOffset)
        : file_(std::move(file)), fd_(file_.fd()), topDown_(topDown), pixelOffset_(pixelOffset) {
        size_ = size;
        stride_ = (qint64(size.width()) * 3 + 3) / 4 * 4;
    }
    BmpStripSource(const BmpStripSource&) = delete;
    BmpStripSource& operator=(const BmpStripSource&) = delete;

    bool anyOrder() const override { return true; }
    bool read(QImage& strip, int firstRow) override {
        const int rows = strip.height();
        const int width = size_.width();
        // The strip's rows lie together in the file, in one order or the other.
        const qint64 firstStored = topDown_ ? firstRow : qint64(size_.height()) - firstRow - rows;
        const qint64 bytes = stride_ * rows;
        // Read into this thread's own buffer, kept from strip to strip (while it stays small),
        // then spread to 32 bits.
        thread_local std::vector<uchar> stored;
        if (qint64(stored.size()) < bytes) stored.resize(size_t(bytes));
        struct LetGoIfLarge {
            std::vector<uchar>& buffer;
            ~LetGoIfLarge() {
                if (buffer.size() > (size_t(4) << 20)) std::vector<uchar>().swap(buffer);
            }
        } letGo{stored};
        const qint64 n =
            readFileRange(fd_, stored.data(), pixelOffset_ + firstStored * stride_, bytes);
        if (n < 0) return fail(unreadableReason(int(-n)));
        if (n < bytes) return fail(shrankReason());
        for (int i = 0; i < rows; ++i) {
            const uchar* in = stored.data() + stride_ * (topDown_ ? i : rows - 1 - i);
            auto* out = reinterpret_cast<QRgb*>(strip.scanLine(i));
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = 0xFF000000u | quint32(in[2]) << 16 | quint32(in[1]) << 8 | in[0];
        }
        return true;
    }
    bool finish() override { return true; }
    std::int64_t workingMemory() const override { return 0; }

  private:
    bool fail(const QString& why) {
        setError(why);
        return false;
    }
    OpenedFile file_;
    int fd_;
    bool topDown_;
    qint64 pixelOffset_;
    qint64 stride_ = 0;
};

std::unique_ptr<StripSource> openBmp(OpenedFile& file, const uchar* head) {
    const qint64 fileSize = file.size();
    if (fileSize > kMaxFileBytes) return nullptr;  // refused whole, as the loader refuses it
    const quint32 pixelOffset = qFromLittleEndian<quint32>(head + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(head + 14);
    const qint32 width = qFromLittleEndian<qint32>(head + 18);
    const qint32 height = qFromLittleEndian<qint32>(head + 22);
    const quint16 planes = qFromLittleEndian<quint16>(head + 26);
    const quint16 bitsPerPixel = qFromLittleEndian<quint16>(head + 28);
    const quint32 compression = qFromLittleEndian<quint32>(head + 30);
    if (headerSize != 40 || planes != 1 || bitsPerPixel != 24 || compression != 0) return nullptr;
    if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
    const qint64 rows = height < 0 ? -qint64(height) : height;
    if (!fitsLimit(width, rows) || pixelOffset < 54) return nullptr;
    const qint64 stride = (qint64(width) * 3 + 3) / 4 * 4;
    if (qint64(pixelOffset) + stride * rows > fileSize) return nullptr;  // the decoder says why
    return std::make_unique<BmpStripSource>(std::move(file), QSize(width, int(rows)), height < 0,
                                            pixelOffset);
}

}  // namespace

std::unique_ptr<StripSource> openStripSource(const QString& path) {
    OpenedFile file = OpenedFile::open(path);
    if (!file.ok()) return nullptr;
    uchar head[54] = {};
    const qint64 got = readFileRange(file.fd(), head, 0, sizeof head);
    const ImageFormat format =
        got >= 3 ? sniffImageFormat(QByteArray(reinterpret_cast<const char*>(head), int(got)))
                 : ImageFormat::Unknown;
    if (format == ImageFormat::Bmp && got == sizeof head) {
        if (std::unique_ptr<StripSource> source = openBmp(file, head)) return source;
    }
    if (format != ImageFormat::Jpeg) return nullptr;
    FileContents contents = readWholeFile(file, kMaxFileBytes);
    if (!contents.ok()) return nullptr;
    return openJpegStripSource(std::move(contents.bytes), contents.size);
}

}  // namespace lumora
