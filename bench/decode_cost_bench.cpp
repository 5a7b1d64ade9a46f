// What a picture file costs the loader against a baseline of the same pixel count: each file
// after the first is loaded in full and timed against the first (a baseline JPEG of the same
// size, say), to show that what we accept costs about what its pixels need and that what we
// refuse is refused quickly. Medians of 5 rounds.
//   build/bench/decode_cost_bench BASELINE.jpg OTHER...
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "codecs/image_loader.h"

using namespace lumora;

namespace {

struct Timing {
    double ms = 0;
    LoadedImage result;
};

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
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], loadImage(path)};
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
    }
    return 0;
}
