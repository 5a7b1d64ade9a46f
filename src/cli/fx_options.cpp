#include "cli/fx_options.h"

#include <QRegularExpression>

namespace lumora {

namespace {
constexpr int kCoordinateLimit = 1'000'000;
}

QString fxUsage() {
    QString names;
    for (const EffectCommand& command : kEffectCommands)
        names += QStringLiteral(" ") + QString::fromLatin1(command.transformName.data(),
                                                           qsizetype(command.transformName.size()));
    return QStringLiteral(
               "usage: lumora-fx [--circle X,Y,R] [--effect NAME]... INPUT OUTPUT\n"
               "Applies the named effects in order to INPUT (BMP, JPEG or GIF) with the selection\n"
               "circle of centre (X, Y) and radius R, and writes the result to OUTPUT as a new\n"
               "24-bit BMP. OUTPUT is never replaced.\n"
               "NAME is one of:") +
           names + QStringLiteral("\n");
}

std::optional<FxCircle> parseCircle(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(-?\\d{1,7}),(-?\\d{1,7}),(\\d{1,7})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    FxCircle circle{match.captured(1).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt()};
    if (std::abs(circle.x) > kCoordinateLimit || std::abs(circle.y) > kCoordinateLimit ||
        circle.radius > kCoordinateLimit)
        return std::nullopt;
    return circle;
}

FxParse parseFxArguments(const QStringList& arguments) {
    FxOptions options;
    QStringList files;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        auto valueOf = [&](const QString& name, QString* value) {
            if (argument.startsWith(name + QLatin1Char('='))) {
                *value = argument.mid(name.size() + 1);
                return true;
            }
            if (argument == name && i + 1 < arguments.size()) {
                *value = arguments[++i];
                return true;
            }
            return false;
        };
        QString value;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
            return {options, {}};
        } else if (argument.startsWith(QLatin1String("--circle"))) {
            if (!valueOf(QStringLiteral("--circle"), &value))
                return {{}, QStringLiteral("--circle needs X,Y,R")};
            options.circle = parseCircle(value);
            if (!options.circle)
                return {
                    {},
                    QStringLiteral("malformed circle '%1': give whole numbers X,Y,R with R >= 0")
                        .arg(value)};
        } else if (argument.startsWith(QLatin1String("--effect"))) {
            if (!valueOf(QStringLiteral("--effect"), &value))
                return {{}, QStringLiteral("--effect needs a NAME")};
            const EffectCommand* command = findEffectByTransformName(value.toStdString());
            if (!command) return {{}, QStringLiteral("unknown effect '%1'").arg(value)};
            options.effects.push_back(command);
        } else if (argument == QLatin1String("--")) {
            files += arguments.mid(i + 1);
            break;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return {{}, QStringLiteral("unknown option '%1'").arg(argument)};
        } else {
            files += argument;
        }
    }
    if (files.size() != 2) return {{}, QStringLiteral("give exactly one INPUT and one OUTPUT")};
    options.input = files[0];
    options.output = files[1];
    return {options, {}};
}

}  // namespace lumora
