#include "codecs/png_writer.h"

#include <zlib.h>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/photoshop_resources.h"
#include "codecs/run_deflate.h"
#include "codecs/strip_pipeline.h"
#include "codecs/xmp_packet.h"
#include "system/kernel_isa.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr qint64 kBandBytes = 1 << 20;  // filtered bytes deflated by one task

bool writeChunk(FileWriter& out, const char type[4], const uchar* data, size_t size) {
    uchar head[8];
    qToBigEndian(quint32(size), head);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32_z(crc, data, size);  // (a null buffer would restart the sum)
    uchar tail[4];
    qToBigEndian(quint32(crc), tail);
    return out.write(head, 8) && (size == 0 || out.write(data, size)) && out.write(tail, 4);
}

// One row as PNG's filter type 4 (Paeth) of its RGB (or RGBA) bytes against the row above (a row
// of zeros above the first). The predictor works per byte, a pixel's bytes back for the one to
// the left; it reads only the unfiltered rows, so every pixel is filtered independently of the
// others. The rule is the scalar paethPixels; the vector bodies (four pixels at a time with SSE2,
// eight with AVX2) compute the same in 16-bit lanes, and the tests hold every build to the same
// bytes. Built twice, for the baseline processor and for AVX2 (kernelIsa()); everything below
// paethRowPortable and paethRowAvx2 is inlined into each build, so no function of one build is
// shared with the other.
#define LUMORA_INLINE [[gnu::always_inline]] inline

template <int Channels>
LUMORA_INLINE void paethPixels(const Rgb* row, const Rgb* above, int from, int to, uchar* out) {
    for (int x = from; x < to; ++x) {
        const Rgb p = row[x], u = above[x];
        const Rgb l = x > 0 ? row[x - 1] : 0, ul = x > 0 ? above[x - 1] : 0;
        for (int c = 0; c < Channels; ++c) {
            const int shift = c == 3 ? 24 : 16 - 8 * c;  // red, green, blue, alpha
            const int a = int((l >> shift) & 0xFF), b = int((u >> shift) & 0xFF),
                      d = int((ul >> shift) & 0xFF);
            const int pa = std::abs(b - d), pb = std::abs(a - d), pc = std::abs(a + b - 2 * d);
            const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : d);
            *out++ = uchar(int((p >> shift) & 0xFF) - predicted);
        }
    }
}

#if defined(__x86_64__)
// The predictor over eight 16-bit lanes: a, b and c are the left, upper and upper-left bytes.
LUMORA_INLINE __m128i paethPredictor16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Four pixels' filtered bytes, in the picture's byte order (blue, green, red, alpha).
LUMORA_INLINE __m128i paethResidual4(const Rgb* row, const Rgb* above, int x) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
    const __m128i upLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x - 1));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paethPredictor16(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(up, zero),
                                         _mm_unpacklo_epi8(upLeft, zero));
    const __m128i high =
        paethPredictor16(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(up, zero),
                         _mm_unpackhi_epi8(upLeft, zero));
    return _mm_sub_epi8(cur, _mm_packus_epi16(low, high));
}

// Two pixels' red, green and blue (of blue, green, red, x) as six bytes.
LUMORA_INLINE std::uint64_t rgbOfTwo(std::uint64_t q) {
    const std::uint64_t swapped = (q & 0x0000FF000000FF00ull) |
                                  ((q >> 16) & 0x000000FF000000FFull) |
                                  ((q & 0x000000FF000000FFull) << 16);
    return (swapped & 0xFFFFFFull) | ((swapped >> 8) & 0xFFFFFF000000ull);
}

// Pixels [from, width) of a row (from at least 1), four at a time, the rest one by one; out
// holds the row's filtered bytes from its first pixel.
template <int Channels>
LUMORA_INLINE void paethSse2(const Rgb* row, const Rgb* above, int from, int width, uchar* out) {
    int x = from;
    for (; x + 4 <= width; x += 4) {
        const __m128i r = paethResidual4(row, above, x);
        uchar* to = out + size_t(x) * Channels;
        if constexpr (Channels == 4) {
            const __m128i blueRed = _mm_set1_epi32(0x00FF00FF);
            const __m128i rb = _mm_and_si128(r, blueRed);
            const __m128i swapped =
                _mm_or_si128(_mm_andnot_si128(blueRed, r),
                             _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), swapped);
        } else {
            const std::uint64_t first = rgbOfTwo(std::uint64_t(_mm_cvtsi128_si64(r)));
            const std::uint64_t second =
                rgbOfTwo(std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r))));
            const std::uint64_t head = first | (second << 48);
            const std::uint32_t tail = std::uint32_t(second >> 16);
            std::memcpy(to, &head, 8);
            std::memcpy(to + 8, &tail, 4);
        }
    }
    paethPixels<Channels>(row, above, x, width, out + size_t(x) * Channels);
}

#define LUMORA_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

LUMORA_AVX2_INLINE __m256i paethPredictor16(__m256i a, __m256i b, __m256i c) {
    const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac),
                  pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
    const __m256i notA = _mm256_cmpgt_epi16(pa, _mm256_min_epi16(pb, pc));
    const __m256i notB = _mm256_cmpgt_epi16(pb, pc);
    return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, notB), notA);
}

template <int Channels>
LUMORA_AVX2_INLINE void paethRowAvx2Body(const Rgb* row, const Rgb* above, int width, uchar* out) {
    paethPixels<Channels>(row, above, 0, std::min(width, 1), out);
    int x = 1;
    const __m256i zero = _mm256_setzero_si256();
    // Per 128-bit lane: red, green, blue (and alpha) of each pixel in the file's order.
    const __m256i order =
        Channels == 4 ? _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1,
                                         0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                      : _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; x + 8 <= width; x += 8) {
        const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x - 1));
        const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
        const __m256i upLeft = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x - 1));
        const __m256i low =
            paethPredictor16(_mm256_unpacklo_epi8(left, zero), _mm256_unpacklo_epi8(up, zero),
                             _mm256_unpacklo_epi8(upLeft, zero));
        const __m256i high =
            paethPredictor16(_mm256_unpackhi_epi8(left, zero), _mm256_unpackhi_epi8(up, zero),
                             _mm256_unpackhi_epi8(upLeft, zero));
        const __m256i r =
            _mm256_shuffle_epi8(_mm256_sub_epi8(cur, _mm256_packus_epi16(low, high)), order);
        uchar* to = out + size_t(x) * Channels;
        if constexpr (Channels == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), r);
        } else {
            const __m256i packed =
                _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16),
                             _mm256_extracti128_si256(packed, 1));
        }
    }
    paethSse2<Channels>(row, above, x, width, out);
}
#endif

template <int Channels>
void paethRowPortable(const Rgb* row, const Rgb* above, int width, uchar* out) {
#if defined(__x86_64__)
    paethPixels<Channels>(row, above, 0, std::min(width, 1), out);
    paethSse2<Channels>(row, above, 1, width, out);
#else
    paethPixels<Channels>(row, above, 0, width, out);
#endif
}

#if defined(__x86_64__)
template <int Channels>
[[gnu::target("avx2")]] void paethRowAvx2(const Rgb* row, const Rgb* above, int width, uchar* out) {
    paethRowAvx2Body<Channels>(row, above, width, out);
}
#endif

using RowFilter = void (*)(const Rgb* row, const Rgb* above, int width, uchar* out);

template <int Channels>
RowFilter paethRowFilter() {
#if defined(__x86_64__)
    if (kernelIsa() == KernelIsa::Avx2) return paethRowAvx2<Channels>;
#endif
    return paethRowPortable<Channels>;
}
// A strip's filtered rows, their deflate blocks and the filtered bytes' Adler-32: a slot's.
struct Band {
    std::vector<uchar> filtered;
    size_t bytes = 0;  // filtered
    std::vector<uchar> deflated;
    uLong adler = 1;
};

// Filters the strip's rows (the row above its first from `above`, zeros above the picture's
// first row).
void filterBand(const Picture& rows, const Rgb* above, int channels, Band& band) {
    const int width = rows.width();
    const size_t rowBytes = 1 + size_t(width) * size_t(channels);
    band.filtered.resize(rowBytes * size_t(rows.height()));
    const RowFilter filter = channels == 4 ? paethRowFilter<4>() : paethRowFilter<3>();
    std::vector<Rgb> zeros(above ? 0 : size_t(width), 0);
    for (int i = 0; i < rows.height(); ++i) {
        const auto* row = reinterpret_cast<const Rgb*>(rows.constScanLine(i));
        const auto* up = i > 0 ? reinterpret_cast<const Rgb*>(rows.constScanLine(i - 1))
                               : (above ? above : zeros.data());
        uchar* out = band.filtered.data() + rowBytes * size_t(i);
        *out = 4;  // Paeth
        filter(row, up, width, out + 1);
    }
    band.bytes = band.filtered.size();
    band.adler = adler32_z(1, band.filtered.data(), band.filtered.size());
}

bool writeIccChunk(FileWriter& out, const QByteArray& profile) {
    // compressBound leaves room for the worst case after the 13-byte prefix; compress2 then sets
    // size to the length really used.
    std::vector<uchar> data(13 + compressBound(uLong(profile.size())));
    std::memcpy(data.data(), "ICC Profile\0\0", 13);  // keyword, its terminator, method 0
    uLongf size = uLongf(data.size() - 13);
    if (compress2(data.data() + 13, &size, reinterpret_cast<const Bytef*>(profile.constData()),
                  uLong(profile.size()), Z_BEST_COMPRESSION) != Z_OK)
        return true;  // a profile zlib cannot take is left out, not a failed picture
    return writeChunk(out, "iCCP", data.data(), 13 + size_t(size));
}

// The XMP packet uncompressed, as readers that look for the packet's bytes expect.
bool writeXmpChunk(FileWriter& out, const QByteArray& xmp) {
    // The keyword, its terminator, compression flag and method 0, no language, no translation.
    QByteArray data = QByteArray(kXmpPngKeyword) + QByteArray(5, '\0') + xmp;
    return writeChunk(out, "iTXt", reinterpret_cast<const uchar*>(data.constData()),
                      size_t(data.size()));
}

// Photoshop's resources (IPTC) as image programs keep them in PNG: a zTXt chunk of their text.
bool writePhotoshopChunk(FileWriter& out, const QByteArray& resources) {
    const QByteArray text = rawProfileText(resources, "8bim");
    const qsizetype head = qsizetype(sizeof kPngPhotoshopKeyword) + 1;  // keyword, 0, method 0
    std::vector<uchar> data(size_t(head) + compressBound(uLong(text.size())));
    std::memcpy(data.data(), kPngPhotoshopKeyword, sizeof kPngPhotoshopKeyword);
    data[size_t(head) - 1] = 0;
    uLongf size = uLongf(data.size() - size_t(head));
    if (compress2(data.data() + head, &size, reinterpret_cast<const Bytef*>(text.constData()),
                  uLong(text.size()), Z_BEST_COMPRESSION) != Z_OK) {
        out.fail(ENOMEM);
        return false;
    }
    return writeChunk(out, "zTXt", data.data(), size_t(head) + size_t(size));
}

// The headers and the chunks before the pixels, and the zlib header that opens their data.
bool writeHead(FileWriter& out, QSize size, int channels, const PictureMetadata& metadata) {
    const QByteArray& iccProfile = metadata.iccProfile;
    const QByteArray& exif = metadata.exif;
    const QSizeF dotsPerInch = metadata.dotsPerInch;
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uchar header[13];
    qToBigEndian(quint32(size.width()), header);
    qToBigEndian(quint32(size.height()), header + 4);
    header[8] = 8;                      // bits per channel
    header[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
    header[10] = header[11] = header[12] = 0;
    if (!out.write(signature, 8) || !writeChunk(out, "IHDR", header, 13)) return false;
    if (!iccProfile.isEmpty() && !writeIccChunk(out, iccProfile)) return false;
    if (!dotsPerInch.isEmpty()) {
        uchar physical[9];
        // Per metre, held to the chunk's range (a TIFF may state any resolution).
        const auto perMetre = [](qreal dpi) {
            return quint32(std::llround(std::clamp<qreal>(dpi / 0.0254, 0, 2147483647.0)));
        };
        qToBigEndian(perMetre(dotsPerInch.width()), physical);
        qToBigEndian(perMetre(dotsPerInch.height()), physical + 4);
        physical[8] = 1;  // per metre
        if (!writeChunk(out, "pHYs", physical, 9)) return false;
    }
    if (!exif.isEmpty() &&
        !writeChunk(out, "eXIf", reinterpret_cast<const uchar*>(exif.constData()),
                    size_t(exif.size())))
        return false;
    if (!metadata.xmp.isEmpty() && !writeXmpChunk(out, metadata.xmp)) return false;
    if (!metadata.iptc.isEmpty() && !writePhotoshopChunk(out, metadata.iptc)) return false;
    static const uchar zlibHeader[2] = {0x78, 0x9C};
    return writeChunk(out, "IDAT", zlibHeader, 2);
}

// Each strip is filtered and deflated by one task on its own (its deflate blocks end on a byte
// boundary, the last strip's final), and written as an IDAT chunk of its own, in order.
class PngStripSink final : public StripSink {
  public:
    PngStripSink(QSize size, bool alpha, const PictureMetadata& metadata)
        : size_(size), channels_(alpha ? 4 : 3), metadata_(metadata) {}

    StripShape shape() const override { return pngStripShape(size_.width(), channels_ == 4); }
    bool start(FileWriter& out, int slotCount) override {
        bands_.resize(size_t(slotCount));
        return writeHead(out, size_, channels_, metadata_);
    }
    bool encode(const SinkStrip& strip) override {
        Band& band = bands_[size_t(strip.slot)];
        filterBand(strip.pixels, strip.above, channels_, band);
        deflateRuns(band.filtered.data(), band.filtered.size(), strip.last, band.deflated);
        return true;
    }
    int encodeError(const SinkStrip&) const override { return ENOMEM; }
    bool write(const SinkStrip& strip, FileWriter& out) override {
        Band& band = bands_[size_t(strip.slot)];
        adler_ = adler32_combine(adler_, band.adler, z_off_t(band.bytes));
        const bool written = writeChunk(out, "IDAT", band.deflated.data(), band.deflated.size());
        band.deflated.clear();
        return written;
    }
    bool finish(FileWriter& out) override {
        uchar trailer[4];
        qToBigEndian(quint32(adler_), trailer);
        return writeChunk(out, "IDAT", trailer, 4) && writeChunk(out, "IEND", nullptr, 0);
    }

  private:
    QSize size_;
    int channels_;
    PictureMetadata metadata_;
    std::vector<Band> bands_;  // a slot each
    uLong adler_ = 1;
};

}  // namespace

StripShape pngStripShape(int width, bool alpha) {
    StripShape shape;
    const qint64 rowBytes = 1 + qint64(std::max(1, width)) * (alpha ? 4 : 3);
    shape.rows = int(std::clamp<qint64>(kBandBytes / rowBytes, 1, 1 << 20));
    shape.rowAbove = true;
    // The filtered rows and their deflate blocks (stored ones at worst, and their tables).
    shape.encodedBytesPerRow = 2 * rowBytes + rowBytes / 64 + 8;
    return shape;
}

std::unique_ptr<StripSink> pngStripSink(QSize size, bool alpha, const PictureMetadata& metadata) {
    return std::make_unique<PngStripSink>(size, alpha, metadata);
}

bool writePng(const Picture& image, const PictureMetadata& metadata, FileWriter& out) {
    if (image.isNull() || image.format() == PixelFormat::Alpha8) return false;
    return writeThroughSink(image, out, defaultThreadCount(), [&] {
        return pngStripSink(image.size(), image.format() == PixelFormat::Argb32, metadata);
    });
}

}  // namespace lumora
