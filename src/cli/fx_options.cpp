#include "cli/fx_options.h"

#include "system/memory_budget.h"
#include "system/native_path.h"

#include <QRegularExpression>
#include <algorithm>

namespace lumora {

namespace {

constexpr int kCoordinateLimit = 1'000'000;
constexpr qint64 kMilliPercent = 100'000;  // 100 %, in thousandths of a percent

std::optional<FxLength> parseLength(const QString& text, bool mayBeNegative) {
    static const QRegularExpression pixels(QStringLiteral("^-?\\d{1,7}$"));
    static const QRegularExpression percent(QStringLiteral("^(-?)(\\d{1,6})(?:\\.(\\d{1,3}))?%$"));
    if (pixels.match(text).hasMatch()) {
        const qint64 value = text.toLongLong();
        if (std::abs(value) > kCoordinateLimit || (!mayBeNegative && value < 0)) return {};
        return FxLength{FxLength::Unit::Pixels, value};
    }
    const QRegularExpressionMatch match = percent.match(text);
    if (!match.hasMatch()) return {};
    const bool negative = !match.captured(1).isEmpty();
    if (negative && !mayBeNegative) return {};
    const qint64 whole = match.captured(2).toLongLong();
    const qint64 thousandths = match.captured(3).leftJustified(3, QLatin1Char('0')).toLongLong();
    const qint64 value = whole * 1000 + thousandths;
    return FxLength{FxLength::Unit::Percent, negative ? -value : value};
}

// numerator / denominator (denominator > 0, no overflow: percentages below 10^6 of sides below
// 10^8) rounded to the nearest whole number, ties to even.
qint64 roundHalfToEven(qint64 numerator, qint64 denominator) {
    qint64 quotient = numerator / denominator;
    qint64 remainder = numerator % denominator;
    if (remainder < 0) remainder += denominator, quotient -= 1;  // floor
    const qint64 twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && (quotient & 1))) quotient += 1;
    return qint64(quotient);
}

int resolve(const FxLength& length, int side) {
    if (length.unit == FxLength::Unit::Pixels) return int(length.value);
    const qint64 pixels = roundHalfToEven(qint64(length.value) * side, kMilliPercent);
    return int(std::clamp<qint64>(pixels, -kCoordinateLimit, kCoordinateLimit));
}

QString effectNames() {
    QString names;
    int onLine = 0;
    for (const EffectCommand& command : kEffectCommands) {
        // Four to a line, so that the help stays within 80 columns.
        if (onLine == 4) names += QStringLiteral("\n                  ");
        onLine = onLine == 4 ? 1 : onLine + 1;
        names += QStringLiteral(" ") + QString::fromLatin1(command.transformName.data(),
                                                           qsizetype(command.transformName.size()));
    }
    return names;
}

// "-0r" as "-0", "-r"; "-ro DIR" and "-roDIR" as "-r", "-o", DIR: the short options given
// together, as getopt takes them. Empty when the text is not such a bundle.
QStringList splitBundle(const QString& text) {
    if (text.size() <= 2 || text[0] != QLatin1Char('-') || text[1] == QLatin1Char('-')) return {};
    QStringList options;
    for (qsizetype k = 1; k < text.size(); ++k) {
        const QChar c = text[k];
        if (QStringLiteral("hqr0").contains(c)) {
            options << QStringLiteral("-") + c;
        } else if (QStringLiteral("oj").contains(c)) {
            options << QStringLiteral("-") + c;
            if (k + 1 < text.size()) options << text.mid(k + 1);
            return options;
        } else {
            return {};
        }
    }
    return options;
}

}  // namespace

QString fxUsage() {
    return QStringLiteral(
               "usage: lumora-fx [--circle X,Y,R --effect NAME...] [--quality N] [--lossless]\n"
               "                 [--format EXT] [--overwrite | --skip-existing] [-j N]\n"
               "                 [--strip | --strip-location]\n"
               "                 INPUT OUTPUT\n"
               "       lumora-fx [--circle X,Y,R --effect NAME...] [--quality N] [--lossless]\n"
               "                 [--format EXT] [--overwrite | --skip-existing] [-j N]\n"
               "                 [--strip | --strip-location]\n"
               "                 [--suffix TEXT] [-r] [--files-from FILE [-0]] [--memory SIZE]\n"
               "                 [--quiet]\n"
               "                 [INPUT...] -o DIR\n"
               "\n"
               "Applies the named effects in order to each INPUT (BMP, JPEG, GIF, PNG, WebP,\n"
               "TIFF, HEIC or AVIF) with the selection circle of centre (X, Y) and radius R,\n"
               "and writes the result as a new file, never half written. An existing file is\n"
               "not replaced unless --overwrite is given.\n"
               "\n"
               "  --circle X,Y,R   the circle, each number in whole pixels or in percent (up to\n"
               "                   three decimals): X of the width, Y of the height, R of the\n"
               "                   shorter side, rounded half to even; every effect needs it\n"
               "                   (--circle 50%,50%,40%  or  --circle 50%,50%,300)\n"
               "  --effect NAME    an effect, applied in the order given (--effect LitNormal);\n"
               "                   NAME is one of:") +
           effectNames() +
           QStringLiteral(
               "\n"
               "  -o DIR           write each INPUT to DIR/<its base name>.EXT; DIR must exist\n"
               "                   (lumora-fx --circle 50%,50%,40% --effect TintRed *.jpg\n"
               "                   -o out)\n"
               "  --format EXT     the output format: bmp, png, jpg, jpeg, tif, tiff, webp or\n"
               "                   avif; with -o each input is otherwise written in its own\n"
               "                   format (a GIF or HEIC as PNG); OUTPUT - needs it\n"
               "                   (--format png)\n"
               "  --suffix TEXT    put TEXT after each output's base name (--suffix _fx)\n"
               "  -r, --recursive  walk directory INPUTs, keeping their tree under DIR\n"
               "  --files-from FILE  read input names from FILE, one a line, - for standard\n"
               "                   input (--files-from list.txt)\n"
               "  -0, --null       the names in that list end with NUL (find -print0)\n"
               "  --overwrite      replace an existing output, whole, once the new one is done\n"
               "  --skip-existing  count an existing output as done (to resume a batch)\n"
               "  -j N, --threads N  use N threads (default: the CPUs this process may use)\n"
               "                   (-j 4)\n"
               "  --memory SIZE    with -o, the memory the pictures in flight may take at once\n"
               "                   (default: a quarter of the memory, at most 2G) (--memory 1G)\n"
               "  --quality N      JPEG, lossy WebP and AVIF quality, 1 to 100 (default 90)\n"
               "                   (--quality 85)\n"
               "  --lossless       lossless WebP\n"
               "  --strip          leave out EXIF, XMP and IPTC (the colour profile and the\n"
               "                   resolution stay: they say what the pixels mean)\n"
               "  --strip-location leave out only where the picture was taken: EXIF's GPS\n"
               "                   directory and XMP's GPS fields\n"
               "  --quiet          no progress line and no summary\n"
               "  --help           this text\n"
               "  --version        the version\n"
               "\n"
               "INPUT - reads standard input, and a FIFO (<(...), /dev/stdin) is read so too;\n"
               "OUTPUT - writes standard output (with --format).\n"
               "The format comes from OUTPUT's extension, in any case. PNG, TIFF, WebP and AVIF\n"
               "keep an input's transparency as it is; BMP and JPEG lay the picture on white.\n"
               "Outputs are 8 bits a channel (a 16-bit PNG or TIFF is reduced) and an animated\n"
               "GIF gives its first frame, a TIFF of several pages its first. The input's ICC\n"
               "profile is kept in every format, its EXIF and XMP in every format but BMP, its\n"
               "IPTC in JPEG, TIFF and PNG; each byte for byte but for what the output\n"
               "changes: orientation 1 (the pixels are upright: a HEIC's or AVIF's own turns\n"
               "are applied, its EXIF orientation not again), the written size and resolution,\n"
               "no thumbnail. A profile that is damaged or not for RGB is dropped. A run that\n"
               "leaves anything out says so. The resolution (the file's, else its EXIF's) is\n"
               "kept where the format has a place for it (WebP and AVIF have none); none is\n"
               "made up. TIFF is written uncompressed.\n"
               "A CMYK, YCCK or grey picture with a profile is converted to sRGB through it, in\n"
               "the perceptual rendering intent, and written without one.\n"
               "A picture goes through in strips of rows, taking little more than its file,\n"
               "from an uncompressed BMP without alpha or an upright JPEG (not CMYK) into JPEG,\n"
               "and into BMP from such a BMP or a JPEG with restart markers; any other takes\n"
               "about twice its size as 32-bit pixels. No size is refused but by a format's\n"
               "own limits and by the memory the process can have.\n"
               "With -o, the inputs go through in a pipeline: as many pictures are in flight\n"
               "as threads, as long as their working memory fits --memory (one larger than it\n"
               "is worked on alone). A bad input is\n"
               "reported on one line and skipped, as is one whose output exists or is an\n"
               "earlier input's (with --overwrite too); a full disk\n"
               "ends the run. A summary ends the run on standard error.\n"
               "Exit status: 0 when every output was written (or skipped by --skip-existing),\n"
               "1 when any input was skipped or failed, 2 for a usage error (nothing done).\n"
               "  lumora-fx --circle 1200,800,500 --effect LitNormal in.jpg out.png\n"
               "  find . -name '*.jpg' -print0 | lumora-fx --circle 50%,50%,40% \\\n"
               "      --effect TintIris --files-from - -0 -o done\n");
}

std::optional<FxCircle> parseCircle(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3) return std::nullopt;
    const std::optional<FxLength> x = parseLength(parts[0], true);
    const std::optional<FxLength> y = parseLength(parts[1], true);
    const std::optional<FxLength> radius = parseLength(parts[2], false);
    if (!x || !y || !radius) return std::nullopt;
    return FxCircle{*x, *y, *radius};
}

FxPixelCircle resolveCircle(const FxCircle& circle, QSize picture) {
    return {resolve(circle.x, picture.width()), resolve(circle.y, picture.height()),
            resolve(circle.radius, std::min(picture.width(), picture.height()))};
}

QString batchOutputPath(const QString& dir, const QString& input, const QString& extension,
                        const QString& suffix) {
    const QString base =
        completeBaseNameOf(input).isEmpty() ? fileNameOf(input) : completeBaseNameOf(input);
    return joinedPath(dir, base + suffix + QLatin1Char('.') + extension);
}

std::optional<FxOutputKind> outputForExtension(const QString& inputExtension) {
    if (inputExtension.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        return FxOutputKind{OutputFormat::Png, QStringLiteral("png")};
    const std::optional<OutputFormat> own = outputFormatForExtension(inputExtension);
    if (!own) return std::nullopt;
    return FxOutputKind{*own, inputExtension};
}

FxParse parseFxArguments(const QStringList& commandLine) {
    QStringList arguments = commandLine;  // short options given together are split in place
    FxOptions options;
    QStringList files;
    QStringList given;  // the options that take one value, as met: none may come twice
    bool quality = false;
    const auto fail = [](const QString& error) { return FxParse{{}, error}; };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments[i];
        QString value;
        QString name;
        // --name VALUE or --name=VALUE (or -jN); false when the option is not this one.
        auto takes = [&](const QString& option) {
            name = option;
            if (argument.startsWith(option + QLatin1Char('='))) {
                value = argument.mid(option.size() + 1);
                return true;
            }
            if (option == QLatin1String("-j") && argument.startsWith(option) &&
                argument.size() > 2 && argument[2].isDigit()) {
                value = argument.mid(2);
                return true;
            }
            if (argument != option) return false;
            value = i + 1 < arguments.size() ? arguments[++i] : QString();
            return true;
        };
        auto once = [&](const QString& key) {
            if (given.contains(key)) return false;
            given << key;
            return true;
        };
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
            return {options, {}};
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
            return {options, {}};
        } else if (argument == QLatin1String("--quiet") || argument == QLatin1String("-q")) {
            options.quiet = true;
        } else if (argument == QLatin1String("-r") || argument == QLatin1String("--recursive")) {
            options.recursive = true;
        } else if (argument == QLatin1String("-0") || argument == QLatin1String("--null")) {
            options.nullSeparated = true;
        } else if (argument == QLatin1String("--strip")) {
            options.metadata = FxMetadata::Strip;
        } else if (argument == QLatin1String("--strip-location")) {
            if (options.metadata != FxMetadata::Strip) options.metadata = FxMetadata::StripLocation;
        } else if (argument == QLatin1String("--lossless")) {
            options.settings.lossless = true;
        } else if (argument == QLatin1String("--overwrite") ||
                   argument == QLatin1String("--skip-existing")) {
            const FxExisting chosen =
                argument == QLatin1String("--overwrite") ? FxExisting::Overwrite : FxExisting::Skip;
            if (options.existing != FxExisting::Refuse && options.existing != chosen)
                return fail(QStringLiteral("--overwrite and --skip-existing exclude each other"));
            options.existing = chosen;
        } else if (takes(QStringLiteral("--circle"))) {
            if (!once(name)) return fail(QStringLiteral("--circle given twice: give one circle"));
            if (value.isEmpty()) return fail(QStringLiteral("--circle needs X,Y,R"));
            options.circle = parseCircle(value);
            if (!options.circle)
                return fail(QStringLiteral("malformed circle '%1': give X,Y,R as whole numbers of "
                                           "pixels or percentages, with R >= 0")
                                .arg(value));
        } else if (takes(QStringLiteral("--effect"))) {
            if (value.isEmpty()) return fail(QStringLiteral("--effect needs a NAME"));
            const EffectCommand* command = findEffectByTransformName(value.toStdString());
            if (!command) return fail(QStringLiteral("unknown effect '%1'").arg(value));
            options.effects.push_back(command);
        } else if (takes(QStringLiteral("-o")) || takes(QStringLiteral("--output-dir"))) {
            if (!once(QStringLiteral("-o"))) return fail(QStringLiteral("-o given twice"));
            if (value.isEmpty()) return fail(QStringLiteral("-o needs a DIR"));
            options.outputDir = value;
        } else if (takes(QStringLiteral("--format"))) {
            if (!once(name)) return fail(QStringLiteral("--format given twice"));
            options.formatExtension = value;
            const std::optional<OutputFormat> chosen = outputFormatForExtension(value);
            if (!chosen)
                return fail(QStringLiteral("unknown format '%1': give one of %2")
                                .arg(value, acceptedExtensions()));
            options.settings.format = *chosen;
        } else if (takes(QStringLiteral("--suffix"))) {
            if (!once(name)) return fail(QStringLiteral("--suffix given twice"));
            if (value.isEmpty() || value.contains(QLatin1Char('/')))
                return fail(QStringLiteral("--suffix needs a TEXT without '/'"));
            options.suffix = value;
        } else if (takes(QStringLiteral("--files-from"))) {
            if (!once(name)) return fail(QStringLiteral("--files-from given twice"));
            if (value.isEmpty()) return fail(QStringLiteral("--files-from needs a FILE"));
            options.filesFrom = value;
        } else if (takes(QStringLiteral("-j")) || takes(QStringLiteral("--threads"))) {
            if (!once(QStringLiteral("-j"))) return fail(QStringLiteral("-j given twice"));
            static const QRegularExpression number(QStringLiteral("^\\d{1,4}$"));
            options.threads = value.toInt();
            if (!number.match(value).hasMatch() || options.threads < 1 || options.threads > 1024)
                return fail(QStringLiteral("-j needs a whole number from 1 to 1024"));
        } else if (takes(QStringLiteral("--memory"))) {
            if (!once(name)) return fail(QStringLiteral("--memory given twice"));
            const std::optional<std::int64_t> bytes = parseMemorySize(value);
            if (!bytes) return fail(QStringLiteral("--memory needs a size such as 512M or 2G"));
            options.memoryBudget = *bytes;
        } else if (takes(QStringLiteral("--quality"))) {
            if (quality) return fail(QStringLiteral("--quality given twice"));
            quality = true;
            static const QRegularExpression number(QStringLiteral("^\\d{1,3}$"));
            const int chosen = value.toInt();
            if (!number.match(value).hasMatch() || chosen < 1 || chosen > 100)
                return fail(QStringLiteral("--quality needs a whole number from 1 to 100"));
            options.settings.quality = chosen;
        } else if (argument == QLatin1String("--")) {
            files += arguments.mid(i + 1);
            break;
        } else if (const QStringList bundle = splitBundle(argument); !bundle.isEmpty()) {
            arguments.removeAt(i);
            for (qsizetype k = 0; k < bundle.size(); ++k)
                arguments.insert(i + k, bundle[k]);
            --i;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return fail(QStringLiteral("unknown option '%1'").arg(argument));
        } else {
            files += argument;
        }
    }

    if (!options.effects.empty() && !options.circle)
        return fail(
            QStringLiteral("--effect needs --circle X,Y,R, the circle every effect works "
                           "around (--circle 50%,50%,40%; 0,0,0 for none)"));
    if (options.outputDir.isEmpty()) {
        for (const auto& [set, option] : {std::pair{!options.suffix.isEmpty(), "--suffix"},
                                          {options.recursive, "-r"},
                                          {!options.filesFrom.isEmpty(), "--files-from"},
                                          {options.nullSeparated, "-0"}})
            if (set) return fail(QStringLiteral("%1 goes with -o DIR").arg(QLatin1String(option)));
        if (files.size() != 2)
            return fail(QStringLiteral("give one INPUT and one OUTPUT, or INPUT... -o DIR"));
        options.inputs = {files[0]};
        options.output = files[1];
        if (options.output == kStandardStream) {
            if (options.formatExtension.isEmpty())
                return fail(QStringLiteral("OUTPUT - (standard output) needs --format EXT"));
            return {options, {}};
        }
        if (!options.formatExtension.isEmpty())
            return fail(
                QStringLiteral("--format goes with -o DIR or OUTPUT -; a named OUTPUT's "
                               "extension gives its format"));
        const QString extension = suffixOf(options.output);
        const std::optional<OutputFormat> chosen = outputFormatForExtension(extension);
        if (!chosen)
            return fail(
                QStringLiteral("cannot tell the format of '%1': OUTPUT must end in one of %2 "
                               "(to write into a directory, give -o DIR)")
                    .arg(options.output, acceptedExtensions()));
        options.settings.format = *chosen;
        return {options, {}};
    }
    if (options.nullSeparated && options.filesFrom.isEmpty())
        return fail(QStringLiteral("-0 goes with --files-from FILE"));
    if (files.isEmpty() && options.filesFrom.isEmpty())
        return fail(QStringLiteral("give at least one INPUT (or --files-from FILE) with -o DIR"));
    if (files.contains(kStandardStream))
        return fail(QStringLiteral("INPUT - (standard input) goes with one OUTPUT, not -o DIR"));
    options.inputs = files;
    return {options, {}};
}

}  // namespace lumora
