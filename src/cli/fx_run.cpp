#include "cli/fx_run.h"

#include <sys/stat.h>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "codecs/image_loader.h"
#include "codecs/picture_header.h"
#include "effects/effect_runner.h"
#include "model/design_sizes.h"
#include "system/worker_pool.h"

namespace lumora {

namespace {

bool pathTaken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

FxOutcome writeOutcome(const WriteOutcome& written) {
    switch (written.status) {
        case WriteOutcome::Written:
            return {FxOutcome::Written, {}};
        case WriteOutcome::Exists:
            return {FxOutcome::Exists, {}};
        case WriteOutcome::Failed:
            break;
    }
    return {written.outOfSpace() ? FxOutcome::OutOfSpace : FxOutcome::WriteFailed, written.error};
}

}  // namespace

QImage applyEffects(QImage picture, const FxOptions& options) {
    PictureBox canvas(picture.size(), 0xFFFFFFFF);
    PictureBox scratch(kScratchBoxPixels, 0xFFFFFFFF);  // the commit sizes it to each picture
    Selection selection;
    if (options.circle) {
        const FxPixelCircle circle = resolveCircle(*options.circle, picture.size());
        selection.X1 = float(circle.x);
        selection.Y1 = float(circle.y);
        selection.rl = float(circle.radius);
    }
    canvas.setPicture(picture);
    picture = QImage();  // the canvas holds it now
    ScanCursor cursor;
    ProcessRandom random;
    RunFeedback silent;
    EffectRunner runner(canvas, scratch, selection, cursor, random, silent);
    for (const EffectCommand* command : options.effects)
        runner.run(*command);
    return canvas.drawnImage();
}

FxOutcome processPicture(const FxJob& job, const FxOptions& options) {
    try {
        if (pathTaken(job.output)) return {FxOutcome::Exists, {}};
        // A picture the output cannot hold is refused from its header, before it is decoded.
        if (const std::optional<QSize> size = pictureSizeFromHeader(job.input)) {
            const QString tooBig = cannotHold(options.settings.format, *size);
            if (!tooBig.isEmpty()) return {FxOutcome::WriteFailed, tooBig};
        }
        LoadedImage loaded = loadImageOrPng(job.input);
        if (!loaded.ok()) return {FxOutcome::BadInput, loaded.error};
        const QString tooBig = cannotHold(options.settings.format, loaded.image.size());
        if (!tooBig.isEmpty()) return {FxOutcome::WriteFailed, tooBig};
        OutputSettings settings = options.settings;
        settings.iccProfile = loaded.iccProfile;
        const QImage result = applyEffects(std::move(loaded.image), options);
        if (result.isNull()) return {FxOutcome::WriteFailed, QStringLiteral("out of memory")};
        return writeOutcome(saveNewPicture(result, job.output, settings));
    } catch (const std::bad_alloc&) {
        return {FxOutcome::WriteFailed, QStringLiteral("out of memory")};
    }
}

void runBatch(const std::vector<FxJob>& jobs, const FxOptions& options,
              const std::function<void(int, const FxOutcome&)>& report) {
    const int count = int(jobs.size());
    // The job before each with the same output, which must end first.
    std::vector<int> sameOutputBefore(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i)
        for (int j = i - 1; j >= 0; --j)
            if (jobs[size_t(j)].output == jobs[size_t(i)].output) {
                sameOutputBefore[size_t(i)] = j;
                break;
            }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FxOutcome> outcomes(static_cast<size_t>(count));
    std::vector<bool> done(static_cast<size_t>(count), false);
    int next = 0;
    bool stopped = false;

    const auto work = [&] {
        for (;;) {
            int index;
            {
                std::unique_lock lock(mutex);
                if (next >= count) return;
                index = next++;
                if (stopped) {
                    done[size_t(index)] = true;  // NotStarted
                    changed.notify_all();
                    continue;
                }
                const int before = sameOutputBefore[size_t(index)];
                if (before >= 0) changed.wait(lock, [&] { return bool(done[size_t(before)]); });
            }
            const FxOutcome outcome = processPicture(jobs[size_t(index)], options);
            std::lock_guard lock(mutex);
            if (outcome.kind == FxOutcome::OutOfSpace) stopped = true;
            outcomes[size_t(index)] = outcome;
            done[size_t(index)] = true;
            changed.notify_all();
        }
    };

    const int lanes = std::clamp(std::min(count, defaultThreadCount()), 1, kMaxPicturesInFlight);
    std::vector<std::thread> threads;
    for (int i = 0; i < lanes; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer lanes; with none, the calling thread does them all
        }
    }
    // The calling thread reports in order while the lanes work.
    if (threads.empty()) {
        work();
        for (int i = 0; i < count; ++i)
            report(i, outcomes[size_t(i)]);
        return;
    }
    for (int reported = 0; reported < count; ++reported) {
        FxOutcome outcome;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return bool(done[size_t(reported)]); });
            outcome = outcomes[size_t(reported)];
        }
        report(reported, outcome);
    }
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace lumora
