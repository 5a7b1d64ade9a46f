// lumora-fx: the effect engine without a window.
#include <unistd.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

#include "cli/fx_options.h"
#include "cli/fx_run.h"
#include "cli/progress_line.h"

using namespace lumora;

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "lumora-fx: %s\n", qUtf8Printable(line));
}

int usageError(const QString& error) {
    say(error);
    // The usage lines, not the whole help.
    std::fprintf(stderr, "%s\nTry 'lumora-fx --help' for more.\n",
                 qUtf8Printable(fxUsage().section(QLatin1Char('\n'), 0, 2)));
    return 2;
}

// The one-input form names the file each failure is about.
int runOne(const FxOptions& options) {
    const FxJob job{options.inputs.front(), options.output};
    const FxOutcome outcome = processPicture(job, options);
    switch (outcome.kind) {
        case FxOutcome::Written:
            return 0;
        case FxOutcome::BadInput:
            say(job.input + QStringLiteral(": ") + outcome.reason);
            return 1;
        case FxOutcome::Exists:
            say(job.output + QStringLiteral(": output exists"));
            return 1;
        case FxOutcome::WriteFailed:
        case FxOutcome::OutOfSpace:
        case FxOutcome::NotStarted:
            break;
    }
    say(job.output + QStringLiteral(": cannot write: ") + outcome.reason);
    return 1;
}

// The many-input form names the input on each line, and the output where that is the matter.
QString batchLine(const FxJob& job, const FxOutcome& outcome) {
    switch (outcome.kind) {
        case FxOutcome::BadInput:
            return job.input + QStringLiteral(": ") + outcome.reason;
        case FxOutcome::Exists:
            return job.input + QStringLiteral(": output exists: ") + job.output;
        case FxOutcome::WriteFailed:
            return job.input +
                   QStringLiteral(": cannot write %1: %2").arg(job.output, outcome.reason);
        case FxOutcome::OutOfSpace:
            return job.input + QStringLiteral(": cannot write %1: %2; stopping")
                                   .arg(job.output, outcome.reason);
        case FxOutcome::NotStarted:
            return job.input + QStringLiteral(": not done: the disk is full");
        case FxOutcome::Written:
            break;
    }
    return {};
}

int runMany(const FxOptions& options) {
    std::vector<FxJob> jobs;
    for (const QString& input : options.inputs)
        jobs.push_back({input, batchOutputPath(options.outputDir, input, options.formatExtension)});
    const int total = int(jobs.size());
    ProgressLine progress(stderr, total > 1 && !options.quiet && ::isatty(STDERR_FILENO), total);
    progress.show(0, QFileInfo(jobs.front().input).fileName());
    bool allWritten = true;
    runBatch(jobs, options, [&](int index, const FxOutcome& outcome) {
        if (outcome.kind != FxOutcome::Written) {
            allWritten = false;
            progress.printAbove(QStringLiteral("lumora-fx: ") +
                                batchLine(jobs[size_t(index)], outcome));
        }
        const int done = index + 1;
        progress.show(done,
                      done < total ? QFileInfo(jobs[size_t(done)].input).fileName() : QString());
    });
    progress.finish();
    return allWritten ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    QCoreApplication app(argc, argv);
    const FxParse parsed = parseFxArguments(app.arguments().mid(1));
    if (!parsed.options) return usageError(parsed.error);
    const FxOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(qUtf8Printable(fxUsage()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("lumora-fx %s\n", LUMORA_VERSION);
        return 0;
    }
    if (!formatAvailable(options.settings.format)) {
        say(
            QStringLiteral("TIFF output needs Qt's TIFF image plugin, which is not installed "
                           "(Debian: qt6-image-formats-plugins)"));
        return 2;
    }
    if (options.outputDir.isEmpty()) return runOne(options);
    if (!QFileInfo(options.outputDir).isDir())
        return usageError(QStringLiteral("-o %1: no such directory").arg(options.outputDir));
    return runMany(options);
}
