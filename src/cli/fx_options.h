#pragma once
// lumora-fx's command line: [--circle X,Y,R] [--effect NAME]... INPUT OUTPUT
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "effects/effect_commands.h"

namespace lumora {

struct FxCircle {
    int x = 0;
    int y = 0;
    int radius = 0;
};

struct FxOptions {
    bool help = false;
    std::optional<FxCircle> circle;
    std::vector<const EffectCommand*> effects;
    QString input;
    QString output;
};

struct FxParse {
    std::optional<FxOptions> options;
    QString error;  // set when the arguments are bad
};

QString fxUsage();
FxParse parseFxArguments(const QStringList& arguments);  // without the program name
std::optional<FxCircle> parseCircle(const QString& text);

}  // namespace lumora
