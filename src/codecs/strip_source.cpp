#include "codecs/strip_source.h"

#include <cerrno>
#include <optional>

#include "codecs/bmp_decoder.h"
#include "codecs/image_loader.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/png_decoder.h"
#include "codecs/tiff_decoder.h"
#include "system/file_read.h"

namespace lumora {

bool StripSource::unchangedSinceOpened(const OpenedFile& file) {
    if (!file.changedSinceOpened()) return true;
    setError(changedReason());
    return false;
}

namespace {

// A BMP of uncompressed rows without an alpha channel, read by position (bmp_decoder's
// BmpFileRows): strips in any order, on any thread.
class BmpStripSource final : public StripSource {
  public:
    BmpStripSource(OpenedFile file, BmpFileRows rows)
        : file_(std::move(file)), rows_(std::move(rows)) {
        size_ = rows_.size();
    }

    bool anyOrder() const override { return true; }
    bool read(Picture& strip, int firstRow) override {
        if (strip.width() != size_.width() || strip.format() != PixelFormat::Rgb32) {
            setError(QStringLiteral("a strip of another width or format"));
            return false;
        }
        const int failed = rows_.read(firstRow, strip.height(), strip.bits(), strip.bytesPerLine());
        if (failed == 0) return true;
        setError(failed == BmpFileRows::kShrank ? shrankReason()
                 : failed == ENOMEM             ? outOfMemoryReason()
                                                : unreadableReason(failed));
        return false;
    }
    // Every strip read: the file must be as it was when opened.
    bool finish() override { return unchangedSinceOpened(file_); }

  private:
    OpenedFile file_;  // what rows_ reads from
    BmpFileRows rows_;
};

}  // namespace

std::unique_ptr<StripSource> openStripSource(const QString& path) {
    OpenedFile file = OpenedFile::open(path);
    if (!file.ok()) return nullptr;
    uchar head[16] = {};
    const qint64 got = readFileRange(file.fd(), head, 0, sizeof head);
    const ImageFormat format =
        got >= 3 ? sniffImageFormat(QByteArray(reinterpret_cast<const char*>(head), int(got)))
                 : ImageFormat::Unknown;
    return openStripSource(file, format);
}

std::unique_ptr<StripSource> openStripSource(OpenedFile& file, ImageFormat format) {
    if (!file.ok() || file.fd() < 0) return nullptr;
    // A BMP or TIFF over the loader's file limit is refused whole, as the loader refuses it.
    if (format == ImageFormat::Bmp && file.size() <= fileLimit())
        if (std::optional<BmpFileRows> rows = BmpFileRows::open(file))
            return std::make_unique<BmpStripSource>(std::move(file), std::move(*rows));
    if (format == ImageFormat::Png)
        return file.size() <= fileLimit() ? openPngStripSource(std::move(file)) : nullptr;
    if (format == ImageFormat::Tiff)
        return file.size() <= fileLimit() ? openTiffStripSource(std::move(file)) : nullptr;
    if (format != ImageFormat::Jpeg) return nullptr;
    FileContents contents = readWholeFile(file, fileLimit());
    if (!contents.ok()) return nullptr;
    return openJpegStripSource(std::move(contents.bytes), contents.size);
}

}  // namespace lumora
