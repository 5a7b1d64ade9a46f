#include "cli/fx_options.h"

#include <QDir>
#include <QFileInfo>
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
    for (const EffectCommand& command : kEffectCommands)
        names += QStringLiteral(" ") + QString::fromLatin1(command.transformName.data(),
                                                           qsizetype(command.transformName.size()));
    return names;
}

}  // namespace

QString fxUsage() {
    return QStringLiteral(
               "usage: lumora-fx [--circle X,Y,R] [--effect NAME]... [--quality N] INPUT OUTPUT\n"
               "       lumora-fx [--circle X,Y,R] [--effect NAME]... [--format EXT] [--quality N]\n"
               "                 [--quiet] INPUT... -o DIR\n"
               "\n"
               "Applies the named effects in order to each INPUT (BMP, JPEG, GIF or PNG) with the\n"
               "selection circle of centre (X, Y) and radius R, and writes the result as a new "
               "file.\n"
               "An existing file is never replaced, and a file is never left half written.\n"
               "\n"
               "  --circle X,Y,R   the circle, in pixels or in percent: X of the width, Y of the\n"
               "                   height, R of the shorter side, rounded half to even\n"
               "                   (--circle 50%,50%,40%  or  --circle 50%,50%,300)\n"
               "  --effect NAME    an effect, applied in the order given (--effect LitNormal);\n"
               "                   NAME is one of:") +
           effectNames() +
           QStringLiteral(
               "\n"
               "  -o DIR           write each INPUT to DIR/<its base name>.EXT; DIR must exist\n"
               "                   (lumora-fx --effect TintRed *.jpg -o out)\n"
               "  --format EXT     the format of the files -o writes, by extension (default bmp)\n"
               "                   (--format png)\n"
               "  --quality N      JPEG quality, 1 to 100 (default 90); other formats ignore it\n"
               "                   (--quality 85)\n"
               "  --quiet          no progress line (it shows only on a terminal, for several\n"
               "                   inputs)\n"
               "  --help           this text\n"
               "  --version        the version\n"
               "\n"
               "The format comes from OUTPUT's extension, in any case: bmp (24-bit), png,\n"
               "jpg or jpeg, tif or tiff. JPEG output keeps the input's ICC profile; its\n"
               "pixels are upright and it has no orientation tag.\n"
               "With -o, the inputs go through in a pipeline: at most 4 pictures are in\n"
               "flight at once, each taking up to about three times its own size while it is\n"
               "worked on (a picture is at most 100 megapixels, 400 MB). A bad input is\n"
               "reported on one line and skipped, as is one whose output exists; a full disk\n"
               "ends the run.\n"
               "Exit status: 0 when every output was written, 1 when any input was skipped or\n"
               "failed, 2 for a usage error (nothing done).\n"
               "  lumora-fx --circle 1200,800,500 --effect LitNormal in.jpg out.png\n");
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

QString batchOutputPath(const QString& dir, const QString& input, const QString& extension) {
    const QFileInfo info(input);
    const QString base =
        info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return QDir(dir).filePath(base + QLatin1Char('.') + extension);
}

FxParse parseFxArguments(const QStringList& arguments) {
    FxOptions options;
    QStringList files;
    std::optional<QString> format;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString value;
        // --name VALUE or --name=VALUE; false when the option is not this one.
        auto takes = [&](const QString& name) {
            if (argument.startsWith(name + QLatin1Char('='))) {
                value = argument.mid(name.size() + 1);
                return true;
            }
            if (argument != name) return false;
            value = i + 1 < arguments.size() ? arguments[++i] : QString();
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
        } else if (takes(QStringLiteral("--circle"))) {
            if (value.isEmpty()) return {{}, QStringLiteral("--circle needs X,Y,R")};
            options.circle = parseCircle(value);
            if (!options.circle)
                return {{},
                        QStringLiteral("malformed circle '%1': give X,Y,R as whole numbers of "
                                       "pixels or percentages, with R >= 0")
                            .arg(value)};
        } else if (takes(QStringLiteral("--effect"))) {
            if (value.isEmpty()) return {{}, QStringLiteral("--effect needs a NAME")};
            const EffectCommand* command = findEffectByTransformName(value.toStdString());
            if (!command) return {{}, QStringLiteral("unknown effect '%1'").arg(value)};
            options.effects.push_back(command);
        } else if (takes(QStringLiteral("-o")) || takes(QStringLiteral("--output-dir"))) {
            if (value.isEmpty()) return {{}, QStringLiteral("-o needs a DIR")};
            options.outputDir = value;
        } else if (takes(QStringLiteral("--format"))) {
            format = value;
        } else if (takes(QStringLiteral("--quality"))) {
            static const QRegularExpression number(QStringLiteral("^\\d{1,3}$"));
            const int quality = value.toInt();
            if (!number.match(value).hasMatch() || quality < 1 || quality > 100)
                return {{}, QStringLiteral("--quality needs a whole number from 1 to 100")};
            options.settings.quality = quality;
        } else if (argument == QLatin1String("--")) {
            files += arguments.mid(i + 1);
            break;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return {{}, QStringLiteral("unknown option '%1'").arg(argument)};
        } else {
            files += argument;
        }
    }

    if (options.outputDir.isEmpty()) {
        if (format) return {{}, QStringLiteral("--format goes with -o DIR")};
        if (files.size() != 2)
            return {{}, QStringLiteral("give one INPUT and one OUTPUT, or INPUT... -o DIR")};
        options.inputs = {files[0]};
        options.output = files[1];
        const QString extension = QFileInfo(options.output).suffix();
        const std::optional<OutputFormat> chosen = outputFormatForExtension(extension);
        if (!chosen)
            return {{},
                    QStringLiteral("cannot tell the format of '%1': OUTPUT must end in one of %2")
                        .arg(options.output, acceptedExtensions())};
        options.settings.format = *chosen;
        return {options, {}};
    }
    if (files.isEmpty()) return {{}, QStringLiteral("give at least one INPUT with -o DIR")};
    options.inputs = files;
    const QString extension = format.value_or(QStringLiteral("bmp"));
    const std::optional<OutputFormat> chosen = outputFormatForExtension(extension);
    if (!chosen)
        return {{},
                QStringLiteral("unknown format '%1': give one of %2")
                    .arg(extension, acceptedExtensions())};
    options.settings.format = *chosen;
    options.formatExtension = extension;
    return {options, {}};
}

}  // namespace lumora
