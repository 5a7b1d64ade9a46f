// lumora-fx: the effect engine without a window.
#include <sys/stat.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

#include "cli/fx_options.h"
#include "effects/effect_runner.h"
#include "platform/bmp_writer.h"
#include "platform/image_loader.h"

using namespace lumora;

namespace {

int fail(const QString& file, const QString& reason) {
    std::fprintf(stderr, "lumora-fx: %s: %s\n", qUtf8Printable(file), qUtf8Printable(reason));
    return 1;
}

bool pathTaken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    QCoreApplication app(argc, argv);
    const FxParse parsed = parseFxArguments(app.arguments().mid(1));
    if (!parsed.options) {
        std::fprintf(stderr, "lumora-fx: %s\n%s", qUtf8Printable(parsed.error),
                     qUtf8Printable(fxUsage()));
        return 2;
    }
    const FxOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(qUtf8Printable(fxUsage()), stdout);
        return 0;
    }
    if (pathTaken(options.output)) return fail(options.output, QStringLiteral("output exists"));
    const LoadedImage loaded = loadImage(options.input);
    if (!loaded.ok()) return fail(options.input, loaded.error);

    PictureBox canvas(loaded.image.size(), 0xFFFFFFFF);
    // The scratch box as designed (615 x 735 twips: 41 x 49 pixels); the commit sizes it to each
    // picture it is given.
    constexpr QSize kScratchBoxPixels(41, 49);
    PictureBox scratch(kScratchBoxPixels, 0xFFFFFFFF);
    canvas.setPicture(loaded.image);
    Selection selection;
    if (options.circle) {
        selection.X1 = float(options.circle->x);
        selection.Y1 = float(options.circle->y);
        selection.rl = float(options.circle->radius);
    }
    ScanCursor cursor;
    RunFeedback silent;
    EffectRunner runner(canvas, scratch, selection, cursor, ProcessRandom::instance(), silent);
    for (const EffectCommand* command : options.effects)
        runner.run(*command);

    const WriteOutcome written = saveNewBmp(canvas.drawnImage(), options.output);
    switch (written.status) {
        case WriteOutcome::Written:
            return 0;
        case WriteOutcome::Exists:
            return fail(options.output, QStringLiteral("output exists"));
        case WriteOutcome::Failed:
            break;
    }
    return fail(options.output, QStringLiteral("cannot write: %1").arg(written.error));
}
