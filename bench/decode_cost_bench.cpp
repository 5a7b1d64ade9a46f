// What a picture file costs the loader against a baseline of the same pixel count: each file
// after the first is loaded in full and timed against the first (a baseline JPEG of the same
// size, say), to show that what we accept costs about what its pixels need and that what we
// refuse is refused quickly. Medians of 5 rounds. For a JPEG it also times libjpeg's reading of
// the coefficients alone (every scan's entropy-coded data, no transform, no colour): that part
// runs on one thread whatever is done with the coefficients after it, so it bounds how close to
// the baseline a progressive or arithmetic-coded file can come by decoding its pixels in strips.
//   build/bench/decode_cost_bench BASELINE.jpg OTHER...
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>

#include "codecs/image_loader.h"

using namespace lumora;

namespace {

struct Timing {
    double ms = 0;
    LoadedImage result;
};

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

Timing timedLoad(const QString& path) {
    std::vector<double> runs;
    LoadedImage loaded;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        loaded = loadImage(path);
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
        loaded = {};
    }
    return {median(runs), loadImage(path)};
}

// The median time of jpeg_read_coefficients over the file in memory, or a negative number where
// the file is not a JPEG the library reads.
double coefficientsMs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 4 || uchar(bytes[0]) != 0xFF || uchar(bytes[1]) != 0xD8) return -1;
    std::vector<double> runs;
    for (int round = 0; round < 5; ++round) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr) { std::exit(3); };  // the loader has decoded it
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const uchar*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        QElapsedTimer t;
        t.start();
        jpeg_read_coefficients(&cinfo);
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
        jpeg_destroy_decompress(&cinfo);
    }
    return median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_cost_bench BASELINE OTHER...\n");
        return 2;
    }
    const Timing base = timedLoad(QString::fromLocal8Bit(argv[1]));
    if (!base.result.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(base.result.error));
        return 1;
    }
    const double pixels = double(base.result.image.width()) * base.result.image.height();
    std::printf("%s: %.1f ms, %.1f ns a pixel (the baseline)\n", argv[1], base.ms,
                base.ms * 1e6 / pixels);
    for (int i = 2; i < argc; ++i) {
        const Timing other = timedLoad(QString::fromLocal8Bit(argv[i]));
        std::printf("%s (%lld KB): %.1f ms, %.2fx the baseline: %s\n", argv[i],
                    QFileInfo(QString::fromLocal8Bit(argv[i])).size() / 1024, other.ms,
                    other.ms / base.ms,
                    other.result.ok() ? "decoded" : qPrintable(other.result.error));
        if (!other.result.ok()) continue;
        const double coefficients = coefficientsMs(QString::fromLocal8Bit(argv[i]));
        if (coefficients >= 0)
            std::printf("  its coefficients alone (one thread): %.1f ms, %.2fx the baseline\n",
                        coefficients, coefficients / base.ms);
    }
    return 0;
}
