#include "codecs/bmp_writer.h"

#include "system/worker_pool.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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
    const auto perMetre = [](qreal dpi) {
        return qint32(std::clamp<qreal>(qRound(dpi / 0.0254), 1, 1e9));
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

bool writeBmp(const Picture& image, FileWriter& out, QSizeF dotsPerInch,
              const QByteArray& iccProfile) {
    if (image.isNull() || image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);
        return false;
    }
    const Picture& rgb = image;  // an Argb32 picture's colours, its alpha not written
    const qint64 width = rgb.width();
    const qint64 height = rgb.height();
    const qint64 stride = bmpStride(int(width));
    QByteArray header;
    try {
        header = bmpHeader(int(width), int(height), dotsPerInch, iccProfile);
    } catch (const std::bad_alloc&) {
        out.fail(ENOMEM);
        return false;
    }
    if (header.isEmpty()) {
        out.fail(EFBIG);  // the format's sizes are 32-bit
        return false;
    }
    if (!out.write(header.constData(), size_t(header.size()))) return false;
    // Rows are converted a band at a time by the worker pool while the band before is being
    // written by one writer thread: two buffers, the conversion of one overlapping the write of
    // the other.
    // 2 MB bands: small enough for the writer to find each still in the cache, large enough
    // that the pool's start-up and the write call are a small part of each.
    const qint64 bandRows = std::clamp<qint64>((2 << 20) / stride, 1, std::max<qint64>(1, height));
    // A small picture is converted on this thread: waking the pool would cost more.
    const int threads = width * height < (1 << 18) ? 1 : defaultThreadCount();
    const auto convert = [&](std::vector<uchar>& band, qint64 bandStart, int rows) {
        parallelRows(rows, threads, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const int y = int(height - 1 - (bandStart + i));  // bottom-up
                bmpRowBytes(reinterpret_cast<const Rgb*>(rgb.constScanLine(y)), int(width),
                            band.data() + stride * i);
            }
        });
    };
    std::vector<uchar> bands[2];
    try {
        bands[0].resize(size_t(stride * bandRows));
        bands[1].resize(size_t(stride * bandRows));
    } catch (const std::bad_alloc&) {
        out.fail(ENOMEM);
        return false;
    }
    // One writer thread for the whole file takes each converted band in turn.
    struct Handoff {
        std::mutex mutex;
        std::condition_variable changed;
        const uchar* data = nullptr;
        size_t size = 0;
        bool finished = false;
        bool written = true;
    } handoff;
    std::thread writer;
    // A picture of one band has nothing to overlap: it is written on this thread (many small
    // files would otherwise start a thread each).
    if (bandRows < height) try {
            writer = std::thread([&out, &handoff] {
                std::unique_lock lock(handoff.mutex);
                for (;;) {
                    handoff.changed.wait(lock, [&] { return handoff.data || handoff.finished; });
                    if (!handoff.data) return;
                    const uchar* data = handoff.data;
                    const size_t size = handoff.size;
                    lock.unlock();
                    const bool ok = out.write(data, size);
                    lock.lock();
                    handoff.written = handoff.written && ok;
                    handoff.data = nullptr;
                    handoff.changed.notify_all();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: each band is written after its conversion, on this thread.
        }
    bool written = true;
    for (qint64 bandStart = 0, n = 0; bandStart < height && written; bandStart += bandRows, ++n) {
        const int rows = int(std::min<qint64>(bandRows, height - bandStart));
        std::vector<uchar>& band = bands[n % 2];
        convert(band, bandStart, rows);  // the band written two steps back is done by now
        const size_t bytes = size_t(stride) * size_t(rows);
        if (!writer.joinable()) {
            written = out.write(band.data(), bytes);
            continue;
        }
        std::unique_lock lock(handoff.mutex);
        handoff.changed.wait(lock, [&] { return !handoff.data; });  // the band before is out
        written = handoff.written;
        handoff.data = band.data();
        handoff.size = bytes;
        handoff.changed.notify_all();
    }
    if (writer.joinable()) {
        {
            std::unique_lock lock(handoff.mutex);
            handoff.changed.wait(lock, [&] { return !handoff.data; });
            handoff.finished = true;
            written = written && handoff.written;
            handoff.changed.notify_all();
        }
        writer.join();
    }
    return written;
}

WriteOutcome saveNewBmp(const Picture& image, const QString& path) {
    return writeNewFile(path, [&](FileWriter& out) { return writeBmp(image, out); });
}

}  // namespace lumora
