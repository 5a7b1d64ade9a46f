#pragma once
// lumora-fx's command line:
//   lumora-fx [options] INPUT OUTPUT          one picture; OUTPUT's extension picks the format
//   lumora-fx [options] INPUT... -o DIR       each INPUT into DIR/<its base name>.<--format>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "codecs/picture_writer.h"
#include "effects/effect_commands.h"

namespace lumora {

// One of the circle's numbers: pixels, or a percentage of a side of the picture (X of the
// width, Y of the height, R of the shorter side), kept in thousandths of a percent.
struct FxLength {
    enum class Unit { Pixels, Percent } unit = Unit::Pixels;
    qint64 value = 0;
};

struct FxCircle {
    FxLength x, y, radius;
};

struct FxPixelCircle {
    int x = 0;
    int y = 0;
    int radius = 0;
    friend bool operator==(const FxPixelCircle&, const FxPixelCircle&) = default;
};

struct FxOptions {
    bool help = false;
    bool version = false;
    bool quiet = false;
    std::optional<FxCircle> circle;
    std::vector<const EffectCommand*> effects;
    QStringList inputs;                               // one in the INPUT OUTPUT form
    QString output;                                   // the INPUT OUTPUT form's output file
    QString outputDir;                                // the -o DIR form's directory
    QString formatExtension = QStringLiteral("bmp");  // what -o's outputs end in, as given
    OutputSettings settings;
};

struct FxParse {
    std::optional<FxOptions> options;
    QString error;  // set when the arguments are bad
};

QString fxUsage();
FxParse parseFxArguments(const QStringList& arguments);  // without the program name
std::optional<FxCircle> parseCircle(const QString& text);

// The circle in whole pixels for a picture of this size; percentages are rounded half to even.
FxPixelCircle resolveCircle(const FxCircle& circle, QSize picture);

// Where the -o DIR form writes input: DIR/<base name>.<extension>.
QString batchOutputPath(const QString& dir, const QString& input, const QString& extension);

}  // namespace lumora
