#include "codecs/tiff_decoder.h"

#include <tiffio.h>

#include <QtEndian>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/colour_convert.h"
#include "codecs/exif_orientation.h"
#include "codecs/lay_on_white.h"
#include "codecs/photoshop_resources.h"
#include "codecs/tiff_exif.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

// The file in memory, as libtiff's client procedures see it, and the first error it reported.
struct Source {
    const uchar* data;
    toff_t size;
    toff_t offset = 0;
    QString error;
    bool outOfMemory = false;  // the first error came of an allocation that failed
};

tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t count) {
    auto* source = static_cast<Source*>(handle);
    if (count < 0 || source->offset >= source->size) return 0;
    const toff_t n = std::min<toff_t>(toff_t(count), source->size - source->offset);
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
void silenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

class Tiff {
  public:
    Tiff(const uchar* data, qint64 size) : source_{data, toff_t(size), 0, {}} {
        silenceGlobalHandlers();
        errno = 0;  // what onError finds is the library's own
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) {
            source_.error = QStringLiteral("out of memory");
            return;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &source_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &source_);
        // A tag's array or a codec's state that asks for more is refused, not allocated.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256) << 20);
        tiff_ = TIFFClientOpenExt("input", "r", &source_, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options);
        TIFFOpenOptionsFree(options);
    }
    ~Tiff() {
        if (tiff_) TIFFClose(tiff_);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    TIFF* get() const { return tiff_; }

    template <typename T>
    T field(ttag_t tag, T otherwise) const {
        T value = otherwise;
        return TIFFGetField(tiff_, tag, &value) ? value : otherwise;
    }
    template <typename T>
    T fieldOrDefault(ttag_t tag) const {
        T value{};
        TIFFGetFieldDefaulted(tiff_, tag, &value);
        return value;
    }

    QString why(const char* otherwise) const {
        if (source_.outOfMemory ||
            source_.error.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return outOfMemoryReason();
        return QStringLiteral("damaged: %1")
            .arg(source_.error.isEmpty() ? QLatin1String(otherwise) : source_.error);
    }

  private:
    Source source_;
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

// More samples a pixel than any picture of ours has (CMYK, alpha and a few extra channels):
// a file stating more is refused before a row of them is allocated.
constexpr int kMostSamples = 8;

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
            if (!TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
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
    if (layout.samples < colours || layout.samples > kMostSamples) return std::nullopt;
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extras, &kinds);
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

bool readRawStrips(const Tiff& tiff, const Layout& layout, Picture& image) {
    const tmsize_t lineBytes = TIFFScanlineSize(tiff.get());
    if (lineBytes <= 0) return false;
    std::vector<uchar> line(static_cast<size_t>(lineBytes));
    const int planes = layout.planes ? layout.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (layout.planes && !layout.targets[size_t(plane)]) continue;
        for (int y = 0; y < image.height(); ++y) {
            if (TIFFReadScanline(tiff.get(), line.data(), uint32_t(y), uint16_t(plane)) < 0)
                return false;
            placeSamples(layout, line.data(), image.width(), plane, image.scanLine(y));
        }
    }
    return true;
}

bool readRawTiles(const Tiff& tiff, const Layout& layout, Picture& image) {
    const uint32_t tileWidth = tiff.field<uint32_t>(TIFFTAG_TILEWIDTH, 0);
    const uint32_t tileHeight = tiff.field<uint32_t>(TIFFTAG_TILELENGTH, 0);
    const tmsize_t tileBytes = TIFFTileSize(tiff.get());
    if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0) return false;
    // A tile larger than the picture many times over is damage, not a layout.
    const qint64 picture = qint64(image.width()) * image.height();
    if (qint64(tileWidth) * tileHeight > std::max<qint64>(qint64(1) << 22, 4 * picture))
        return false;
    const size_t rowBytes = size_t(tileBytes) / tileHeight;
    std::vector<uchar> tile(static_cast<size_t>(tileBytes));
    const int planes = layout.planes ? layout.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (layout.planes && !layout.targets[size_t(plane)]) continue;
        for (uint32_t top = 0; top < uint32_t(image.height()); top += tileHeight) {
            for (uint32_t left = 0; left < uint32_t(image.width()); left += tileWidth) {
                const uint32_t index = TIFFComputeTile(tiff.get(), left, top, 0, uint16_t(plane));
                if (TIFFReadEncodedTile(tiff.get(), index, tile.data(), tileBytes) < 0)
                    return false;
                const int width = int(std::min<uint32_t>(tileWidth, image.width() - left));
                const int height = int(std::min<uint32_t>(tileHeight, image.height() - top));
                for (int y = 0; y < height; ++y)
                    placeSamples(layout, tile.data() + size_t(y) * rowBytes, width, plane,
                                 image.scanLine(int(top) + y) + 4 * size_t(left));
            }
        }
    }
    return true;
}

// libtiff's own conversion to 8-bit RGBA (its alpha associated), rows as stored; the bytes
// come as R, G, B, A and are turned into RGB32's B, G, R, A with straight colours.
bool readThroughRgba(const Tiff& tiff, Picture& image, QString* why) {
    char message[1024] = {};
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(tiff.get(), message) ||
        !TIFFRGBAImageBegin(&rgba, tiff.get(), 0, message)) {
        *why = QStringLiteral("unsupported: %1").arg(QString::fromLatin1(message));
        return false;
    }
    rgba.req_orientation = rgba.orientation;  // no flips: the Orientation is applied after
    const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<uint32_t*>(image.bits()),
                                    uint32_t(image.width()), uint32_t(image.height()));
    TIFFRGBAImageEnd(&rgba);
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

// Whether the strips or tiles could hold the pixels at all: a small file stating a vast
// picture is refused before its memory is allocated.
bool dataCouldHold(const Tiff& tiff, qint64 width, qint64 height) {
    const bool tiled = TIFFIsTiled(tiff.get());
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                      &counts) ||
        !counts)
        return false;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
    qint64 stored = 0;
    for (uint32_t i = 0; i < pieces; ++i)
        stored += qint64(std::min<uint64_t>(counts[i], uint64_t(1) << 40));
    const qint64 bits = tiff.fieldOrDefault<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    const qint64 samples = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    // The least the pixels can take: one sample of the depth each (subsampled chroma aside).
    const qint64 least = (width * bits + 7) / 8 * height * std::max<qint64>(1, samples) / 2;
    const qint64 expansion = greatestExpansion(tiff.fieldOrDefault<uint16_t>(TIFFTAG_COMPRESSION));
    return stored * expansion >= least;
}

QSizeF resolutionOf(const Tiff& tiff) {
    float x = 0, y = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) ||
        !TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) || !(x > 0) || !(y > 0))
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
    if (!TIFFGetField(tiff.get(), tag, &count, &data) || !data || !count) return {};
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
    if (!tiff.get()) return refused(tiff.why("not a readable TIFF"));
    // A camera's raw file: its first directory is only a preview of what it holds.
    uint8_t* dngVersion = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_DNGVERSION, &dngVersion) && dngVersion)
        return refused(QStringLiteral("unsupported: a DNG (camera raw) file"));
    const qint64 width = tiff.field<uint32_t>(TIFFTAG_IMAGEWIDTH, 0);
    const qint64 height = tiff.field<uint32_t>(TIFFTAG_IMAGELENGTH, 0);
    if (width <= 0 || height <= 0) return refused(QStringLiteral("damaged: the TIFF has no size"));
    if (!fitsLimit(width, height)) return refused(tooLargeReason(width, height));
    const int samples = tiff.fieldOrDefault<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    if (samples > kMostSamples)
        return refused(QStringLiteral("unsupported: %1 samples a pixel").arg(samples));
    if (!dataCouldHold(tiff, width, height))
        return refused(QStringLiteral("truncated: the TIFF's strips hold less than its pixels"));
    const std::optional<Layout> layout = rawLayout(tiff);
    Picture image = allocateBitmap(int(width), int(height));
    if (image.isNull() || image.bytesPerLine() != 4 * width) return refused(outOfMemoryReason());
    bool ok = true;
    QString why;
    if (layout) {
        // Opaque unless an alpha sample is read: every other byte is written below.
        if (layout->alphaSample < 0 && !layout->cmyk)
            std::memset(image.bits(), 0xFF, size_t(image.sizeInBytes()));
        ok = TIFFIsTiled(tiff.get()) ? readRawTiles(tiff, *layout, image)
                                     : readRawStrips(tiff, *layout, image);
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
    if (TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset))
        loaded.exif = exifFromTiff(data, size, qint64(exifOffset));
    loaded.xmp = bytesOf(tiff, TIFFTAG_XMLPACKET);
    loaded.iptc = photoshopOf(tiff);
    return loaded;
}

}  // namespace lumora
