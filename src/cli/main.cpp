// lumora-fx: the effect engine without a window.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/fx_inputs.h"
#include "cli/fx_options.h"
#include "cli/fx_run.h"
#include "cli/fx_stream.h"
#include "cli/progress_line.h"
#include "codecs/heif_library.h"
#include "system/memory_budget.h"
#include "system/native_path.h"
#include "system/worker_pool.h"

using namespace lumora;

namespace {

// Messages go to standard error because standard output may be carrying the picture itself (OUTPUT
// "-").
void say(const QString& line) {
    std::fprintf(stderr, "lumora-fx: %s\n", qUtf8Printable(line));
}

QString shown(const QString& name) {
    return name == kStandardStream ? QStringLiteral("standard input") : escapedName(name);
}

QString shownOutput(const QString& name) {
    return name == kStandardStream ? QStringLiteral("standard output") : escapedName(name);
}

int usageError(const QString& error) {
    say(error);
    std::fputs("Try 'lumora-fx --help' for more.\n", stderr);
    return 2;
}

// The help or the version on standard output; 1 when it could not be written (a full disk, a
// closed pipe), with a line that says so.
int printed(const QString& text) {
    if (std::fputs(qUtf8Printable(text), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    say(QStringLiteral("cannot write to standard output: ") +
        QString::fromLocal8Bit(std::strerror(errno)));
    return 1;
}

// What a written picture lacks of its input's metadata, on a line for each reason.
void sayWhatWasLeftOut(const FxJob& job, const FxOutcome& outcome) {
    const QString names = leftOutNames(outcome.leftOut);
    if (!names.isEmpty())
        say(shown(job.input) + QStringLiteral(": written without its %1 (%2 has no place for it)")
                                   .arg(names, formatName(job.format)));
    if (outcome.leftOut & kProfileDropped)
        say(shown(job.input) +
            QStringLiteral(": written without its colour profile (damaged or not RGB)"));
}

// libheif and its codecs are opened before the first picture where a job has an AVIF output,
// while the memory is there: a lack of memory in the middle of their loading cannot be answered
// (the dynamic loader ends the process, a codec's static constructor throws through it), so for
// these jobs they are not left to the first picture. HEIC and AVIF inputs are decoded by a
// child process (codecs/heif_child.h), which loads them itself.
void openHeifFirst(const std::vector<FxJob>& jobs) {
    const auto avif = [](const FxJob& job) { return job.format == OutputFormat::Avif; };
    if (std::any_of(jobs.begin(), jobs.end(), avif)) heifLibrary(nullptr);
}

// The one-input form names the file each failure is about.
int runOne(const FxOptions& options) {
    const FxJob job{options.inputs.front(), options.output, options.settings.format, {}};
    openHeifFirst({job});
    const FxOutcome outcome = processPicture(job, options);
    switch (outcome.kind) {
        case FxOutcome::Written:
            if (!options.quiet) sayWhatWasLeftOut(job, outcome);
            return 0;
        case FxOutcome::Skipped:
            return 0;
        case FxOutcome::BadInput:
        case FxOutcome::NotApplied:
        case FxOutcome::OutOfMemory:
            say(shown(job.input) + QStringLiteral(": ") + outcome.reason);
            return 1;
        case FxOutcome::Exists:
            say(shownOutput(job.output) + QStringLiteral(": output exists"));
            return 1;
        case FxOutcome::WriteFailed:
        case FxOutcome::OutOfSpace:
        case FxOutcome::NotStarted:
        case FxOutcome::SameOutput:  // only in a batch
            break;
    }
    say(shownOutput(job.output) + QStringLiteral(": cannot write: ") + outcome.reason);
    return 1;
}

// The many-input form names the input on each line, and the output where that is the matter.
QString batchLine(const FxJob& job, const FxOutcome& outcome) {
    const QString input = shown(job.input), output = shownOutput(job.output);
    switch (outcome.kind) {
        case FxOutcome::BadInput:
        case FxOutcome::NotApplied:
        case FxOutcome::OutOfMemory:
            return input + QStringLiteral(": ") + outcome.reason;
        case FxOutcome::Exists:
            return input + QStringLiteral(": output exists: ") + output;
        case FxOutcome::SameOutput:
            return input + QStringLiteral(": same output as %1, not written: %2")
                               .arg(shown(outcome.reason), output);
        case FxOutcome::WriteFailed:
            return input + QStringLiteral(": cannot write %1: %2").arg(output, outcome.reason);
        case FxOutcome::OutOfSpace:
            return input +
                   QStringLiteral(": cannot write %1: %2; stopping").arg(output, outcome.reason);
        case FxOutcome::NotStarted:
            return input + QStringLiteral(": not done: the disk is full");
        case FxOutcome::Written:
        case FxOutcome::Skipped:
            break;
    }
    return {};
}

QString shownFileName(const QString& path) {
    return escapedName(fileNameOf(path));
}

int runMany(const FxOptions& options) {
    QStringList inputs = options.inputs;
    if (!options.filesFrom.isEmpty()) {
        const FxNameList list = readNameList(options.filesFrom, options.nullSeparated);
        if (!list.error.isEmpty()) return usageError(QStringLiteral("--files-from ") + list.error);
        inputs += list.names;
    }
    const FxPlan plan = planJobs(options, inputs);
    for (const QString& directory : plan.directories) {
        const QByteArray path = nativePath(options.outputDir + QLatin1Char('/') + directory);
        if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
            say(escapedName(options.outputDir + QLatin1Char('/') + directory) +
                QStringLiteral(": cannot make the directory: ") +
                QString::fromLocal8Bit(std::strerror(errno)));
    }
    const std::vector<FxJob>& jobs = plan.jobs;
    openHeifFirst(jobs);
    const int total = int(jobs.size());
    FxTally tally;
    ProgressLine progress(stderr, total > 1 && !options.quiet && ::isatty(STDERR_FILENO), total,
                          batchLanes(total));
    if (total > 0) progress.show(0, shownFileName(jobs.front().input));
    // Counted last: a report that could not get the memory for its line is made again.
    runBatch(jobs, options, [&](int index, const FxOutcome& outcome) {
        // A damaged profile is the input's fault: named as it happens, not only counted.
        if (outcome.kind == FxOutcome::Written && (outcome.leftOut & kProfileDropped))
            progress.printAbove(
                QStringLiteral("lumora-fx: ") + shown(jobs[size_t(index)].input) +
                QStringLiteral(": its colour profile dropped (damaged or not RGB)"));
        if (outcome.kind != FxOutcome::Written && outcome.kind != FxOutcome::Skipped)
            progress.printAbove(QStringLiteral("lumora-fx: ") +
                                batchLine(jobs[size_t(index)], outcome));
        const int done = index + 1;
        progress.show(done, done < total ? shownFileName(jobs[size_t(done)].input) : QString());
        tally.count(outcome);
    });
    progress.finish();
    if (!options.quiet) {
        try {
            say(summaryText(tally));
        } catch (const std::bad_alloc&) {
            std::fputs("lumora-fx: out of memory for the summary\n", stderr);
        }
    }
    return tally.written + (options.existing == FxExisting::Skip ? tally.exist : 0) == total ? 0
                                                                                             : 1;
}

// Sets error on every path: 0 for a directory, ENOTDIR for anything else that exists, else stat's
// errno. stat follows symbolic links, so a link to a directory passes.
bool isDirectory(const QString& path, int* error) {
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0) {
        *error = errno;
        return false;
    }
    *error = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return *error == 0;
}

int runWithOptions(const FxOptions& options) {
    if (options.outputDir.isEmpty()) {
        const int code = runOne(options);
        releaseStreamingMemory();
        return code;
    }
    int error = 0;
    if (!isDirectory(options.outputDir, &error))
        return usageError(QStringLiteral("-o %1: %2")
                              .arg(escapedName(options.outputDir),
                                   error == ENOTDIR ? QStringLiteral("not a directory")
                                   : error == ENOENT
                                       ? QStringLiteral("no such directory")
                                       : QString::fromLocal8Bit(std::strerror(error))));
    return runMany(options);
}

bool underAnAddressSpaceLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Under an address-space limit (ulimit -v, prlimit --as) the C library's allocator would take
// 64 MB of it for each thread's own arena, most of the limit on a machine of many cores, before
// any picture: two arenas for all the threads leave it to the pictures. Before any thread.
void fewerArenasUnderAnAddressSpaceLimit() {
    if (underAnAddressSpaceLimit()) ::mallopt(M_ARENA_MAX, 2);
}

// The C library's allocator raises its threshold for mapping a block each time a mapped block is
// freed (up to 32 MB); after that the decoders' large passing blocks (libjpeg's and libtiff's
// buffers, a strip decoder's) come from the threads' arenas and stay resident once freed: a
// batch of 24 MP pictures held 50 to 80 MB more than any one of them needed. A fixed threshold
// hands every block of a megabyte or more back to the system when it is freed; but each such
// block's unmapping stops every thread of the process for the flush of its address
// translations, dozens a picture: a batch of 200 x 24 MP took 1.7 times as long on a quiet
// machine, 2.7 times as long beside 15 busy processes. So the threshold is fixed only where
// memory was bounded (--memory, an address-space limit, or a control group's limit below the
// machine's memory), where holding to it comes first: in a 300 MB group, 60 x 24 MP of noise from
// JPEG into PNG grew to the limit and was killed after 33, and with the threshold peaked at 180 MB.
void largeBlocksBackWhenFreed() {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    fewerArenasUnderAnAddressSpaceLimit();
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    endCleanlyOnSignals();
    // The user's locale for the system's words (strerror), as Qt's application object would set
    // it: lumora-fx needs nothing else of that object, whose making (an event dispatcher and
    // its descriptor, the application's records) cost a twentieth of every start.
    std::setlocale(LC_ALL, "");
    // The arguments as the bytes they are: a name that is not UTF-8 reaches the system intact.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << pathFromNative(QByteArray(argv[i]));
    const FxParse parsed = parseFxArguments(arguments);
    if (!parsed.options) return usageError(parsed.error);
    const FxOptions& options = *parsed.options;
    if (options.help) return printed(fxUsage());
    if (options.version) return printed(QStringLiteral("lumora-fx " LUMORA_VERSION "\n"));
    if (options.threads > 0) setThreadCount(options.threads);
    if (options.memoryBudget > 0 || underAnAddressSpaceLimit() || underAMemoryGroupLimit())
        largeBlocksBackWhenFreed();
    if (options.output == kStandardStream && ::isatty(STDOUT_FILENO))
        return usageError(QStringLiteral("OUTPUT -: standard output is a terminal"));
    try {
        return runWithOptions(options);
    } catch (const std::bad_alloc&) {
        // What is written is whole (each output is named only once complete); no more can be.
        std::fputs("lumora-fx: out of memory\n", stderr);
        return 1;
    }
}
