#include "codecs/tiff_decoder.h"

#include <sys/mman.h>

#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "codecs/colour_convert.h"
#include "codecs/exif_orientation.h"
#include "codecs/lay_on_white.h"
#include "codecs/photoshop_resources.h"
#include "codecs/tiff_exif.h"
#include "codecs/tiff_library.h"
#include "system/file_read.h"
#include "system/limits.h"
#include "system/picture_memory.h"

// libtiff 4.5 loses its table of tags when growing it fails (the table becomes null, its count
// stays), and a codec's setup then looks a tag up in it: the process ends by SIGSEGV where
// memory runs short while a file's directory is read. libtiff grows it (and every other array
// it grows) through its own exported _TIFFrealloc, which this definition takes the place of: a
// growth that fails is tried again once the address space of a reserve, kept for this, is given
// back. Only a growth larger than the reserve can still fail there.
namespace {
constexpr size_t kTiffReserveBytes = size_t(1) << 20;
std::atomic<void*> tiffReserve{nullptr};

// Maps the reserve where there is none (not touched: it takes address space, no memory).
void keepTiffReserve() {
    if (tiffReserve.load(std::memory_order_relaxed)) return;
    void* reserve = ::mmap(nullptr, kTiffReserveBytes, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) return;
    void* none = nullptr;
    if (!tiffReserve.compare_exchange_strong(none, reserve)) ::munmap(reserve, kTiffReserveBytes);
}
}  // namespace

extern "C" void* _TIFFrealloc(void* p, tmsize_t size) {
    void* grown = std::realloc(p, size_t(size));
    if (grown || size <= 0) return grown;
    if (void* reserve = tiffReserve.exchange(nullptr)) {
        ::munmap(reserve, kTiffReserveBytes);
        grown = std::realloc(p, size_t(size));
    }
    return grown;
}

namespace lumora {
namespace {

// The file, in memory or read by position from an open file, as libtiff's client procedures
// see it, and the first error it reported.
struct Source {
    const uchar* data = nullptr;  // the bytes in memory, or null: read from fd
    int fd = -1;
    toff_t size = 0;  // in memory, or the file's when opened
    toff_t offset = 0;
    QString error;
    bool outOfMemory = false;  // the first error came of an allocation that failed
    bool shrank = false;       // a read of the file came short of its size when opened
    int readError = 0;         // a read of the file failed with this errno
};

tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t count) {
    auto* source = static_cast<Source*>(handle);
    if (count < 0 || source->offset >= source->size) return 0;
    const toff_t n = std::min<toff_t>(toff_t(count), source->size - source->offset);
    if (!source->data) {
        const qint64 got = readFileRange(source->fd, static_cast<uchar*>(buffer),
                                         qint64(source->offset), qint64(n));
        if (got < 0) {
            source->readError = int(-got);
            return -1;
        }
        if (toff_t(got) < n) source->shrank = true;
        source->offset += toff_t(got);
        return tsize_t(got);
    }
    std::memcpy(buffer, source->data + source->offset, size_t(n));
    source->offset += n;
    return tsize_t(n);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) {
    return -1;
}
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    const toff_t base = whence == SEEK_CUR ? source->offset : whence == SEEK_END ? source->size : 0;
    source->offset = base + offset;
    return source->offset;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t handle) {
    return static_cast<Source*>(handle)->size;
}
// Mapped: libtiff reads a strip straight from the bytes where it needs no copy (it never writes
// to them when reading).
int mapProc(thandle_t handle, tdata_t* base, toff_t* size) {
    auto* source = static_cast<Source*>(handle);
    if (!source->data) return 0;  // a file read by position: libtiff reads what it needs
    *base = const_cast<uchar*>(source->data);
    *size = source->size;
    return 1;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* source = static_cast<Source*>(user);
    if (source->error.isEmpty()) {
        // The library says a lack of memory in many words; the failed allocation's errno is
        // still there when it does.
        source->outOfMemory = errno == ENOMEM;
        char message[240];
        std::vsnprintf(message, sizeof message, format, args);
        source->error = QString::fromLatin1(message);
    }
    return 1;  // handled: nothing goes to standard error
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The few libtiff messages that bypass a file's own handlers go nowhere either.
void silenceGlobalHandlers(const TiffLibrary& lib) {
    static std::once_flag once;
    std::call_once(once, [&lib] {
        lib.TIFFSetErrorHandler(nullptr);
        lib.TIFFSetWarningHandler(nullptr);
    });
}

class Tiff {
  public:
    Tiff(const uchar* data, qint64 size) : Tiff(sourceOf(data, -1, size)) {}
    // The file read by position (it is never held whole).
    explicit Tiff(const OpenedFile& file) : Tiff(sourceOf(nullptr, file.fd(), file.size())) {}
    ~Tiff() {
        if (tiff_) lib_->TIFFClose(tiff_);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    TIFF* get() const { return tiff_; }
    // libtiff's functions, for a TIFF that opened (get() not null).
    const TiffLibrary& lib() const { return *lib_; }
    const Source& source() const { return source_; }

    template <typename T>
    T field(ttag_t tag, T otherwise) const {
        T value = otherwise;
        return lib_->TIFFGetField(tiff_, tag, &value) ? value : otherwise;
    }
    template <typename T>
    T fieldOrDefault(ttag_t tag) const {
        T value{};
        lib_->TIFFGetFieldDefaulted(tiff_, tag, &value);
        return value;
    }

    QString why(const char* otherwise) const {
        if (!lib_)
            return missing_.outOfMemory ? outOfMemoryReason()
                                        : QStringLiteral("cannot read TIFF: %1").arg(missing_.why);
        if (source_.outOfMemory ||
            source_.error.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return outOfMemoryReason();
        return QStringLiteral("damaged: %1")
            .arg(source_.error.isEmpty() ? QLatin1String(otherwise) : source_.error);
    }

  private:
    static Source sourceOf(const uchar* data, int fd, qint64 size) {
        Source source;
        source.data = data;
        source.fd = fd;
        source.size = toff_t(size);
        return source;
    }
    explicit Tiff(Source source) : source_(std::move(source)), lib_(tiffLibrary(&missing_)) {
        if (!lib_) return;
        silenceGlobalHandlers(*lib_);
        keepTiffReserve();
        errno = 0;  // what onError finds is the library's own
        TIFFOpenOptions* options = lib_->TIFFOpenOptionsAlloc();
        if (!options) {
            source_.error = QStringLiteral("out of memory");
            return;
        }
        lib_->TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &source_);
        lib_->TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &source_);
        // A tag's array or a codec's state that asks for more is refused, not allocated.
        lib_->TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256) << 20);
        tiff_ = lib_->TIFFClientOpenExt("input", "r", &source_, readProc, writeProc, seekProc,
                                        closeProc, sizeProc, mapProc, unmapProc, options);
        lib_->TIFFOpenOptionsFree(options);
    }

    Source source_;
    LibraryFailure missing_;  // why libtiff could not be had
    const TiffLibrary* lib_;  // null without libtiff
    TIFF* tiff_ = nullptr;
};

// What the samples are and where each goes in a pixel's four bytes (B, G, R, A of RGB32; C, M,
// Y, K for a CMYK picture until it is converted).
struct Layout {
    int samples = 0;  // per pixel
    int bits = 0;     // 8 or 16
    bool planes = false;
    bool cmyk = false;
    bool grey = false;
    bool minIsWhite = false;
    int alphaSample = -1;  // the sample that is the alpha, or -1
    bool associated = false;
    // Per sample, the bytes it is written to (a bit each); 0 for samples that are not used.
    std::vector<unsigned> targets;
};

// The samples read as they are, when the picture is one of those; nullopt for libtiff's RGBA
// conversion.
std::optional<Layout> rawLayout(const Tiff& tiff) {
    Layout layout;
    layout.samples = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    layout.bits = tiff.fieldOrDefault<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    layout.planes = tiff.fieldOrDefault<uint16_t>(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    const uint16_t format = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLEFORMAT);
    const uint16_t photometric = tiff.field<uint16_t>(TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const uint16_t compression = tiff.fieldOrDefault<uint16_t>(TIFFTAG_COMPRESSION);
    if ((layout.bits != 8 && layout.bits != 16) || format != SAMPLEFORMAT_UINT) return std::nullopt;
    int colours = 0;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            colours = 1;
            layout.grey = true;
            layout.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
            break;
        case PHOTOMETRIC_RGB:
            colours = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            // Only a JPEG's: the codec gives RGB when asked. Others go through libtiff's RGBA.
            if (compression != COMPRESSION_JPEG || layout.bits != 8) return std::nullopt;
            if (!tiff.lib().TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                return std::nullopt;
            colours = 3;
            break;
        case PHOTOMETRIC_SEPARATED:
            if (tiff.fieldOrDefault<uint16_t>(TIFFTAG_INKSET) != INKSET_CMYK) return std::nullopt;
            colours = 4;
            layout.cmyk = true;
            break;
        default:
            return std::nullopt;
    }
    if (layout.samples < colours || layout.samples > kMaxTiffSamples) return std::nullopt;
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    tiff.lib().TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    // The first extra sample is the alpha when it says so, or says nothing (as libtiff reads it).
    if (!layout.cmyk && layout.samples > colours && extras > 0 && kinds) {
        layout.alphaSample = colours;
        layout.associated = kinds[0] != EXTRASAMPLE_UNASSALPHA;
    }
    layout.targets.assign(size_t(layout.samples), 0);
    if (layout.grey) {
        layout.targets[0] = 0b0111;
    } else if (layout.cmyk) {
        for (int s = 0; s < 4; ++s)
            layout.targets[size_t(s)] = 1u << s;
    } else {
        layout.targets[0] = 1u << 2;  // R
        layout.targets[1] = 1u << 1;  // G
        layout.targets[2] = 1u << 0;  // B
    }
    if (layout.alphaSample >= 0) layout.targets[size_t(layout.alphaSample)] = 1u << 3;
    return layout;
}

// A 16-bit sample to 8 bits, rounded to the nearest (as libpng's scaling does).
inline uchar to8(quint16 v) {
    return uchar((quint32(v) * 255 + 32895) >> 16);
}

// Writes count pixels of one row's samples into out (4 bytes a pixel): all samples of each
// pixel (contiguous), or only sample `plane` (planes).
void placeSamples(const Layout& layout, const uchar* in, int count, int plane, uchar* out) {
    const int perPixel = layout.planes ? 1 : layout.samples;
    const int first = layout.planes ? plane : 0;
    for (int x = 0; x < count; ++x) {
        for (int i = 0; i < perPixel; ++i) {
            const unsigned targets = layout.targets[size_t(first + i)];
            if (!targets) continue;
            const size_t at = size_t(x) * size_t(perPixel) + size_t(i);
            uchar v;
            if (layout.bits == 8) {
                v = in[at];
            } else {
                quint16 wide;
                std::memcpy(&wide, in + 2 * at, 2);  // libtiff gives the machine's byte order
                v = to8(wide);
            }
            for (int b = 0; b < 4; ++b)
                if (targets & (1u << b)) out[4 * x + b] = v;
        }
    }
}

// A tiled file's tiles as the decodes read them; nullopt where libtiff gives them no size, or
// where a tile is larger than the picture many times over (damage, not a layout).
struct Tiles {
    uint32_t width = 0;
    uint32_t height = 0;
    tmsize_t bytes = 0;
};

std::optional<Tiles> tilesOf(const Tiff& tiff, qint64 width, qint64 height) {
    Tiles tiles;
    tiles.width = tiff.field<uint32_t>(TIFFTAG_TILEWIDTH, 0);
    tiles.height = tiff.field<uint32_t>(TIFFTAG_TILELENGTH, 0);
    tiles.bytes = tiff.lib().TIFFTileSize(tiff.get());
    if (tiles.width == 0 || tiles.height == 0 || tiles.bytes <= 0) return std::nullopt;
    if (qint64(tiles.width) * tiles.height > std::max<qint64>(qint64(1) << 22, 4 * width * height))
        return std::nullopt;
    return tiles;
}

// The stored rows [top, top + rows) of every plane in use, their samples placed into `into`'s
// rows from its first: from the tiles when there are tiles, else from the strips a scanline at a
// time. piece holds a tile or a scanline.
bool readRawRows(const Tiff& tiff, const Layout& layout, const std::optional<Tiles>& tiles,
                 std::vector<uchar>& piece, int top, int rows, Picture& into) {
    const int width = into.width();
    const uint32_t end = uint32_t(top + rows);
    const int planes = layout.planes ? layout.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (layout.planes && !layout.targets[size_t(plane)]) continue;
        if (!tiles) {
            for (int y = 0; y < rows; ++y) {
                if (tiff.lib().TIFFReadScanline(tiff.get(), piece.data(), uint32_t(top + y),
                                                uint16_t(plane)) < 0)
                    return false;
                placeSamples(layout, piece.data(), width, plane, into.scanLine(y));
            }
            continue;
        }
        const size_t rowBytes = size_t(tiles->bytes) / tiles->height;
        for (uint32_t tileTop = uint32_t(top); tileTop < end; tileTop += tiles->height) {
            for (uint32_t left = 0; left < uint32_t(width); left += tiles->width) {
                const uint32_t index =
                    tiff.lib().TIFFComputeTile(tiff.get(), left, tileTop, 0, uint16_t(plane));
                if (tiff.lib().TIFFReadEncodedTile(tiff.get(), index, piece.data(), tiles->bytes) <
                    0)
                    return false;
                const int count = int(std::min<uint32_t>(tiles->width, uint32_t(width) - left));
                const int height = int(std::min<uint32_t>(tiles->height, end - tileTop));
                for (int y = 0; y < height; ++y)
                    placeSamples(layout, piece.data() + size_t(y) * rowBytes, count, plane,
                                 into.scanLine(int(tileTop) - top + y) + 4 * size_t(left));
            }
        }
    }
    return true;
}

// The whole picture's samples as they are, from its strips or its tiles.
bool readRawPicture(const Tiff& tiff, const Layout& layout, Picture& image) {
    std::optional<Tiles> tiles;
    tmsize_t pieceBytes = 0;
    if (tiff.lib().TIFFIsTiled(tiff.get())) {
        tiles = tilesOf(tiff, image.width(), image.height());
        if (!tiles) return false;
        pieceBytes = tiles->bytes;
    } else {
        pieceBytes = tiff.lib().TIFFScanlineSize(tiff.get());
        if (pieceBytes <= 0) return false;
    }
    std::vector<uchar> piece(static_cast<size_t>(pieceBytes));
    return readRawRows(tiff, layout, tiles, piece, 0, image.height(), image);
}

// libtiff's own conversion to 8-bit RGBA (its alpha associated), rows as stored; the bytes
// come as R, G, B, A and are turned into RGB32's B, G, R, A with straight colours.
bool readThroughRgba(const Tiff& tiff, Picture& image, QString* why) {
    char message[1024] = {};
    TIFFRGBAImage rgba;
    if (!tiff.lib().TIFFRGBAImageOK(tiff.get(), message) ||
        !tiff.lib().TIFFRGBAImageBegin(&rgba, tiff.get(), 0, message)) {
        *why = QStringLiteral("unsupported: %1").arg(QString::fromLatin1(message));
        return false;
    }
    rgba.req_orientation = rgba.orientation;  // no flips: the Orientation is applied after
    const int ok = tiff.lib().TIFFRGBAImageGet(&rgba, reinterpret_cast<uint32_t*>(image.bits()),
                                               uint32_t(image.width()), uint32_t(image.height()));
    tiff.lib().TIFFRGBAImageEnd(&rgba);
    if (!ok) return false;
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4)
            std::swap(p[0], p[2]);
    }
    return true;
}

// Associated alpha to straight colours.
void unpremultiply(Picture& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const int a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : uchar(std::min(255, (p[c] * 255 + a / 2) / a));
        }
    }
}

// C, M, Y, K in the pixels' four bytes to RGB by the plain formula.
void cmykByFormula(Picture& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const int k = 255 - p[3];
            *reinterpret_cast<Rgb*>(p) =
                rgbOf((255 - p[0]) * k / 255, (255 - p[1]) * k / 255, (255 - p[2]) * k / 255);
        }
    }
}

void invertGrey(Picture& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4)
            p[0] = p[1] = p[2] = uchar(255 - p[0]);
    }
}

// The most bytes a compression can make of one byte; none holds the same bytes as the pixels.
qint64 greatestExpansion(uint16_t compression) {
    return compression == COMPRESSION_NONE ? 1 : 4096;
}

// The file's strips or tiles as its tables give them: where each is stored and its bytes
// there; a table the file lacks is null.
struct Pieces {
    uint32_t count = 0;
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
};

Pieces piecesOf(const Tiff& tiff) {
    const bool tiled = tiff.lib().TIFFIsTiled(tiff.get());
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    Pieces pieces;
    if (tiff.lib().TIFFGetField(tiff.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
                                &offsets))
        pieces.offsets = offsets;
    if (tiff.lib().TIFFGetField(tiff.get(),
                                tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts))
        pieces.counts = counts;
    pieces.count = tiled ? tiff.lib().TIFFNumberOfTiles(tiff.get())
                         : tiff.lib().TIFFNumberOfStrips(tiff.get());
    return pieces;
}

// Whether the strips or tiles could hold the pixels at all: a small file stating a vast
// picture is refused before its memory is allocated.
bool dataCouldHold(const Tiff& tiff, qint64 width, qint64 height) {
    const Pieces pieces = piecesOf(tiff);
    if (!pieces.counts) return false;
    qint64 stored = 0;
    for (uint32_t i = 0; i < pieces.count; ++i)
        stored += qint64(std::min<uint64_t>(pieces.counts[i], uint64_t(1) << 40));
    const qint64 bits = tiff.fieldOrDefault<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    const qint64 samples = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    // The least the pixels can take: one sample of the depth each (subsampled chroma aside).
    const qint64 least = (width * bits + 7) / 8 * height * std::max<qint64>(1, samples) / 2;
    const qint64 expansion = greatestExpansion(tiff.fieldOrDefault<uint16_t>(TIFFTAG_COMPRESSION));
    return stored * expansion >= least;
}

QSizeF resolutionOf(const Tiff& tiff) {
    float x = 0, y = 0;
    if (!tiff.lib().TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) ||
        !tiff.lib().TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) || !(x > 0) || !(y > 0))
        return {};
    const uint16_t unit = tiff.fieldOrDefault<uint16_t>(TIFFTAG_RESOLUTIONUNIT);
    if (unit == RESUNIT_CENTIMETER) return QSizeF(x * 2.54, y * 2.54);
    if (unit == RESUNIT_INCH) return QSizeF(x, y);
    return {};  // no unit: an aspect ratio only
}

// A tag's bytes (the profile, the XMP packet, Photoshop's resources); count is in values of
// valueBytes each.
QByteArray bytesOf(const Tiff& tiff, uint32_t tag, int valueBytes = 1) {
    uint32_t count = 0;
    void* data = nullptr;
    if (!tiff.lib().TIFFGetField(tiff.get(), tag, &count, &data) || !data || !count) return {};
    return QByteArray(static_cast<const char*>(data), qsizetype(count) * valueBytes);
}

QByteArray iccOf(const Tiff& tiff) {
    return bytesOf(tiff, TIFFTAG_ICCPROFILE);
}

// Photoshop's resources, else the IPTC records alone (tag 33723, LONGs to libtiff) as one.
QByteArray photoshopOf(const Tiff& tiff) {
    const QByteArray resources = bytesOf(tiff, TIFFTAG_PHOTOSHOP);
    return resources.isEmpty() ? photoshopFromIptc(bytesOf(tiff, TIFFTAG_RICHTIFFIPTC, 4))
                               : resources;
}

// What the file is refused for before any pixel memory is allocated; empty when it may be
// decoded.
QString headerRefusal(const Tiff& tiff) {
    if (!tiff.get()) return tiff.why("not a readable TIFF");
    // A camera's raw file: its first directory is only a preview of what it holds.
    uint8_t* dngVersion = nullptr;
    if (tiff.lib().TIFFGetField(tiff.get(), TIFFTAG_DNGVERSION, &dngVersion) && dngVersion)
        return QStringLiteral("unsupported: a DNG (camera raw) file");
    const qint64 width = tiff.field<uint32_t>(TIFFTAG_IMAGEWIDTH, 0);
    const qint64 height = tiff.field<uint32_t>(TIFFTAG_IMAGELENGTH, 0);
    if (width <= 0 || height <= 0) return QStringLiteral("damaged: the TIFF has no size");
    if (!fitsLimit(width, height)) return tooLargeReason(width, height);
    const int samples = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    if (samples > kMaxTiffSamples)
        return QStringLiteral("unsupported: %1 samples a pixel").arg(samples);
    if (!dataCouldHold(tiff, width, height))
        return QStringLiteral("truncated: the TIFF's strips hold less than its pixels");
    return {};
}

}  // namespace

bool looksLikeTiff(const uchar* data, qint64 size) {
    if (!data || size < 4) return false;
    return (std::memcmp(data, "II", 2) == 0 && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (std::memcmp(data, "MM", 2) == 0 && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

LoadedImage decodeTiff(const uchar* data, qint64 size, bool keepAlpha) {
    if (!looksLikeTiff(data, size) || size < 8)
        return refused(QStringLiteral("truncated: the TIFF data ends early"));
    Tiff tiff(data, size);
    const QString refusal = headerRefusal(tiff);
    if (!refusal.isEmpty()) return refused(refusal);
    const qint64 width = tiff.field<uint32_t>(TIFFTAG_IMAGEWIDTH, 0);
    const qint64 height = tiff.field<uint32_t>(TIFFTAG_IMAGELENGTH, 0);
    const std::optional<Layout> layout = rawLayout(tiff);
    Picture image = allocateBitmap(int(width), int(height));
    if (image.isNull() || image.bytesPerLine() != 4 * width) return refused(outOfMemoryReason());
    bool ok = true;
    QString why;
    if (layout) {
        // Opaque unless an alpha sample is read: every other byte is written below.
        if (layout->alphaSample < 0 && !layout->cmyk)
            std::memset(image.bits(), 0xFF, size_t(image.sizeInBytes()));
        ok = readRawPicture(tiff, *layout, image);
    } else {
        ok = readThroughRgba(tiff, image, &why);
    }
    if (!ok) return refused(why.isEmpty() ? tiff.why("cannot decode") : why);
    // Straight colours first: the conversions below work on them.
    if (layout ? layout->associated : true) unpremultiply(image);
    QByteArray profile = iccOf(tiff);
    if (layout && layout->cmyk) {
        // The profile is for the inks: the pixels go to sRGB through it and it no further.
        if (profileColourSpace(profile) != quint32(0x434D594B) /* 'CMYK' */ ||
            !cmykToSrgb(image, profile, false))
            cmykByFormula(image);
        profile.clear();
    } else if (layout && layout->grey) {
        if (layout->minIsWhite) invertGrey(image);
        if (!profile.isEmpty() && profileColourSpace(profile) == quint32(0x47524159) /* 'GRAY' */)
            greyToSrgb(image, profile);
        profile.clear();
    }
    if (!keepAlpha) layOnWhite(image);
    const int orientation = tiff.fieldOrDefault<uint16_t>(TIFFTAG_ORIENTATION);
    QSizeF dotsPerInch = resolutionOf(tiff);
    if (orientation > 1 && orientation <= 8) {
        image = orientUpright(image, orientation);
        if (image.isNull()) return refused(outOfMemoryReason());
        if (orientation >= 5) dotsPerInch.transpose();
    }
    LoadedImage loaded;
    loaded.image = image;
    loaded.fullSize = image.size();
    loaded.iccProfile = profile;
    loaded.dotsPerInch = dotsPerInch;
    uint64_t exifOffset = 0;
    if (tiff.lib().TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset))
        loaded.exif = exifFromTiff(data, size, qint64(exifOffset));
    loaded.xmp = bytesOf(tiff, TIFFTAG_XMLPACKET);
    loaded.iptc = photoshopOf(tiff);
    return loaded;
}

namespace {

// A band of rows (a tile row, a strip of planes) at most, held by a strip source.
constexpr qint64 kMostBandBytes = qint64(32) << 20;
// A strip or tile as stored, at most (libtiff holds one to decode it).
constexpr qint64 kMostPieceBytes = qint64(16) << 20;
// Strips read in any order, on several threads, each through a handle of its own: at most so
// many rows (a strip met mid-way is decoded from its start) and bytes as stored (one held by each
// handle).
constexpr uint32_t kMostRowsInAnyOrder = 16;
constexpr qint64 kMostPieceBytesInAnyOrder = qint64(1) << 20;
// The file's bytes other than the pixels that a strip source reads for the EXIF, at most.
constexpr qint64 kMostOtherBytes = qint64(16) << 20;

// The largest strip or tile as stored: what libtiff holds to decode it.
qint64 largestPiece(const Tiff& tiff) {
    const Pieces pieces = piecesOf(tiff);
    if (!pieces.counts) return 0;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < pieces.count; ++i)
        largest = std::max(largest, pieces.counts[i]);
    return qint64(std::min<uint64_t>(largest, uint64_t(1) << 62));
}

// The file's pixel data (its strips or tiles) as sorted, joined byte ranges.
std::vector<TiffByteRange> pixelRanges(const Tiff& tiff, qint64 fileSize) {
    const Pieces pieces = piecesOf(tiff);
    std::vector<TiffByteRange> ranges;
    if (!pieces.offsets || !pieces.counts) return ranges;
    for (uint32_t i = 0; i < pieces.count; ++i) {
        const qint64 begin = qint64(std::min<uint64_t>(pieces.offsets[i], uint64_t(fileSize)));
        const qint64 end =
            qint64(std::min<uint64_t>(uint64_t(begin) + pieces.counts[i], uint64_t(fileSize)));
        if (end > begin) ranges.push_back({begin, end});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const TiffByteRange& a, const TiffByteRange& b) { return a.begin < b.begin; });
    std::vector<TiffByteRange> joined;
    for (const TiffByteRange& r : ranges)
        if (!joined.empty() && r.begin <= joined.back().end)
            joined.back().end = std::max(joined.back().end, r.end);
        else
            joined.push_back(r);
    return joined;
}

bool meetsAny(const std::vector<TiffByteRange>& ranges, TiffByteRange range) {
    return range.end > range.begin &&
           std::any_of(ranges.begin(), ranges.end(), [range](const TiffByteRange& r) {
               return r.begin < range.end && range.begin < r.end;
           });
}

// The EXIF block as decodeTiff makes it, without reading the pixels: the file's other bytes are
// read to their own offsets in memory of the file's size whose pixels' pages are never touched.
// nullopt when the block would be made of pixel bytes (a hostile layout, judged by the whole
// decode), when the other bytes are too many or cannot be read.
std::optional<QByteArray> exifWithoutPixels(const Tiff& tiff, const OpenedFile& file,
                                            qint64 exifIfd) {
    const qint64 size = file.size();
    const std::vector<TiffByteRange> pixels = pixelRanges(tiff, size);
    std::vector<TiffByteRange> others;
    qint64 at = 0, otherBytes = 0;
    for (const TiffByteRange& r : pixels) {
        if (r.begin > at) others.push_back({at, r.begin});
        at = std::max(at, r.end);
    }
    if (at < size) others.push_back({at, size});
    for (const TiffByteRange& r : others)
        otherBytes += r.end - r.begin;
    if (otherBytes > kMostOtherBytes || size <= 0) return std::nullopt;
    void* memory = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return std::nullopt;
    auto* bytes = static_cast<uchar*>(memory);
    bool read = true;
    for (const TiffByteRange& r : others)
        read = read && readFileRange(file.fd(), bytes + r.begin, r.begin, r.end - r.begin) ==
                           r.end - r.begin;
    std::optional<QByteArray> exif;
    if (read) {
        TiffByteRange madeOf;
        exif = exifFromTiff(bytes, size, exifIfd, &madeOf);
        // The header and IFD0 (as exifCameraEntries reads them), and the block's own bytes.
        const qint64 ifd0 = qint64(tiff.lib().TIFFCurrentDirOffset(tiff.get()));
        qint64 entries = 0;
        if (ifd0 >= 8 && ifd0 + 2 <= size)
            entries = bytes[0] == 'I' ? qFromLittleEndian<quint16>(bytes + ifd0)
                                      : qFromBigEndian<quint16>(bytes + ifd0);
        if (meetsAny(pixels, {0, 8}) || meetsAny(pixels, {ifd0, ifd0 + 2 + 12 * entries + 4}) ||
            meetsAny(pixels, madeOf))
            exif.reset();
    }
    munmap(memory, size_t(size));
    return exif;
}

// A TIFF read a strip at a time, by position from its file (never held whole): the same library
// calls, limits and pixels as decodeTiff, for the pictures that need nothing of the whole
// (samples read as they are, without an alpha, not turned a quarter, upside down only when read
// in any order, not converted through a profile). Strips of a few rows each are read in any order,
// on several threads, each read through a libtiff handle of its own; tiles and planes from the top
// through one. A fault libtiff reports is left to the whole decode, which says it in its own words;
// a file that shrank or changed is refused as such.
class TiffStripSource final : public StripSource {
  public:
    explicit TiffStripSource(OpenedFile file) : file_(std::move(file)), tiff_(file_) {}

    bool open() {
        if (!headerRefusal(tiff_).isEmpty()) return false;
        const std::optional<Layout> layout = rawLayout(tiff_);
        if (!layout || layout->alphaSample >= 0) return false;
        layout_ = *layout;
        const int orientation = tiff_.fieldOrDefault<uint16_t>(TIFFTAG_ORIENTATION);
        if (orientation > 4 && orientation <= 8) return false;  // rows and columns swapped
        mirrored_ = orientation == 2 || orientation == 3;
        flipped_ = orientation == 3 || orientation == 4;
        QByteArray profile = iccOf(tiff_);
        const quint32 space = profileColourSpace(profile);
        if ((layout_.cmyk && space == quint32(0x434D594B)) ||
            (layout_.grey && space == quint32(0x47524159)))
            return false;  // converted through the profile, whole
        if (layout_.cmyk || layout_.grey) profile.clear();
        const int width = int(tiff_.field<uint32_t>(TIFFTAG_IMAGEWIDTH, 0));
        const int height = int(tiff_.field<uint32_t>(TIFFTAG_IMAGELENGTH, 0));
        const tmsize_t lineBytes = tiff_.lib().TIFFScanlineSize(tiff_.get());
        if (tiff_.lib().TIFFIsTiled(tiff_.get())) {
            tiles_ = tilesOf(tiff_, width, height);
            if (!tiles_ || tiles_->width > INT_MAX || tiles_->height > INT_MAX) return false;
            bandRows_ = int(tiles_->height);
            piece_.resize(size_t(tiles_->bytes));
        } else {
            if (lineBytes <= 0) return false;
            // Planes in strips: a strip's rows of every plane together.
            if (layout_.planes)
                bandRows_ = int(std::clamp<uint32_t>(
                    tiff_.fieldOrDefault<uint32_t>(TIFFTAG_ROWSPERSTRIP), 1, uint32_t(height)));
            piece_.resize(size_t(lineBytes));
        }
        if (qint64(width) * 4 * bandRows_ > kMostBandBytes) return false;
        const qint64 largest = largestPiece(tiff_);
        if (largest > kMostPieceBytes) return false;
        rowsPerStrip_ = int(std::clamp<uint32_t>(
            tiff_.fieldOrDefault<uint32_t>(TIFFTAG_ROWSPERSTRIP), 1, uint32_t(height)));
        anyOrder_ = bandRows_ == 0 && largest <= kMostPieceBytesInAnyOrder &&
                    uint32_t(rowsPerStrip_) <= kMostRowsInAnyOrder;
        if (flipped_ && !anyOrder_) return false;  // its rows from the bottom: any order only
        uint64_t exifIfd = 0;
        if (tiff_.lib().TIFFGetField(tiff_.get(), TIFFTAG_EXIFIFD, &exifIfd)) {
            const std::optional<QByteArray> exif = exifWithoutPixels(tiff_, file_, qint64(exifIfd));
            if (!exif) return false;
            metadata.exif = *exif;
        }
        metadata.iccProfile = profile;
        metadata.dotsPerInch = resolutionOf(tiff_);
        metadata.xmp = bytesOf(tiff_, TIFFTAG_XMLPACKET);
        metadata.iptc = photoshopOf(tiff_);
        size_ = QSize(width, height);
        return true;
    }

    bool anyOrder() const override { return anyOrder_; }
    bool wantsWholeDecode() const override { return wholeDecode_; }

    bool read(Picture& strip, int firstRow) override {
        if ((!anyOrder_ && firstRow != next_) || firstRow < 0 || strip.width() != size_.width() ||
            strip.format() != PixelFormat::Rgb32 || firstRow + strip.height() > size_.height()) {
            setError(QStringLiteral("rows asked out of order"));
            return false;
        }
        if (anyOrder_) {
            std::unique_ptr<Reader> reader = takeReader();
            if (!reader) return false;
            // The stored rows, from the top (turned upside down: the picture's bottom rows).
            const int first = flipped_ ? size_.height() - firstRow - strip.height() : firstRow;
            // libtiff's codecs go only forward from a strip's start: rows before `first` in
            // its strip are read first where this handle is not there already.
            const int start = reader->next >= first - first % rowsPerStrip_ && reader->next <= first
                                  ? reader->next
                                  : first - first % rowsPerStrip_;
            bool ok = true;
            for (int y = start; y < first && ok; ++y)
                ok = reader->tiff->lib().TIFFReadScanline(reader->tiff->get(), reader->line.data(),
                                                          uint32_t(y), 0) >= 0 ||
                     failed(*reader->tiff);
            ok = ok && readRows(*reader->tiff, reader->line, strip, first);
            reader->next = ok ? first + strip.height() : -1;
            std::lock_guard lock(readersMutex_);
            readers_.push_back(std::move(reader));
            if (!ok) return false;
        } else {
            if (!readRows(tiff_, piece_, strip, firstRow)) return false;
            next_ += strip.height();
        }
        if (layout_.cmyk) cmykByFormula(strip);
        if (layout_.minIsWhite) invertGrey(strip);
        layOnWhite(strip);
        if (mirrored_)
            for (int i = 0; i < strip.height(); ++i) {
                auto* row = reinterpret_cast<Rgb*>(strip.scanLine(i));
                std::reverse(row, row + size_.width());
            }
        return true;
    }

    // Every row read: the file must be as it was when opened.
    bool finish() override { return unchangedSinceOpened(file_); }

  private:
    // A handle of its own on the file, for reads on several threads at once.
    struct Reader {
        std::unique_ptr<Tiff> tiff;
        std::vector<uchar> line;
        int next = -1;  // the row it reads next without going back to its strip's start
    };

    std::unique_ptr<Reader> takeReader() {
        {
            std::lock_guard lock(readersMutex_);
            if (!readers_.empty()) {
                std::unique_ptr<Reader> reader = std::move(readers_.back());
                readers_.pop_back();
                return reader;
            }
        }
        auto reader = std::make_unique<Reader>();
        reader->tiff = std::make_unique<Tiff>(file_);
        // The same layout (and a JPEG's colour mode, which it sets) as the first handle's.
        if (!reader->tiff->get() || !rawLayout(*reader->tiff)) {
            failed(*reader->tiff);
            return nullptr;
        }
        reader->line.resize(piece_.size());
        return reader;
    }

    // Stored rows [first, first + strip.height()) through one handle, their samples placed as the
    // whole decode places them: from the strip's top, or from its bottom when turned upside down.
    bool readRows(const Tiff& tiff, std::vector<uchar>& line, Picture& strip, int first) {
        const size_t rowBytes = size_t(size_.width()) * 4;
        for (int i = 0; i < strip.height(); ++i) {
            const int y = first + i;
            uchar* row = strip.scanLine(flipped_ ? strip.height() - 1 - i : i);
            if (bandRows_ > 0) {
                if (bandTop_ < 0 || y < bandTop_ || y >= bandTop_ + bandRows_)
                    if (!readBand(y - y % bandRows_)) return false;
                std::memcpy(row, band_.constScanLine(y - bandTop_), rowBytes);
                continue;
            }
            if (!layout_.cmyk) std::memset(row, 0xFF, rowBytes);
            if (tiff.lib().TIFFReadScanline(tiff.get(), line.data(), uint32_t(y), 0) < 0)
                return failed(tiff);
            placeSamples(layout_, line.data(), size_.width(), 0, row);
        }
        return true;
    }

    // The band of rows from top (a row of tiles, or a strip of each plane), as the whole decode
    // places their samples.
    bool readBand(int top) {
        const int width = size_.width();
        if (band_.isNull()) {
            band_ = Picture(width, bandRows_);
            if (band_.isNull()) {
                setError(outOfMemoryReason());
                return false;
            }
        }
        bandTop_ = top;
        const int rows = std::min(bandRows_, size_.height() - top);
        if (!layout_.cmyk) std::memset(band_.bits(), 0xFF, size_t(band_.sizeInBytes()));
        return readRawRows(tiff_, layout_, tiles_, piece_, top, rows, band_) || failed(tiff_);
    }

    // After libtiff could not read: the file's own reason when it came short, changed or could
    // not be read; the lack of memory; anything else is for the whole decode to say.
    bool failed(const Tiff& tiff) {
        const Source& source = tiff.source();
        if (!anyOrder_) bandTop_ = -1;  // read again if asked
        if (source.readError)
            setError(unreadableReason(source.readError));
        else if (source.shrank)
            setError(shrankReason());
        else if (file_.changedSinceOpened())
            setError(changedReason());
        else if (isOutOfMemory(tiff.why("")))
            setError(outOfMemoryReason());
        else {
            wholeDecode_ = true;
            setError(tiff.why("cannot decode"));
        }
        return false;
    }

    OpenedFile file_;
    Tiff tiff_;  // reads file_
    Layout layout_;
    bool mirrored_ = false;       // each row left to right (Orientation 2 and 3)
    bool flipped_ = false;        // the rows bottom up (Orientation 3 and 4)
    std::optional<Tiles> tiles_;  // a tiled file's; none for strips
    int bandRows_ = 0;            // rows read a band at a time (tiles, planes), or 0: row by row
    Picture band_;                // those rows
    int bandTop_ = -1;            // band_'s first row, or -1
    std::vector<uchar> piece_;    // a scanline's or a tile's samples as libtiff gives them
    int next_ = 0;                // the next row to read, from the top
    // Rows read in any order, each read through a handle of its own: strips of a few rows each
    // (a strip met mid-way is decoded from its start).
    bool anyOrder_ = false;
    int rowsPerStrip_ = 1;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Reader>> readers_;  // the handles not reading now
    std::atomic<bool> wholeDecode_{false};
};

}  // namespace

std::unique_ptr<StripSource> openTiffStripSource(OpenedFile file) {
    if (!file.ok() || file.size() < 8) return nullptr;
    auto source = std::make_unique<TiffStripSource>(std::move(file));
    if (!source->open()) return nullptr;
    return source;
}

}  // namespace lumora
