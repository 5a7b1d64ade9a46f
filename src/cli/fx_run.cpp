#include "cli/fx_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/fx_stream.h"
#include "codecs/avif_writer.h"
#include "codecs/exif_block.h"
#include "codecs/image_loader.h"
#include "codecs/picture_header.h"
#include "codecs/png_decoder.h"
#include "codecs/tiff_decoder.h"
#include "effects/strip_effects.h"
#include "system/file_read.h"
#include "system/limits.h"
#include "system/native_path.h"
#include "system/picture_memory.h"
#include "system/same_file.h"
#include "system/worker_pool.h"

namespace lumora {

namespace {

bool pathTaken(const QString& path) {
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

FxOutcome writeOutcome(const WriteOutcome& written, FxExisting existing) {
    switch (written.status) {
        case WriteOutcome::Written:
            return {FxOutcome::Written, {}};
        case WriteOutcome::Exists:
            return {existing == FxExisting::Skip ? FxOutcome::Skipped : FxOutcome::Exists, {}};
        case WriteOutcome::Failed:
            break;
    }
    if (written.systemError == ENOMEM) return {FxOutcome::OutOfMemory, outOfMemoryReason()};
    return {written.outOfSpace() ? FxOutcome::OutOfSpace : FxOutcome::WriteFailed, written.error};
}

// The output cannot hold the picture (or its writer cannot be had, for memory, say).
FxOutcome cannotWrite(const QString& reason) {
    return {isOutOfMemory(reason) ? FxOutcome::OutOfMemory : FxOutcome::WriteFailed, reason};
}

// The input could not be read or decoded: its fault, unless memory was what lacked.
FxOutcome inputFailure(const QString& reason) {
    return {isOutOfMemory(reason) ? FxOutcome::OutOfMemory : FxOutcome::BadInput, reason};
}

// A stream, whole, decoded like a file's bytes.
LoadedImage loadStream(const QString& input, AlphaInput alpha) {
    const bool standard = input == kStandardStream;
    const int fd =
        standard ? STDIN_FILENO : ::open(nativePath(input).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused(
            QStringLiteral("unreadable: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    QByteArray bytes;
    for (;;) {
        const qsizetype had = bytes.size();
        if (had >= kMaxStreamBytes) return refused(QStringLiteral("too large: more than 2 GB"));
        bytes.resize(had + (qsizetype(1) << 20));
        const ssize_t n = ::read(fd, bytes.data() + had, size_t(1) << 20);
        if (n < 0 && errno == EINTR) {
            bytes.resize(had);
            continue;
        }
        if (n < 0) {
            return refused(
                QStringLiteral("unreadable: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        bytes.resize(had + n);
        if (n == 0) break;
    }
    return decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), 0, nullptr,
                       PngInput::Accepted, alpha);
}

// The effects' opaque result with the input's transparency put back; null without memory.
Picture withAlpha(Picture picture, const Picture& alpha) {
    if (picture.size() != alpha.size() || !picture.reinterpretAsFormat(PixelFormat::Argb32))
        return Picture();
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<Rgb*>(picture.scanLine(y));
        const uchar* a = alpha.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            row[x] = (row[x] & 0x00FFFFFFu) | quint32(a[x]) << 24;
    }
    return picture;
}

Selection selectionFor(const FxOptions& options, QSize picture) {
    Selection selection;
    if (options.circle) {
        const FxPixelCircle circle = resolveCircle(*options.circle, picture);
        selection.X1 = float(circle.x);
        selection.Y1 = float(circle.y);
        selection.rl = float(circle.radius);
    }
    return selection;
}

}  // namespace

void FxTally::count(const FxOutcome& outcome) {
    switch (outcome.kind) {
        case FxOutcome::Written:
            ++written;
            leftOut += (outcome.leftOut & ~kProfileDropped) ? 1 : 0;
            leftOutKinds |= outcome.leftOut & ~kProfileDropped;
            profileDropped += (outcome.leftOut & kProfileDropped) ? 1 : 0;
            break;
        case FxOutcome::Skipped:
        case FxOutcome::Exists:
            ++exist;
            break;
        case FxOutcome::SameOutput:
            ++sameOutput;
            break;
        case FxOutcome::BadInput:
            ++unreadable;
            break;
        case FxOutcome::NotApplied:
        case FxOutcome::WriteFailed:
        case FxOutcome::OutOfSpace:
            ++failed;
            break;
        case FxOutcome::NotStarted:
            ++notDone;
            break;
        case FxOutcome::OutOfMemory:
            ++outOfMemory;
            break;
    }
}

QString summaryText(const FxTally& tally) {
    QString text = QStringLiteral("%1 written").arg(tally.written);
    if (tally.failed) text += QStringLiteral(", %1 failed").arg(tally.failed);
    if (tally.exist || tally.sameOutput || tally.unreadable) {
        QStringList why;
        if (tally.exist) why << QStringLiteral("%1 exist").arg(tally.exist);
        if (tally.sameOutput) why << QStringLiteral("%1 same output").arg(tally.sameOutput);
        if (tally.unreadable) why << QStringLiteral("%1 unreadable").arg(tally.unreadable);
        text += QStringLiteral(", %1 skipped (%2)")
                    .arg(tally.exist + tally.sameOutput + tally.unreadable)
                    .arg(why.join(QStringLiteral(", ")));
    }
    if (tally.notDone) text += QStringLiteral(", %1 not done").arg(tally.notDone);
    if (tally.outOfMemory)
        text += QStringLiteral(", %1 not done (out of memory)").arg(tally.outOfMemory);
    if (tally.leftOut)
        text += QStringLiteral("; %1 not kept in %2 (no place in their format)")
                    .arg(leftOutNames(tally.leftOutKinds))
                    .arg(tally.leftOut);
    if (tally.profileDropped)
        text += QStringLiteral("; colour profile dropped in %1 (damaged or not RGB)")
                    .arg(tally.profileDropped);
    return text;
}

Picture applyEffects(Picture picture, const FxOptions& options) {
    if (picture.isNull() || !picture.detach()) return Picture();
    const StripEffects effects(picture.size(), selectionFor(options, picture.size()),
                               options.effects);
    // In place, the whole picture as one strip (the result never depends on the thread count).
    const int threads = threadsForPixels(qint64(picture.width()) * picture.height());
    if (!effects.apply(picture, 0, threads)) return Picture();
    return picture;
}

namespace {

// The settings for a picture of this size from metadata, and what the output leaves out of it;
// nullopt with refusal set when a JPEG cannot hold a block (a larger block would be left out
// without a word).
std::optional<OutputSettings> settingsFor(const FxJob& job, const FxOptions& options,
                                          const PictureMetadata& metadata, QSize written,
                                          unsigned* leftOut, FxOutcome* refusal) {
    OutputSettings settings = options.settings;
    settings.format = job.format;
    FxOutputMetadata output = metadataForOutput(metadata, written, job.format, options.metadata);
    const QString refused = jpegMetadataRefusal(output.metadata, job.format);
    if (!refused.isEmpty()) {
        *refusal = {FxOutcome::WriteFailed, refused};
        return std::nullopt;
    }
    settings.metadata = std::move(output.metadata);
    *leftOut = output.leftOut;
    return settings;
}

// Writes what produce makes as the job's output: to standard output, into an unnamed file left
// in deferred to be named with others, or as a new file. A written output says what it left out
// of the input's metadata (the summary counts it).
FxOutcome writeOutput(const FxJob& job, const FxOptions& options, unsigned leftOut,
                      const std::function<bool(FileWriter&)>& produce, UnnamedFile* deferred) {
    const auto written = [leftOut](FxOutcome outcome) {
        if (outcome.kind == FxOutcome::Written) outcome.leftOut = leftOut;
        return outcome;
    };
    if (job.output == kStandardStream) {
        FileWriter out(STDOUT_FILENO);
        if (produce(out) && out.flush()) return written({FxOutcome::Written, {}});
        const int error = out.error() ? out.error() : EIO;
        return {FxOutcome::WriteFailed, QString::fromLocal8Bit(std::strerror(error))};
    }
    const IfExists ifExists =
        options.existing == FxExisting::Overwrite ? IfExists::Replace : IfExists::Refuse;
    if (deferred) {
        PreparedFile prepared = writeUnnamedFile(job.output, produce, ifExists);
        if (prepared.file.fd >= 0) {
            *deferred = prepared.file;
            return written({FxOutcome::Written, {}});
        }
        return written(writeOutcome(prepared.outcome, options.existing));
    }
    return written(writeOutcome(writeNewFile(job.output, produce, NewFileMode::Unnamed, ifExists),
                                options.existing));
}

// A picture a few strips at a time (fx_stream.h): what the whole-picture path would write;
// nullopt when the picture is to go the whole way after all (nothing written then).
std::optional<FxOutcome> streamOne(const FxJob& job, const FxOptions& options, StripSource& source,
                                   UnnamedFile* deferred) {
    const int threads = defaultThreadCount();
    const QSize size = source.size();
    unsigned leftOut = 0;
    FxOutcome refusal;
    const std::optional<OutputSettings> settings =
        settingsFor(job, options, source.metadata, size, &leftOut, &refusal);
    if (!settings) return refusal;
    const StripEffects effects(size, selectionFor(options, size), options.effects);
    StreamResult streamed;
    const FxOutcome outcome = writeOutput(
        job, options, leftOut,
        [&](FileWriter& out) {
            streamed = streamPicture(source, effects, *settings, out, threads);
            return streamed.ok;
        },
        deferred);
    if (streamed.wantsWholeDecode) return std::nullopt;
    if (streamed.sourceFailed) return inputFailure(streamed.error);
    if (streamed.outOfMemory) return FxOutcome{FxOutcome::OutOfMemory, outOfMemoryReason()};
    return outcome;
}

// The bytes a pixel of a picture worked on whole takes at most (pictureWorkingMemory).
constexpr std::int64_t kWholeBytesPerPixel = 10;

// What a picture's work touches besides its pixels and strips, which a tiny one barely does: the
// threads' allocator arenas and the codecs' small state.
constexpr std::int64_t kPictureSlack = std::int64_t(4) << 20;

// What the codecs of a picture worked on whole hold of their own, besides the picture, its file
// and the effects' copy (pictureWorkingMemory), each measured against the peak resident set of
// real runs of noise, the costliest content (tests/cli/test_fx_memory.cpp): libheif's decoded
// planes with dav1d's or libde265's frames, the PNG writer's filtered and deflated bands,
// libwebp's encoder (lossless keeps hash chains and several transformed copies of the picture;
// lossy its tokens, or in its low-memory mode little but its partitions' bytes), libaom's.
// A picture that may be translucent (alpha: its header gives it alpha and the output keeps it)
// costs more: a lossy WebP's alpha plane is coded losslessly, in either mode (about 24 bytes a
// pixel of noise alpha, counted as 28), libaom codes the alpha plane as a picture of its own
// (about 6, counted as 8), and the PNG writer's filtered and deflated bands are a channel wider
// (about 2, counted as 4).
std::int64_t codecMemory(ImageFormat input, OutputFormat output, bool lossless, bool alpha,
                         QSize size, WebpMemory webp) {
    const std::int64_t pixels =
        std::int64_t(std::max(0, size.width())) * std::max(0, size.height());
    std::int64_t perPixel = input == ImageFormat::Heif ? 6 : 0;
    if (output == OutputFormat::Png) perPixel += alpha ? 5 : 1;
    if (output == OutputFormat::Webp) perPixel += lossless ? 32 : webp == WebpMemory::Low ? 2 : 11;
    if (output == OutputFormat::Webp && !lossless && alpha) perPixel += 28;
    if (output == OutputFormat::Avif && alpha) perPixel += 8;
    std::int64_t memory = kPictureSlack + std::min(pixels, std::int64_t(1) << 50) * perPixel;
    if (output == OutputFormat::Avif) memory += avifEncoderMemory(size);
    return memory;
}

// libwebp's low-memory mode, slower, only for a picture whose working memory in the usual mode
// (usual) is more than the room it may have (the budget, or all the process can have) and more
// than it holds in that mode (low): a lossy WebP then fits where it would otherwise wait alone for
// more than the budget, or be refused.
WebpMemory webpMemoryFor(std::int64_t usual, std::int64_t low, std::int64_t room) {
    return usual > room && low < usual ? WebpMemory::Low : WebpMemory::Usual;
}

// The most memory one picture may need: all the process can have (the budget admits a larger
// picture than itself alone, but none can have more than there is).
std::int64_t memoryCeiling() {
    static const std::int64_t usable = usableMemory();
    return usable > 0 ? usable : std::numeric_limits<std::int64_t>::max();
}

FxOutcome overCeiling(QSize size, std::int64_t memory) {
    constexpr std::int64_t mb = 1 << 20;
    return {FxOutcome::NotApplied,
            QStringLiteral("too large: %1 x %2 pixels need %3 MB of working memory, more than "
                           "the %4 MB this process can have")
                .arg(size.width())
                .arg(size.height())
                .arg((memory + mb - 1) / mb)
                .arg(memoryCeiling() / mb)};
}

// What streaming a picture holds, from its header, before its file is read: the strips, a
// megabyte a thread (its stack, its allocator arena and a codec's state: a restart-marked JPEG has
// a decoder on each; at half a megabyte a 3 MP one peaked within 1 MB of it), for a TIFF the band
// and the stored strip its source holds at most, for a PNG its window and its decoder's rows, for a
// BMP the stored rows each strip is read into first (a group's worth at once: at most a megabyte a
// strip, sixteen strips, a thread each), and for a JPEG its file's bytes, the decoder's own, and a
// progressive frame's coefficients (64 of 2 bytes a block, three blocks a 64 pixels at most) or a
// baseline scan's copy cut into rows for the strips (at most the file's bytes again). The one model
// of a streamed picture's memory.
std::int64_t streamedWorkingMemory(const PictureHeader& header, std::int64_t fileBytes,
                                   OutputFormat format, int threads) {
    threads = std::clamp(threads, 1, 1 << 16);
    std::int64_t memory =
        streamingMemory(header.size, format, threads) + (std::int64_t(threads) << 20);
    if (header.format == ImageFormat::Tiff) return memory + kTiffStripSourceBytes;
    if (header.format == ImageFormat::Png)
        return memory + kPngStripSourceBytes + 16 * std::int64_t(header.size.width());
    if (header.format == ImageFormat::Bmp)
        return memory + std::min(fileBytes, std::int64_t(std::min(threads, 16)) << 20);
    if (header.format != ImageFormat::Jpeg) return memory;
    const std::int64_t pixels = std::int64_t(header.size.width()) * header.size.height();
    const std::int64_t decoding = header.progressiveJpeg ? 6 * pixels : fileBytes;
    return memory + fileBytes + (std::int64_t(2) << 20) + decoding;
}

// The picture a few strips at a time where its input and output allow; nullopt when it is to be
// worked on whole (nothing written then, nothing held).
std::optional<FxOutcome> tryStreaming(const FxJob& job, const FxOptions& options,
                                      const PictureHeader& header, OpenedFile& file,
                                      UnnamedFile* deferred, MemoryBudget* budget) {
    if (job.input == kStandardStream || job.output == kStandardStream) return std::nullopt;
    if (!stripShape(job.format, header.size.width())) return std::nullopt;
    // Only a JPEG, a BMP, a PNG or a TIFF can be a strip source: others are not opened twice.
    if (header.format != ImageFormat::Jpeg && header.format != ImageFormat::Bmp &&
        header.format != ImageFormat::Png && header.format != ImageFormat::Tiff)
        return std::nullopt;
    const std::int64_t memory =
        streamedWorkingMemory(header, file.size(), job.format, defaultThreadCount());
    if (memory > memoryCeiling()) return overCeiling(header.size, memory);
    // The memory is held before the file is read; a lane that must wait for it lets go of the
    // strips it kept from its last picture first.
    const BudgetHold held(budget, memory, [] { releaseStreamingMemory(); });
    // Strips need no memory for the whole picture: only the format's own limits hold.
    const DecodeLimit anySize(std::numeric_limits<qint64>::max(), "a strip source");
    std::unique_ptr<StripSource> source = openStripSource(file, header.format);
    if (!source || !streamsTo(*source, job.format)) return std::nullopt;
    return streamOne(job, options, *source, deferred);
}

}  // namespace

std::int64_t pictureWorkingMemory(QSize size, std::int64_t fileBytes, bool alpha) {
    // A header may state any size up to 2^31 - 1 a side: the sum is held below 2^62.
    constexpr std::int64_t kMost = std::int64_t(1) << 62;
    const std::int64_t pixels =
        std::int64_t(std::max(0, size.width())) * std::max(0, size.height());
    const std::int64_t bytes = std::min(kMost / 16, pixels) * (alpha ? 10 : 9);
    return std::min(kMost, std::clamp<std::int64_t>(fileBytes, 0, kMost) + bytes);
}

FxOutcome processPicture(const FxJob& job, const FxOptions& options, UnnamedFile* deferred,
                         MemoryBudget* budget) {
    try {
        if (!job.refusal.isEmpty()) return {FxOutcome::BadInput, job.refusal};
        if (!job.sameOutputAs.isEmpty()) return {FxOutcome::SameOutput, job.sameOutputAs};
        const bool toStream = job.output == kStandardStream;
        if (!toStream && options.existing != FxExisting::Overwrite && pathTaken(job.output))
            return {options.existing == FxExisting::Skip ? FxOutcome::Skipped : FxOutcome::Exists,
                    {}};
        // An output that cannot be written at all here is refused before its input is read.
        if (job.format == OutputFormat::Avif)
            if (const QString unavailable = avifUnavailable(); !unavailable.isEmpty())
                return cannotWrite(unavailable);
        // The input is opened once, for its header and its decode, unless it is a stream: a
        // FIFO (a named one, a shell's <(...), /dev/stdin on a pipe) is read as standard input
        // is (the loader refuses one without opening it, since its open waits for a writer).
        std::optional<OpenedFile> file;
        if (job.input != kStandardStream) file.emplace(OpenedFile::open(job.input));
        const bool fromStream = !file || file->isFifo();
        // Outputs that can hold transparency keep the input's; the effects change colour only.
        const AlphaInput alphaInput =
            holdsAlpha(job.format) ? AlphaInput::Kept : AlphaInput::OnWhite;
        // A picture the output cannot hold is refused from its header, before it is decoded.
        std::int64_t workingMemory = 0;
        WebpMemory webpMemory = WebpMemory::Usual;
        if (!fromStream)
            if (const std::optional<PictureHeader> header = pictureHeader(*file)) {
                const QString tooBig = cannotHold(job.format, header->size);
                if (!tooBig.isEmpty()) return cannotWrite(tooBig);
                const std::int64_t fileBytes = file->size();
                if (std::optional<FxOutcome> streamed =
                        tryStreaming(job, options, *header, *file, deferred, budget))
                    return *streamed;
                const bool keptAlpha = alphaInput == AlphaInput::Kept;
                const std::int64_t picture =
                    pictureWorkingMemory(header->size, fileBytes, keptAlpha);
                const auto codec = [&](WebpMemory webp) {
                    return codecMemory(header->format, job.format, options.settings.lossless,
                                       keptAlpha && header->mayHaveAlpha, header->size, webp);
                };
                workingMemory = picture + codec(WebpMemory::Usual);
                webpMemory = webpMemoryFor(
                    workingMemory, picture + codec(WebpMemory::Low),
                    std::min(memoryCeiling(), budget ? budget->limit() : memoryCeiling()));
                if (webpMemory == WebpMemory::Low) workingMemory = picture + codec(WebpMemory::Low);
                if (workingMemory > memoryCeiling())
                    return overCeiling(header->size, workingMemory);
            }
        // A picture whose header did not say its size is held to the memory by its decoder.
        const DecodeLimit limit(memoryCeiling() / kWholeBytesPerPixel, "this process's memory");
        // A file whose header gives no size is damaged or tiny: its refusal costs little.
        releaseStreamingMemory();  // the budget counts only what this picture holds
        BudgetHold held(budget, workingMemory);
        // A file a strip source took (one it could not stream after all) is opened again.
        if (!fromStream && file->ok() && file->fd() < 0) file.emplace(OpenedFile::open(job.input));
        LoadedImage loaded =
            fromStream ? loadStream(job.input, alphaInput) : loadImageOrPng(*file, alphaInput);
        if (!loaded.ok()) return inputFailure(loaded.error);
        const QString tooBig = cannotHold(job.format, loaded.image.size());
        if (!tooBig.isEmpty()) return cannotWrite(tooBig);
        const PictureMetadata metadata = loaded.metadata();
        const Picture alpha = std::move(loaded.alpha);
        Picture result = applyEffects(std::move(loaded.image), options);
        if (!result.isNull() && !alpha.isNull()) result = withAlpha(std::move(result), alpha);
        if (result.isNull())
            return {FxOutcome::OutOfMemory,
                    QStringLiteral("out of memory: the effects could not be applied")};
        unsigned leftOut = 0;
        FxOutcome refusal;
        std::optional<OutputSettings> settings =
            settingsFor(job, options, metadata, result.size(), &leftOut, &refusal);
        if (!settings) return refusal;
        settings->webpMemory = webpMemory;
        return writeOutput(
            job, options, leftOut,
            [&](FileWriter& out) { return writePicture(std::move(result), *settings, out); },
            deferred);
    } catch (const std::bad_alloc&) {
        return {FxOutcome::OutOfMemory, outOfMemoryReason()};
    }
}

FxDescriptorPlan planDescriptors(int lanes, std::int64_t limit, int open) {
    lanes = std::max(1, lanes);
    if (limit <= 0) return {lanes, kSyncGroup};
    const std::int64_t room = limit - std::max(0, open) - kSpareDescriptors;
    FxDescriptorPlan plan;
    plan.lanes = int(std::clamp<std::int64_t>((room - 1) / kLaneDescriptors, 1, lanes));
    plan.syncGroup = int(std::clamp<std::int64_t>(
        room - std::int64_t(plan.lanes) * kLaneDescriptors, 1, kSyncGroup));
    return plan;
}

namespace {

int openDescriptors() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(fds))
        count += entry->d_name[0] != '.';
    ::closedir(fds);
    return std::max(0, count - 1);  // less the directory's own
}

FxDescriptorPlan descriptorsForThisProcess(int lanes) {
    rlimit limit{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    return planDescriptors(lanes, known ? std::int64_t(limit.rlim_cur) : 0, openDescriptors());
}

}  // namespace

// A lane a thread: while one picture's decode runs on one thread, the others' work fills the
// rest; the budget keeps their memory within bounds.
int batchLanes(int count) {
    return std::max(1, std::min(count, defaultThreadCount()));
}

namespace {

// Where a job of a batch is.
enum class JobState : unsigned char {
    Pending,  // not yet done: waiting for a lane, worked on, or named with its group now
    Unnamed,  // written into an unnamed file in the group, which is yet to be named
    Done,     // its outcome is final: it may be reported
};

// Whether jobs still start: a full disk stops the run (the jobs not started are NotStarted).
enum class RunState : unsigned char { Going, Stopped };

using Report = std::function<void(int, const FxOutcome&)>;

// One runBatch: its lanes take the jobs in order, each works on one at a time, and the written
// outputs are named in groups; the calling thread reports the jobs in order as they are done.
class BatchRun {
  public:
    BatchRun(const std::vector<FxJob>& jobs, const FxOptions& options, MemoryBudget* budget);
    void run(const Report& report);

  private:
    void runLanes();
    void lane();
    std::optional<int> joinAsLane();
    void watchForLargePictures(std::unique_lock<std::mutex>& lock);
    std::optional<int> takeJob(int lane);
    std::optional<FxOutcome> outputTakenInThisRun(int index);
    void idle(int lane);
    void settle(int lane, int index, const FxOutcome& outcome, UnnamedFile& deferred);
    void finish(int index, const FxOutcome& outcome);
    void joinGroup(int index, const FxOutcome& outcome, UnnamedFile& deferred,
                   std::unique_lock<std::mutex>& lock);
    bool groupIsDue(std::chrono::steady_clock::time_point now) const;
    void nameGroup(std::unique_lock<std::mutex>& lock);
    void lackedMemory(int lane, int index, UnnamedFile& deferred);
    FxOutcome waitUntilDone(int index);
    int reportWhileRunning(const Report& report);

    const std::vector<FxJob>& jobs_;
    const FxOptions& options_;
    const int count_;
    std::optional<MemoryBudget> ownBudget_;
    MemoryBudget* budget_;
    const FxDescriptorPlan descriptors_;

    std::mutex mutex_;  // guards all below
    std::condition_variable changed_;
    std::vector<FxOutcome> outcomes_;
    std::vector<JobState> states_;
    int next_ = 0;
    RunState state_ = RunState::Going;
    int lanesWorking_ = 0;
    // The lanes past the first kSmallPictureLanes wait until a picture shows them worth it.
    int lanesJoined_ = 0;
    bool allLanes_ = false;
    std::condition_variable lanesWanted_;
    // Each first lane's CPU clock, what it read when the lane took its job (-1: no job), and
    // whether the lane has done a job (its first has the codecs' and the allocator's first use).
    struct FirstLane {
        clockid_t clock{};
        std::int64_t tookAt = -1;
        bool warm = false;
    };
    std::array<FirstLane, kSmallPictureLanes> firstLanes_{};
    // Written outputs waiting to be named together; their jobs are done once named.
    std::vector<UnnamedFile> group_;
    std::vector<int> groupJobs_;
    std::chrono::steady_clock::time_point groupStarted_;
    std::int64_t groupBytes_ = 0;
    bool namedAny_ = false;
    int twinWaiters_ = 0;  // lanes waiting for a job's outcome (outputTakenInThisRun)
};

BatchRun::BatchRun(const std::vector<FxJob>& jobs, const FxOptions& options, MemoryBudget* budget)
    : jobs_(jobs),
      options_(options),
      count_(int(jobs.size())),
      budget_(budget),
      descriptors_(descriptorsForThisProcess(batchLanes(count_))),
      outcomes_(size_t(count_)),
      states_(size_t(count_), JobState::Pending) {
    if (!budget_) {
        budget_ = &ownBudget_.emplace(options.memoryBudget > 0 ? options.memoryBudget
                                                               : defaultMemoryBudget());
        // What other processes hold counts too (several batches at once, xargs -P).
        budget_->setFreeMemoryProbe(memoryFreeNow);
    }
}

// The lanes are the pool's threads and one of ours that starts them; the pool's threads not in
// a lane (all of them, once the last pictures are in flight) help the lanes.
void BatchRun::run(const Report& report) {
    std::optional<std::thread> lanesThread;
    try {
        lanesThread.emplace([this] { runLanes(); });
    } catch (const std::system_error&) {
        // No thread for them: the calling thread does them all.
        lane();
        for (int i = 0; i < count_; ++i)
            report(i, outcomes_[size_t(i)]);
        return;
    }
    int reportsMade = reportWhileRunning(report);
    lanesThread->join();
    for (; reportsMade < count_; ++reportsMade)
        report(reportsMade, outcomes_[size_t(reportsMade)]);
}

void BatchRun::runLanes() {
    try {
        WorkerPool::shared().run(descriptors_.lanes - 1, [this] { lane(); });
    } catch (const std::bad_alloc&) {
        lane();  // no memory to hand the lanes out: this thread does what is left
    }
}

// A lane: the next job, worked on and settled, until none is left.
void BatchRun::lane() {
    const std::optional<int> lane = joinAsLane();
    if (!lane) return;
    for (;;) {
        std::optional<int> index;
        UnnamedFile deferred;
        try {
            index = takeJob(*lane);
            if (!index) {
                releaseStreamingMemory();
                return;
            }
            const std::optional<FxOutcome> taken = outputTakenInThisRun(*index);
            const FxOutcome outcome =
                taken ? *taken
                      : processPicture(jobs_[size_t(*index)], options_, &deferred, budget_);
            settle(*lane, *index, outcome, deferred);
        } catch (const std::bad_alloc&) {
            if (index) lackedMemory(*lane, *index, deferred);
        }
    }
}

std::int64_t cpuNanoseconds(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return 0;
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The first kSmallPictureLanes lanes work at once; the others wait until one of these has spent
// kLaneWorthy of its CPU time on one picture (kFirstLaneWorthy on its first), or until no job is
// left, when they leave unjoined. The lane's number; nullopt for one that left.
std::optional<int> BatchRun::joinAsLane() {
    std::unique_lock lock(mutex_);
    const int lane = lanesJoined_++;
    if (lane < kSmallPictureLanes) {
        // A lane whose CPU time cannot be read cannot show its pictures small.
        if (::pthread_getcpuclockid(::pthread_self(), &firstLanes_[size_t(lane)].clock) != 0)
            allLanes_ = true;
        lanesWanted_.notify_all();
    } else {
        if (lane == kSmallPictureLanes)
            watchForLargePictures(lock);
        else
            lanesWanted_.wait(lock, [this] { return allLanes_ || next_ >= count_; });
        if (!allLanes_) return std::nullopt;
    }
    ++lanesWorking_;
    return lane;
}

// The first waiting lane looks each kLaneWatch at the first lanes' work, and sets every lane to
// work once a picture has taken one of them kLaneWorthy.
void BatchRun::watchForLargePictures(std::unique_lock<std::mutex>& lock) {
    while (!allLanes_ && next_ < count_) {
        lanesWanted_.wait_for(lock, kLaneWatch);
        for (const FirstLane& first : firstLanes_) {
            const auto worthy = first.warm ? kLaneWorthy : kFirstLaneWorthy;
            if (first.tookAt >= 0 && cpuNanoseconds(first.clock) - first.tookAt >=
                                         std::chrono::nanoseconds(worthy).count())
                allLanes_ = true;
        }
    }
    lanesWanted_.notify_all();
}

// The next job to work on, those after a full disk marked done unstarted on the way; nullopt
// when none is left, the last lane to find so naming what the group holds (and the lanes still
// waiting to join leave).
std::optional<int> BatchRun::takeJob(int lane) {
    std::unique_lock lock(mutex_);
    for (; next_ < count_; ++next_) {
        if (state_ == RunState::Going) {
            if (lane < kSmallPictureLanes)
                firstLanes_[size_t(lane)].tookAt = cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
            return next_++;
        }
        states_[size_t(next_)] = JobState::Done;  // NotStarted
        changed_.notify_all();
    }
    lanesWanted_.notify_all();
    if (--lanesWorking_ == 0) nameGroup(lock);
    return std::nullopt;
}

// A job whose output differs from an earlier one's in case alone (FxJob::caseTwin) waits until
// that one is done (naming its group, which would otherwise wait for this lane); the same output
// when the file system takes its name for an output written in this run.
std::optional<FxOutcome> BatchRun::outputTakenInThisRun(int index) {
    const FxJob& job = jobs_[size_t(index)];
    if (job.caseTwin < 0) return std::nullopt;
    std::vector<int> written;  // the twins that wrote their output, nearest first
    {
        std::unique_lock lock(mutex_);
        ++twinWaiters_;
        while (states_[size_t(job.caseTwin)] != JobState::Done) {
            if (states_[size_t(job.caseTwin)] == JobState::Unnamed)
                nameGroup(lock);
            else
                changed_.wait(lock);
        }
        --twinWaiters_;
        for (int twin = job.caseTwin; twin >= 0; twin = jobs_[size_t(twin)].caseTwin)
            if (outcomes_[size_t(twin)].kind == FxOutcome::Written) written.push_back(twin);
    }
    for (const int twin : written)
        if (namesOneFile(jobs_[size_t(twin)].output, job.output))
            return FxOutcome{FxOutcome::SameOutput, jobs_[size_t(twin)].input};
    return std::nullopt;
}

// With the lock held: the lane works on no picture now (naming a group, say, is not a picture's
// work).
void BatchRun::idle(int lane) {
    if (lane >= kSmallPictureLanes) return;
    FirstLane& first = firstLanes_[size_t(lane)];
    first.warm = first.warm || first.tookAt >= 0;
    first.tookAt = -1;
}

// A job worked on: done, or its unnamed output into the group.
void BatchRun::settle(int lane, int index, const FxOutcome& outcome, UnnamedFile& deferred) {
    std::unique_lock lock(mutex_);
    idle(lane);
    if (deferred.fd >= 0) {
        joinGroup(index, outcome, deferred, lock);
        return;
    }
    finish(index, outcome);
    changed_.notify_all();
}

// With the lock held; the caller notifies.
void BatchRun::finish(int index, const FxOutcome& outcome) {
    if (outcome.kind == FxOutcome::OutOfSpace) state_ = RunState::Stopped;
    outcomes_[size_t(index)] = outcome;
    states_[size_t(index)] = JobState::Done;
}

void BatchRun::joinGroup(int index, const FxOutcome& outcome, UnnamedFile& deferred,
                         std::unique_lock<std::mutex>& lock) {
    // Room first, so that the group and its jobs never differ.
    group_.reserve(group_.size() + 1);
    groupJobs_.reserve(groupJobs_.size() + 1);
    outcomes_[size_t(index)] = outcome;  // written so far; named with its group
    states_[size_t(index)] = JobState::Unnamed;
    const auto now = std::chrono::steady_clock::now();
    if (group_.empty()) groupStarted_ = now;
    struct stat written {};
    if (::fstat(deferred.fd, &written) == 0) groupBytes_ += written.st_size;
    group_.push_back(std::exchange(deferred, {}));
    groupJobs_.push_back(index);
    if (groupIsDue(now))
        nameGroup(lock);
    else if (twinWaiters_ > 0)
        changed_.notify_all();  // a lane may wait for this job: it names the group
}

// A group is named once it holds what the descriptors allow, or has waited kSyncGroupWait, or
// its outputs come to a quarter of the budget (they are in the page cache until named and
// synced: not more than the pictures). The first output is named at once: the run shows its
// start.
bool BatchRun::groupIsDue(std::chrono::steady_clock::time_point now) const {
    return int(group_.size()) >= descriptors_.syncGroup || groupBytes_ >= budget_->limit() / 4 ||
           now - groupStarted_ >= kSyncGroupWait || !namedAny_;
}

// Names the group; called with the lock held, it lets the lock go for the syncs, so that the
// other lanes go on working meanwhile.
void BatchRun::nameGroup(std::unique_lock<std::mutex>& lock) {
    namedAny_ = namedAny_ || !group_.empty();
    std::vector<UnnamedFile> naming = std::move(group_);
    std::vector<int> namingJobs = std::move(groupJobs_);
    for (const int job : namingJobs)
        states_[size_t(job)] = JobState::Pending;  // out of the group, named below
    group_.clear();
    groupJobs_.clear();
    groupBytes_ = 0;
    lock.unlock();
    std::vector<WriteOutcome> named;
    try {
        named = nameUnnamedFiles(naming);
    } catch (const std::bad_alloc&) {
        // Those not yet named are not: their unnamed files go with their descriptors.
        for (UnnamedFile& file : naming)
            if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
    }
    lock.lock();
    for (size_t i = 0; i < namingJobs.size(); ++i) {
        const int job = namingJobs[i];
        // Named, the picture keeps what its writing found (EXIF left out, say).
        FxOutcome outcome = i < named.size()
                                ? writeOutcome(named[i], options_.existing)
                                : FxOutcome{FxOutcome::OutOfMemory, outOfMemoryReason()};
        if (outcome.kind == FxOutcome::Written) outcome.leftOut = outcomes_[size_t(job)].leftOut;
        finish(job, outcome);
    }
    changed_.notify_all();
}

// A job that could not be taken further for want of memory (outside processPicture, which says
// so itself): its unnamed file, if any, goes.
void BatchRun::lackedMemory(int lane, int index, UnnamedFile& deferred) {
    if (deferred.fd >= 0) ::close(std::exchange(deferred.fd, -1));
    std::lock_guard lock(mutex_);
    idle(lane);
    outcomes_[size_t(index)] = {FxOutcome::OutOfMemory, outOfMemoryReason()};
    states_[size_t(index)] = JobState::Done;
    changed_.notify_all();
}

FxOutcome BatchRun::waitUntilDone(int index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return states_[size_t(index)] == JobState::Done; });
    return outcomes_[size_t(index)];
}

// Reports the jobs in order as they are done; returns how many were reported before the first
// report that failed (no memory for its line): that one and those after it are made again once
// the lanes are done and their memory is free. Never throws: leaving while a lane runs would end
// the process.
int BatchRun::reportWhileRunning(const Report& report) {
    int reportsMade = 0;
    for (int reported = 0; reported < count_; ++reported) {
        const FxOutcome outcome = waitUntilDone(reported);
        if (reportsMade < reported) continue;
        try {
            report(reported, outcome);
            reportsMade = reported + 1;
        } catch (const std::bad_alloc&) {
        }
    }
    return reportsMade;
}

}  // namespace

void runBatch(const std::vector<FxJob>& jobs, const FxOptions& options, const Report& report,
              MemoryBudget* budget) {
    BatchRun(jobs, options, budget).run(report);
}

}  // namespace lumora
