#include "codecs/png_writer.h"

#include <zlib.h>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "codecs/xmp_packet.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr qint64 kBandBytes = 1 << 20;  // filtered bytes deflated by one task
constexpr int kWindow = 32768;          // deflate's window: the dictionary carried across bands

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

// One row as PNG's filter type 4 (Paeth) of its RGB (or RGBA) bytes against the row above (null
// for the first row). The predictor works per byte, a pixel's bytes back for the one to the left.
template <int Channels>
void paethRow(const Rgb* row, const Rgb* above, int width, uchar* out) {
    *out++ = 4;
    uchar left[4] = {0, 0, 0, 0}, upLeft[4] = {0, 0, 0, 0};
    for (int x = 0; x < width; ++x) {
        const Rgb p = row[x];
        const Rgb u = above ? above[x] : 0;
        const uchar cur[4] = {uchar(redOf(p)), uchar(greenOf(p)), uchar(blueOf(p)),
                              uchar(alphaOf(p))};
        const uchar up[4] = {uchar(above ? redOf(u) : 0), uchar(above ? greenOf(u) : 0),
                             uchar(above ? blueOf(u) : 0), uchar(above ? alphaOf(u) : 0)};
        for (int c = 0; c < Channels; ++c) {
            const int a = left[c], b = up[c], d = upLeft[c];
            const int pa = std::abs(b - d), pb = std::abs(a - d), pc = std::abs(a + b - 2 * d);
            const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : d);
            *out++ = uchar(cur[c] - predicted);
            left[c] = cur[c];
            upLeft[c] = up[c];
        }
    }
}

struct Band {
    int firstRow = 0;
    int rows = 0;
    std::vector<uchar> filtered;
    std::vector<uchar> deflated;
    uLong adler = 1;
    bool ok = true;
};

void filterBand(const Picture& image, int channels, Band& band) {
    const int width = image.width();
    const size_t rowBytes = 1 + size_t(width) * size_t(channels);
    band.filtered.resize(rowBytes * size_t(band.rows));
    for (int i = 0; i < band.rows; ++i) {
        const int y = band.firstRow + i;
        const auto* row = reinterpret_cast<const Rgb*>(image.constScanLine(y));
        const auto* above =
            y > 0 ? reinterpret_cast<const Rgb*>(image.constScanLine(y - 1)) : nullptr;
        uchar* out = band.filtered.data() + rowBytes * size_t(i);
        if (channels == 4)
            paethRow<4>(row, above, width, out);
        else
            paethRow<3>(row, above, width, out);
    }
    band.adler = adler32_z(1, band.filtered.data(), band.filtered.size());
}

// Deflates the band as a raw stream primed with the end of the band before; all but the last
// band end with a sync flush (byte-aligned, not final).
void deflateBand(Band& band, const Band* before, bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, kPngCompressionLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
        band.ok = false;
        return;
    }
    if (before) {
        const size_t keep = std::min<size_t>(kWindow, before->filtered.size());
        deflateSetDictionary(&stream, before->filtered.data() + before->filtered.size() - keep,
                             uInt(keep));
    }
    band.deflated.resize(deflateBound(&stream, uLong(band.filtered.size())) + 16);
    stream.next_in = band.filtered.data();
    stream.avail_in = uInt(band.filtered.size());
    stream.next_out = band.deflated.data();
    stream.avail_out = uInt(band.deflated.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
    band.deflated.resize(stream.total_out);
    deflateEnd(&stream);
}

bool writeIccChunk(FileWriter& out, const QByteArray& profile) {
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

}  // namespace

bool writePng(const Picture& source, const PictureMetadata& metadata, FileWriter& out) {
    const QByteArray& iccProfile = metadata.iccProfile;
    const QByteArray& exif = metadata.exif;
    const QSizeF dotsPerInch = metadata.dotsPerInch;
    const Picture& image = source;
    if (image.isNull() || image.format() == PixelFormat::Alpha8) return false;
    const int width = image.width(), height = image.height();
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uchar header[13];
    qToBigEndian(quint32(width), header);
    qToBigEndian(quint32(height), header + 4);
    const int channels = image.format() == PixelFormat::Argb32 ? 4 : 3;
    header[8] = 8;                      // bits per channel
    header[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
    header[10] = header[11] = header[12] = 0;
    if (!out.write(signature, 8) || !writeChunk(out, "IHDR", header, 13)) return false;
    if (!iccProfile.isEmpty() && !writeIccChunk(out, iccProfile)) return false;
    if (!dotsPerInch.isEmpty()) {
        uchar physical[9];
        qToBigEndian(quint32(qRound(dotsPerInch.width() / 0.0254)), physical);
        qToBigEndian(quint32(qRound(dotsPerInch.height() / 0.0254)), physical + 4);
        physical[8] = 1;  // per metre
        if (!writeChunk(out, "pHYs", physical, 9)) return false;
    }
    if (!exif.isEmpty() &&
        !writeChunk(out, "eXIf", reinterpret_cast<const uchar*>(exif.constData()),
                    size_t(exif.size())))
        return false;
    if (!metadata.xmp.isEmpty() && !writeXmpChunk(out, metadata.xmp)) return false;

    const qint64 rowBytes = 1 + qint64(width) * channels;
    const int bandRows = int(std::clamp<qint64>(kBandBytes / rowBytes, 1, height));
    const int bandCount = (height + bandRows - 1) / bandRows;
    // Bands are done a group at a time, which bounds the memory to a few tens of megabytes;
    // the last band of a group stays as the dictionary of the next group's first.
    const int group = std::max(2, defaultThreadCount() * 2);
    static const uchar zlibHeader[2] = {0x78, 0x9C};
    if (!writeChunk(out, "IDAT", zlibHeader, 2)) return false;
    uLong adler = 1;
    Band carried;
    bool haveCarried = false;
    try {
        for (int first = 0; first < bandCount; first += group) {
            const int count = std::min(group, bandCount - first);
            std::vector<Band> bands(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                bands[size_t(i)].firstRow = (first + i) * bandRows;
                bands[size_t(i)].rows = std::min(bandRows, height - (first + i) * bandRows);
            }
            // A task's failure (memory) stays in its band: nothing may throw in a helper.
            parallelTasks(count, defaultThreadCount(), [&](int i) {
                try {
                    filterBand(image, channels, bands[size_t(i)]);
                } catch (const std::bad_alloc&) {
                    bands[size_t(i)].ok = false;
                }
            });
            const bool filtered =
                std::all_of(bands.begin(), bands.end(), [](const Band& b) { return b.ok; });
            if (filtered)
                parallelTasks(count, defaultThreadCount(), [&](int i) {
                    const Band* before =
                        i > 0 ? &bands[size_t(i - 1)] : (haveCarried ? &carried : nullptr);
                    try {
                        deflateBand(bands[size_t(i)], before, first + i == bandCount - 1);
                    } catch (const std::bad_alloc&) {
                        bands[size_t(i)].ok = false;
                    }
                });
            for (Band& band : bands) {
                if (!band.ok) {
                    out.fail(ENOMEM);
                    return false;
                }
                adler = adler32_combine(adler, band.adler, z_off_t(band.filtered.size()));
                if (!writeChunk(out, "IDAT", band.deflated.data(), band.deflated.size()))
                    return false;
            }
            carried = std::move(bands.back());
            carried.deflated = {};
            haveCarried = true;
        }
    } catch (const std::bad_alloc&) {
        out.fail(ENOMEM);
        return false;
    }
    uchar trailer[4];
    qToBigEndian(quint32(adler), trailer);
    return writeChunk(out, "IDAT", trailer, 4) && writeChunk(out, "IEND", nullptr, 0);
}

}  // namespace lumora
