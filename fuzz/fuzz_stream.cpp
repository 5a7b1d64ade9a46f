// libFuzzer target for lumora-fx's streaming: a file that is offered as strips must give, strip
// by strip, the very file the whole-picture path writes, into every format with a strip sink,
// and be refused for what the whole decode refuses it for.
#include <stdlib.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/fx_metadata.h"
#include "cli/fx_run.h"
#include "cli/fx_stream.h"
#include "codecs/exif_block.h"
#include "codecs/image_loader.h"

using namespace lumora;

namespace {

const QString& filePath() {
    static const QString path = [] {
        char pattern[] = "/tmp/fuzz-stream-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return QString::fromLocal8Bit(pattern) + QStringLiteral("/input");
    }();
    return path;
}

const FxOptions& options() {
    static const FxOptions fixed = [] {
        FxOptions o;
        o.circle = parseCircle(QStringLiteral("50%,40%,30%"));
        o.effects = {findEffectByTransformName("TintRed"), findEffectByTransformName("LitBlue")};
        return o;
    }();
    return fixed;
}

QByteArray bytesOf(const FileWriter& writer) {
    return QByteArray(writer.bytes().data(), qsizetype(writer.bytes().size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString& path = filePath();
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    // The whole path's decode and effects, once for every format (the costliest part).
    std::optional<LoadedImage> loaded;
    Picture worked;
    const auto wholePath = [&]() -> const LoadedImage& {
        if (!loaded) {
            loaded = loadImageOrPng(path);
            if (loaded->ok()) worked = applyEffects(loaded->image, options());
        }
        return *loaded;
    };
    // Every output format; those without a strip sink are left out by streamsTo.
    for (const OutputFormat format : {OutputFormat::Bmp, OutputFormat::Png, OutputFormat::Jpeg,
                                      OutputFormat::Tiff, OutputFormat::Webp, OutputFormat::Avif}) {
        std::unique_ptr<StripSource> source = openStripSource(path);
        if (!source) return 0;
        const QSize picture = source->size();
        if (qint64(picture.width()) * picture.height() > 4'000'000) return 0;
        if (!streamsTo(*source, format)) continue;
        // Our own PNG and TIFF encoders run under the coverage hooks (the JPEG encoder is the
        // library's), about a microsecond a byte: a smaller picture keeps a run within the time
        // limit. (Their strips' joins are FxPipelineTest's and StripPipelineTest's to check.)
        const bool ownEncoder = format == OutputFormat::Png || format == OutputFormat::Tiff;
        if (ownEncoder && qint64(picture.width()) * picture.height() > 250'000) continue;
        Selection selection;
        const FxPixelCircle circle = resolveCircle(*options().circle, picture);
        selection.X1 = float(circle.x);
        selection.Y1 = float(circle.y);
        selection.rl = float(circle.radius);
        const StripEffects effects(picture, selection, options().effects);
        OutputSettings settings;
        settings.format = format;
        settings.metadata =
            metadataForOutput(source->metadata, picture, format, FxMetadata::Keep).metadata;
        FileWriter streamed;
        const StreamResult result = streamPicture(*source, effects, settings, streamed, 3);

        // A shortcut that did not hold (restart intervals that do not decode cleanly alone, a
        // TIFF whose fault libtiff is to judge whole) is not the file's fault: lumora-fx then
        // decodes it whole, as below.
        if (result.wantsWholeDecode) {
            if (result.ok || result.sourceFailed) std::abort();
            continue;
        }
        const LoadedImage& whole = wholePath();
        if (!whole.ok()) {
            // Refused whole: refused streamed, for the same reason.
            if (result.ok || !result.sourceFailed || result.error != whole.error) std::abort();
            continue;
        }
        if (!result.ok || whole.image.size() != picture || worked.isNull()) std::abort();
        OutputSettings wholeSettings = settings;
        wholeSettings.metadata =
            metadataForOutput(whole.metadata(), whole.image.size(), format, FxMetadata::Keep)
                .metadata;
        FileWriter written;
        if (!writePicture(worked, wholeSettings, written)) std::abort();
        if (bytesOf(written) != bytesOf(streamed)) std::abort();
    }
    return 0;
}
