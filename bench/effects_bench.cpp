// Each effect through the whole runner on a 6000 x 4000 canvas, against a copy of the canvas into
// an already-touched buffer on the same number of threads, the two interleaved in the same run.
// The vs_memcpy counter is the effect's median time over the copy's: the whole-canvas effects
// should stay within 2 on all cores and within 4 on one thread. BM_Strips sets the same
// effects on a picture in strips of rows against the whole.
//
//   build/bench/effects_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/effect_runner.h"
#include "effects/scan.h"
#include "effects/strip_effects.h"
#include "model/design_sizes.h"
#include "support/engine_fixture.h"
#include "system/picture.h"
#include "system/worker_pool.h"

using namespace lumora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

Picture photo() {
    Picture image(kWidth, kHeight, PixelFormat::Rgb32);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            row[x] = rgbOf(x * 7 % 256, y * 3 % 256, (x ^ y) % 256);
    }
    return image;
}

// Counts the feedback calls, as a window would receive them.
struct CountingFeedback : RunFeedback {
    int calls = 0;
    void setCaption(const QString&) override { ++calls; }
    void setMousePointer(MousePointer) override { ++calls; }
    void showClip() override { ++calls; }
    void openClip(const QString&) override { ++calls; }
    void playClip() override { ++calls; }
    void refreshCanvas() override { ++calls; }
    void stopClip() override { ++calls; }
    void hideClip() override { ++calls; }
};

// A canvas holding the photo, with the circle at its centre and radius 1000, as the window holds
// it.
struct Canvas : testing::EngineFixture<CountingFeedback> {
    explicit Canvas(const Picture& picture) : EngineFixture(picture) { circle(3000, 2000, 1000); }
};

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<char> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["vs_memcpy"] = 1.0;
}

// A copy of the canvas on the same thread count: the memory traffic an effect cannot avoid.
double parallelCopy(const Picture& from, Picture& to, int threads) {
    const auto start = Clock::now();
    const qsizetype line = from.bytesPerLine();
    parallelRows(from.height(), threads, [&](int begin, int end) {
        std::memcpy(to.bits() + line * begin, from.constBits() + line * begin,
                    size_t(line) * size_t(end - begin));
    });
    benchmark::DoNotOptimize(to.constBits());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each effect against a copy of the canvas on the same threads, the two runs interleaved so
// that both see the same machine; medians of the rounds.
void BM_Effect(benchmark::State& state) {
    const EffectCommand& command = kEffectCommands[size_t(state.range(0))];
    const int threads = state.range(1) == 0 ? defaultThreadCount() : int(state.range(1));
    const int radius = int(state.range(2));
    state.SetLabel(std::string(command.transformName) + " threads=" + std::to_string(threads) +
                   " r=" + std::to_string(radius));
    static const Picture picture = photo();
    Canvas bench(picture);
    bench.selection.rl = float(radius);
    bench.runner.setThreadCount(threads);
    Picture copy(picture.size(), PixelFormat::Rgb32);
    copy.fill(0);
    std::vector<double> effect, memcpyTimes;
    for (auto _ : state) {
        const auto start = Clock::now();
        bench.runner.run(command);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        effect.push_back(seconds);
        memcpyTimes.push_back(parallelCopy(picture, copy, threads));
    }
    state.counters["median_ms"] = median(effect) * 1e3;
    state.counters["memcpy_ms"] = median(memcpyTimes) * 1e3;
    state.counters["vs_memcpy"] = median(effect) / median(memcpyTimes);
}

// The first effect on a newly opened picture: the off-screen copy is fresh memory, so its first
// touch (page faults) is part of the cost; later runs reuse the pages of an older result.
void BM_FirstEffect(benchmark::State& state) {
    const EffectCommand& command = kEffectCommands[size_t(state.range(0))];
    const int threads = state.range(1) == 0 ? defaultThreadCount() : int(state.range(1));
    state.SetLabel(std::string(command.transformName) + " threads=" + std::to_string(threads));
    static const Picture picture = photo();
    // The reference copy goes into a buffer touched before, on the effect's own threads: the
    // ratio then shows what fresh pages and the effect cost above the memory traffic itself.
    Picture copy(picture.size(), PixelFormat::Rgb32);
    copy.fill(0);
    std::vector<double> effect, memcpyTimes;
    for (auto _ : state) {
        Canvas bench(picture);
        bench.runner.setThreadCount(threads);
        const auto start = Clock::now();
        bench.runner.run(command);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        effect.push_back(seconds);
        memcpyTimes.push_back(parallelCopy(picture, copy, threads));
    }
    state.counters["median_ms"] = median(effect) * 1e3;
    state.counters["memcpy_ms"] = median(memcpyTimes) * 1e3;
    state.counters["vs_memcpy"] = median(effect) / median(memcpyTimes);
}

// The lit kernels' two builds, the baseline one and the AVX2 one, run in turn on the same
// canvas: what the run-time dispatch gains.
void BM_LitBuilds(benchmark::State& state) {
    const EffectCommand& command = kEffectCommands[size_t(state.range(0))];
    const int threads = state.range(1) == 0 ? defaultThreadCount() : int(state.range(1));
    state.SetLabel(std::string(command.transformName) + " threads=" + std::to_string(threads) +
                   (avx2Available() ? "" : " (no AVX2 here)"));
    static const Picture picture = photo();
    Canvas bench(picture);
    bench.runner.setThreadCount(threads);
    std::vector<double> portable, avx2;
    for (auto _ : state) {
        for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Avx2}) {
            forceKernelIsa(isa);
            const auto start = Clock::now();
            bench.runner.run(command);
            (isa == KernelIsa::Portable ? portable : avx2)
                .push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    forceKernelIsa(std::nullopt);
    state.counters["portable_ms"] = median(portable) * 1e3;
    state.counters["avx2_ms"] = median(avx2) * 1e3;
    state.counters["speedup"] = median(portable) / median(avx2);
}

// The picture in 64-row strips, each copied into a strip buffer of its thread's own (as a
// decoder would leave it there) and worked on in place, the strips spread over the threads one
// at a time; against the whole picture through the runner on the same threads, interleaved.
// The strips_vs_whole counter is the strips' median time over the whole run's; copies_ms is
// the strips' copies alone (a decoder's writes, in a pipeline), so that strips_ms - copies_ms
// is the effect's own cost on strips.
void BM_Strips(benchmark::State& state) {
    const EffectCommand& command = kEffectCommands[size_t(state.range(0))];
    const int threads = state.range(1) == 0 ? defaultThreadCount() : int(state.range(1));
    constexpr int kStripRows = 64;
    state.SetLabel(std::string(command.transformName) + " threads=" + std::to_string(threads) +
                   " strips of " + std::to_string(kStripRows) + " rows");
    static const Picture picture = photo();
    Canvas bench(picture);
    bench.runner.setThreadCount(threads);
    const StripEffects effects(picture.size(), bench.selection, {&command});
    const int stripCount = (kHeight + kStripRows - 1) / kStripRows;
    auto throughStrips = [&](bool apply) {
        const auto start = Clock::now();
        parallelTasks(stripCount, threads, [&](int i) {
            thread_local Picture strip;
            const int first = i * kStripRows;
            const int rows = std::min(kStripRows, kHeight - first);
            if (strip.height() != rows) strip = Picture(kWidth, rows, PixelFormat::Rgb32);
            std::memcpy(strip.bits(), picture.constScanLine(first),
                        size_t(picture.bytesPerLine()) * size_t(rows));
            if (apply && !effects.apply(strip, first, 1)) state.SkipWithError("strip refused");
            benchmark::DoNotOptimize(strip.constBits());
        });
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> whole, strips, copies;
    for (auto _ : state) {
        const auto start = Clock::now();
        bench.runner.run(command);
        whole.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        strips.push_back(throughStrips(true));
        copies.push_back(throughStrips(false));
        state.SetIterationTime(strips.back());
    }
    state.counters["whole_ms"] = median(whole) * 1e3;
    state.counters["strips_ms"] = median(strips) * 1e3;
    state.counters["copies_ms"] = median(copies) * 1e3;
    state.counters["strips_vs_whole"] = median(strips) / median(whole);
}

void BM_NaiveScan(benchmark::State& state) {
    // Square root and a call per pixel through pixel()/setPixel(): the cost the fast scan avoids.
    static const Picture picture = photo();
    Picture image = picture.copy();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double d = std::floor(
                    std::sqrt(double(3000 - x) * (3000 - x) + double(2000 - y) * (2000 - y)));
                const Rgb p = image.pixel(x, y);
                if (d > 1000)
                    image.setPixel(x, y, rgbOf(redOf(p) / 3, greenOf(p) / 3, blueOf(p) / 3));
            }
        benchmark::DoNotOptimize(image.constBits());
    }
}

void effectArguments(benchmark::internal::Benchmark* b) {
    for (int radius : {1000, 2000})
        for (int threads : {1, 0})
            for (int i = 0; i < int(kEffectCommands.size()); ++i)
                b->Args({i, threads, radius});
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Effect)
    ->Apply(effectArguments)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseManualTime();
BENCHMARK(BM_FirstEffect)
    ->ArgsProduct({{0, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();
BENCHMARK(BM_LitBuilds)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_Strips)
    ->ArgsProduct({{0, 4, 5, 7}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseManualTime();
BENCHMARK(BM_NaiveScan)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
