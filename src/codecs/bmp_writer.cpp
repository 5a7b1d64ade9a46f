#include "codecs/bmp_writer.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "codecs/strip_pipeline.h"
#include "system/picture_memory.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

template <typename T>
void put(std::vector<uchar>& out, T value) {
    uchar bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

qint64 bmpStride(int width) {
    return (qint64(width) * 3 + 3) / 4 * 4;
}

QByteArray bmpHeader(int width, int height, QSizeF dotsPerInch, const QByteArray& iccProfile) {
    const bool v5 = !iccProfile.isEmpty();
    const qint64 infoSize = v5 ? 124 : 40;
    const qint64 profileSize = (qint64(iccProfile.size()) + 3) / 4 * 4;
    const qint64 pixelsAt = 14 + infoSize + profileSize;
    const qint64 imageSize = bmpStride(width) * height;
    const qint64 fileSize = pixelsAt + imageSize;
    if (width <= 0 || height <= 0 || fileSize > 0xFFFFFFFFll) return {};  // 32-bit sizes
    std::vector<uchar> header;
    header.reserve(size_t(pixelsAt));
    header.push_back('B');
    header.push_back('M');
    put<quint32>(header, quint32(fileSize));
    put<quint32>(header, 0);
    put<quint32>(header, quint32(pixelsAt));
    put<quint32>(header, quint32(infoSize));
    put<qint32>(header, qint32(width));
    put<qint32>(header, qint32(height));
    put<quint16>(header, 1);
    put<quint16>(header, 24);
    put<quint32>(header, 0);
    put<quint32>(header, quint32(imageSize));
    const auto perMetre = [](qreal dpi) {  // held to the field's range before it is rounded
        return qint32(std::llround(std::clamp<qreal>(dpi / 0.0254, 1, 1e9)));
    };
    put<qint32>(header, dotsPerInch.isEmpty() ? 0 : perMetre(dotsPerInch.width()));  // 0: unstated
    put<qint32>(header, dotsPerInch.isEmpty() ? 0 : perMetre(dotsPerInch.height()));
    put<quint32>(header, 0);
    put<quint32>(header, 0);
    if (v5) {
        header.insert(header.end(), 16, 0);       // no masks: BI_RGB
        put<quint32>(header, 0x4D424544);         // 'MBED': the profile is in the file
        header.insert(header.end(), 36 + 12, 0);  // no endpoints, no gamma
        put<quint32>(header, 4);                  // LCS_GM_IMAGES: perceptual
        put<quint32>(header, quint32(infoSize));  // the profile, from the info header's start
        put<quint32>(header, quint32(iccProfile.size()));
        put<quint32>(header, 0);
        header.insert(header.end(), iccProfile.begin(), iccProfile.end());
        header.resize(size_t(pixelsAt), 0);
    }
    return QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()));
}

void bmpRowBytes(const Rgb* in, int width, uchar* out) {
    for (int x = 0; x < width; ++x) {
        const Rgb p = in[x];
        *out++ = uchar(p);
        *out++ = uchar(p >> 8);
        *out++ = uchar(p >> 16);
    }
    for (qint64 pad = bmpStride(width) - 3 * qint64(width); pad > 0; --pad)
        *out++ = 0;
}

namespace {

// A strip: about a megabyte of pixels.
constexpr qint64 kStripPixelBytes = 1 << 20;

class BmpStripSink final : public StripSink {
  public:
    BmpStripSink(QSize size, QSizeF dotsPerInch, const QByteArray& iccProfile)
        : size_(size),
          shape_(bmpStripShape(size.width())),
          dotsPerInch_(dotsPerInch),
          iccProfile_(iccProfile) {}

    StripShape shape() const override { return shape_; }
    bool start(FileWriter& out, int slotCount) override {
        const QByteArray header =
            bmpHeader(size_.width(), size_.height(), dotsPerInch_, iccProfile_);
        if (header.isEmpty()) {
            out.fail(EFBIG);  // the format's sizes are 32-bit
            return false;
        }
        slotBytes_ = bmpStride(size_.width()) * std::min(shape_.rows, size_.height());
        bytes_ = ByteBuffer::allocate(qsizetype(slotBytes_ * slotCount));
        if (bytes_.isNull()) {
            out.fail(ENOMEM);
            return false;
        }
        return out.write(header.constData(), size_t(header.size()));
    }
    // The strip's rows from its bottom one up, as the file stores them.
    bool encode(const SinkStrip& strip) override {
        const qint64 stride = bmpStride(size_.width());
        uchar* bytes = bytes_.data() + slotBytes_ * strip.slot;
        const int rows = strip.pixels.height();
        for (int i = 0; i < rows; ++i)
            bmpRowBytes(reinterpret_cast<const Rgb*>(strip.pixels.constScanLine(rows - 1 - i)),
                        size_.width(), bytes + stride * i);
        return true;
    }
    bool write(const SinkStrip& strip, FileWriter& out) override {
        return out.write(bytes_.data() + slotBytes_ * strip.slot,
                         size_t(bmpStride(size_.width()) * strip.pixels.height()));
    }
    bool finish(FileWriter&) override { return true; }

  private:
    QSize size_;
    StripShape shape_;
    QSizeF dotsPerInch_;
    QByteArray iccProfile_;
    qint64 slotBytes_ = 0;
    ByteBuffer bytes_;
};

}  // namespace

StripShape bmpStripShape(int width) {
    StripShape shape;
    const qint64 rowBytes = qint64(std::max(1, width)) * 4;
    shape.rows = int(std::clamp<qint64>(kStripPixelBytes / rowBytes, 1, 1 << 20));
    shape.fromBottom = true;
    shape.encodedBytesPerRow = bmpStride(std::max(1, width));
    return shape;
}

std::unique_ptr<StripSink> bmpStripSink(QSize size, QSizeF dotsPerInch,
                                        const QByteArray& iccProfile) {
    return std::make_unique<BmpStripSink>(size, dotsPerInch, iccProfile);
}

bool writeBmp(const Picture& image, FileWriter& out, QSizeF dotsPerInch,
              const QByteArray& iccProfile) {
    if (image.isNull() || image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);
        return false;
    }
    // An Argb32 picture's colours are written, its alpha not.
    return writeThroughSink(image, out, threadsForPixels(qint64(image.width()) * image.height()),
                            [&] { return bmpStripSink(image.size(), dotsPerInch, iccProfile); });
}

WriteOutcome saveNewBmp(const Picture& image, const QString& path) {
    return writeNewFile(path, [&](FileWriter& out) { return writeBmp(image, out); });
}

}  // namespace lumora
