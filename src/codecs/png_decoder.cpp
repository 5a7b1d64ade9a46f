#include "codecs/png_decoder.h"

#include <png.h>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/exif_orientation.h"
#include "codecs/lay_on_white.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"
#include "system/file_read.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

// Where the library reads from and what went wrong; a fatal error jumps back to the step that
// called it. The steps hold no C++ objects that a jump would skip.
// The bytes are in memory (data), or read by position from a file (fd) through a window of
// kWindowBytes that data then points into.
struct Source {
    const uchar* data;
    size_t size;
    size_t offset = 0;
    bool endOfData = false;
    char message[200] = {};
    int fd = -1;
    std::vector<uchar> window{};
    size_t windowAt = 0;  // the file's offset of window[0]
    bool shrank = false;  // the file came short of its size when opened
    int readError = 0;    // a read of the file failed with this errno
};

constexpr size_t kWindowBytes = size_t(256) << 10;

// Makes data[offset, offset + count) the file's bytes (a window moved on); false when the file
// ends before them now, or cannot be read (readError).
bool fill(Source& source, size_t count) {
    if (source.offset >= source.windowAt &&
        source.offset + count <= source.windowAt + source.window.size()) {
        source.data = source.window.data() - source.windowAt;
        return true;
    }
    const size_t want = std::min(std::max(count, kWindowBytes), source.size - source.offset);
    source.window.resize(want);
    const qint64 got =
        readFileRange(source.fd, source.window.data(), qint64(source.offset), qint64(want));
    source.windowAt = source.offset;
    if (got < 0) source.readError = int(-got);
    source.window.resize(got > 0 ? size_t(got) : 0);
    source.data = source.window.data() - source.windowAt;
    return source.window.size() >= count;
}

void readBytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->size - source->offset) {
        source->endOfData = true;
        png_error(png, "truncated");
    }
    if (source->fd >= 0 && !fill(*source, count)) {
        source->shrank = source->readError == 0;
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->offset, count);
    source->offset += count;
}

void onError(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::strncpy(source->message, message ? message : "", sizeof source->message - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

class Decoder {
  public:
    Decoder(const uchar* data, qint64 size, int fd = -1) : source_{data, size_t(size)} {
        source_.fd = fd;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source_, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (info_) {
            png_set_read_fn(png_, &source_, readBytes);
            png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
            png_set_chunk_malloc_max(png_, 64u << 20);
        }
    }
    ~Decoder() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ready() const { return info_ != nullptr; }

    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_info(png_, info_);
        return true;
    }
    png_uint_32 width() const { return png_get_image_width(png_, info_); }
    png_uint_32 height() const { return png_get_image_height(png_, info_); }

    bool iccProfile(QByteArray* profile) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_charp name = nullptr;
        int method = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &method, &data, &length) && data && length)
            *profile = QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
        return true;
    }

    // Asks for 8-bit BGRA whatever the file holds; true when the rows come out 4 bytes a pixel.
    // The resolution (pHYs in pixels per metre) and the eXIf block, read with the header.
    QSizeF dotsPerInch() {
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (!png_get_pHYs(png_, info_, &x, &y, &unit) || unit != PNG_RESOLUTION_METER || !x || !y)
            return {};
        return QSizeF(x * 0.0254, y * 0.0254);
    }
    QByteArray exif() {
        png_uint_32 length = 0;
        png_bytep data = nullptr;
        if (!png_get_eXIf_1(png_, info_, &length, &data) || !data) return {};
        return QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
    }
    // The XMP packet of an iTXt chunk "XML:com.adobe.xmp" (among those before the pixels).
    QByteArray xmp() {
        png_textp texts = nullptr;
        const int count = png_get_text(png_, info_, &texts, nullptr);
        for (int i = 0; i < count; ++i)
            if (texts[i].compression >= PNG_ITXT_COMPRESSION_NONE && texts[i].key &&
                std::strcmp(texts[i].key, kXmpPngKeyword) == 0 && texts[i].text)
                return QByteArray(texts[i].text, qsizetype(texts[i].itxt_length));
        return {};
    }
    // Photoshop's resources (IPTC) in a text chunk, as image programs keep them (tEXt, zTXt).
    QByteArray photoshop() {
        png_textp texts = nullptr;
        const int count = png_get_text(png_, info_, &texts, nullptr);
        for (int i = 0; i < count; ++i) {
            if (!texts[i].key || !texts[i].text) continue;
            const QByteArray text(texts[i].text, qsizetype(texts[i].text_length));
            if (std::strcmp(texts[i].key, kPngPhotoshopKeyword) == 0) return rawProfileBytes(text);
            if (std::strcmp(texts[i].key, kPngIptcKeyword) == 0)
                return photoshopFromIptc(rawProfileBytes(text));
        }
        return {};
    }
    bool grey() { return (png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) == 0; }
    bool chooseLayout(bool* hasAlpha) {
        if (setjmp(png_jmpbuf(png_))) return false;
        *hasAlpha = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        png_set_expand(png_);
        png_set_scale_16(png_);
        png_set_gray_to_rgb(png_);
        png_set_bgr(png_);
        if (!*hasAlpha) png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        return png_get_rowbytes(png_, info_) == size_t(width()) * 4;
    }

    bool readRows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        return true;
    }
    bool interlaced() const { return png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE; }
    // The next `count` rows of a picture that is not interlaced.
    bool readNextRows(png_bytepp rows, png_uint_32 count) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_rows(png_, rows, nullptr, count);
        return true;
    }

    QString why() const {
        if (source_.readError) return unreadableReason(source_.readError);
        if (source_.shrank) return shrankReason();
        if (source_.endOfData) return QStringLiteral("truncated: the PNG data ends early");
        const QString message = QString::fromLatin1(source_.message);
        // The library's words for its own lack of memory and zlib's ("insufficient memory").
        if (message.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return outOfMemoryReason();
        return QStringLiteral("damaged: %1")
            .arg(message.isEmpty() ? QStringLiteral("cannot decode") : message);
    }

  private:
    Source source_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Whether every chunk before the first IDAT (those the header read takes whole) lies within the
// data. The library would allocate a chunk's stated length before finding the data short: a
// small file stating a chunk of 2 GB would cost 2 GB.
// head(at, bytes) reads the 8 bytes of a chunk's length and type at `at`.
template <typename Head>
bool chunksFit(qint64 size, const Head& head) {
    qint64 at = 8;
    uchar bytes[8];
    while (at + 8 <= size) {
        if (!head(at, bytes)) return false;
        const qint64 length = qint64(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        if (std::memcmp(bytes + 4, "IDAT", 4) == 0 || std::memcmp(bytes + 4, "IEND", 4) == 0)
            return true;
        if (length > size - at - 12) return false;
        at += 12 + length;
    }
    return false;
}

bool headerChunksFit(const uchar* data, qint64 size) {
    return chunksFit(size, [data](qint64 at, uchar* bytes) {
        std::memcpy(bytes, data + at, 8);
        return true;
    });
}

bool headerChunksFit(const OpenedFile& file) {
    return chunksFit(file.size(), [&file](qint64 at, uchar* bytes) {
        return readFileRange(file.fd(), bytes, at, 8) == 8;
    });
}

// A grey picture's profile is for grey: the pixels go to sRGB through it, and it no further.
constexpr quint32 kGreyProfile = 0x47524159;  // 'GRAY'

// A PNG that is not interlaced, read from the top a strip at a time, by position from its file:
// the same library, layout and refusals as decodePng. Not for a picture the whole decode turns
// upright or converts through a grey profile.
class PngStripSource final : public StripSource {
  public:
    explicit PngStripSource(OpenedFile file)
        : file_(std::move(file)), decoder_(nullptr, file_.size(), file_.fd()) {}

    bool open() {
        if (file_.size() < 8 || !headerChunksFit(file_) || !decoder_.ready()) return false;
        if (!decoder_.readHeader() || decoder_.interlaced()) return false;
        if (!fitsLimit(decoder_.width(), decoder_.height())) return false;
        if (!decoder_.iccProfile(&metadata.iccProfile)) return false;
        if (decoder_.grey() && !metadata.iccProfile.isEmpty()) return false;
        metadata.exif = decoder_.exif();
        if (!metadata.exif.isEmpty()) {
            const QByteArray app1 = QByteArray("Exif\0\0", 6) + metadata.exif;
            const int orientation =
                exifOrientation(reinterpret_cast<const uchar*>(app1.constData()), app1.size());
            if (orientation > 1) return false;
        }
        metadata.xmp = decoder_.xmp();
        metadata.iptc = decoder_.photoshop();
        metadata.dotsPerInch = decoder_.dotsPerInch();
        if (metadata.dotsPerInch.isEmpty()) metadata.dotsPerInch = exifResolution(metadata.exif);
        if (!decoder_.chooseLayout(&alpha_)) return false;
        size_ = QSize(int(decoder_.width()), int(decoder_.height()));
        return true;
    }
    bool anyOrder() const override { return false; }
    bool hasAlpha() const override { return alpha_; }
    bool read(Picture& strip, int firstRow) override {
        if (firstRow != next_ || strip.width() != size_.width() ||
            strip.format() != PixelFormat::Rgb32 || firstRow + strip.height() > size_.height()) {
            setError(QStringLiteral("rows asked out of order"));
            return false;
        }
        rows_.resize(size_t(strip.height()));
        for (int y = 0; y < strip.height(); ++y)
            rows_[size_t(y)] = strip.scanLine(y);
        if (!decoder_.readNextRows(rows_.data(), png_uint_32(strip.height()))) {
            setError(decoder_.why());
            return false;
        }
        next_ += strip.height();
        if (alpha_) layOnWhite(strip);
        return true;
    }
    // Every row read: the file must be as it was when opened.
    bool finish() override { return unchangedSinceOpened(file_); }

  private:
    OpenedFile file_;
    Decoder decoder_;
    bool alpha_ = false;
    int next_ = 0;
    std::vector<png_bytep> rows_;
};

}  // namespace

LoadedImage decodePng(const uchar* data, qint64 size, bool keepAlpha) {
    if (!data || size < 8 || !headerChunksFit(data, size))
        return refused(QStringLiteral("truncated: the PNG data ends early"));
    Decoder decoder(data, size);
    if (!decoder.ready()) return refused(outOfMemoryReason());
    if (!decoder.readHeader()) return refused(decoder.why());
    if (!fitsLimit(decoder.width(), decoder.height()))
        return refused(tooLargeReason(decoder.width(), decoder.height()));
    QByteArray profile;
    bool hasAlpha = false;
    if (!decoder.iccProfile(&profile)) return refused(decoder.why());
    const bool grey = decoder.grey();  // asked before the layout turns grey into RGB
    if (!decoder.chooseLayout(&hasAlpha)) return refused(decoder.why());
    Picture image = allocateBitmap(int(decoder.width()), int(decoder.height()));
    if (image.isNull()) return refused(outOfMemoryReason());
    std::vector<png_bytep> rows(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[size_t(y)] = image.scanLine(y);
    if (!decoder.readRows(rows.data())) return refused(decoder.why());
    if (hasAlpha && !keepAlpha) layOnWhite(image);
    if (grey && !profile.isEmpty()) {
        if (profileColourSpace(profile) == kGreyProfile) greyToSrgb(image, profile);
        profile.clear();
    }
    LoadedImage loaded;
    loaded.image = image;
    loaded.fullSize = image.size();
    loaded.iccProfile = profile;
    loaded.exif = decoder.exif();
    loaded.xmp = decoder.xmp();
    loaded.iptc = decoder.photoshop();
    loaded.dotsPerInch = decoder.dotsPerInch();
    if (loaded.dotsPerInch.isEmpty()) loaded.dotsPerInch = exifResolution(loaded.exif);
    return loaded;
}

std::unique_ptr<StripSource> openPngStripSource(OpenedFile file) {
    auto source = std::make_unique<PngStripSource>(std::move(file));
    if (!source->open()) return nullptr;
    return source;
}

}  // namespace lumora
