// libFuzzer target for lumora-fx's streaming: a file that is offered as strips must give, strip
// by strip, the very file the whole-picture path writes, into every format with a strip sink,
// and be refused for what the whole decode refuses it for.
#include <stdlib.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    // Every output format; those without a strip sink are left out by streamsTo.
    for (const OutputFormat format : {OutputFormat::Bmp, OutputFormat::Png, OutputFormat::Jpeg,
                                      OutputFormat::Tiff, OutputFormat::Webp, OutputFormat::Avif}) {
        std::unique_ptr<StripSource> source = openStripSource(path);
        if (!source) return 0;
        const QSize picture = source->size();
        if (qint64(picture.width()) * picture.height() > 4'000'000) return 0;
        if (!streamsTo(*source, format)) continue;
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
        const LoadedImage loaded = loadImageOrPng(path);
        if (!loaded.ok()) {
            // Refused whole: refused streamed, for the same reason.
            if (result.ok || !result.sourceFailed || result.error != loaded.error) std::abort();
            continue;
        }
        if (!result.ok || loaded.image.size() != picture) std::abort();
        OutputSettings whole = settings;
        whole.metadata =
            metadataForOutput(loaded.metadata(), loaded.image.size(), format, FxMetadata::Keep)
                .metadata;
        FileWriter written;
        if (!writePicture(applyEffects(loaded.image, options()), whole, written)) std::abort();
        if (bytesOf(written) != bytesOf(streamed)) std::abort();
    }
    return 0;
}
