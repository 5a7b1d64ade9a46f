#pragma once
// lumora-fx's command line:
//   lumora-fx [options] INPUT OUTPUT          one picture; OUTPUT's extension picks the format,
//                                             "-" reads standard input or writes standard output
//   lumora-fx [options] INPUT... -o DIR       each INPUT into DIR/<its base name><suffix>.<ext>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/fx_metadata.h"
#include "codecs/picture_writer.h"
#include "effects/effect_commands.h"

namespace lumora {

// One of the circle's numbers: whole pixels, or a percentage of a side of the picture (X of the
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

// What happens when an output's name is taken.
enum class FxExisting {
    Refuse,     // reported, nothing written, exit 1 (the default)
    Overwrite,  // replaced whole once the new file is complete (--overwrite)
    Skip,       // counted as done (--skip-existing)
};

inline const QString kStandardStream = QStringLiteral("-");

struct FxOptions {
    bool help = false;
    bool version = false;
    bool quiet = false;
    std::optional<FxCircle> circle;
    std::vector<const EffectCommand*> effects;
    QStringList inputs;  // as given; one in the INPUT OUTPUT form ("-": standard input)
    QString output;      // the INPUT OUTPUT form's output file ("-": standard output)
    QString outputDir;   // the -o DIR form's directory
    // --format as given; empty when not: then the INPUT OUTPUT form goes by OUTPUT's extension
    // and the -o form writes each input in its own format (outputForExtension).
    QString formatExtension;
    QString suffix;  // --suffix: put after each output's base name
    bool recursive = false;
    FxExisting existing = FxExisting::Refuse;
    int threads = 0;                // -j: 0 for the system's count
    std::int64_t memoryBudget = 0;  // --memory, in bytes: 0 for defaultMemoryBudget()
    QString filesFrom;              // --files-from: a file of input names ("-": standard input)
    bool nullSeparated = false;     // -0: that list is separated by NULs, not line ends
    OutputSettings settings;        // the format: the INPUT OUTPUT form's, or -o's with --format
    FxMetadata metadata = FxMetadata::Keep;  // --strip-location, --strip (which wins)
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

// Where the -o DIR form writes input: DIR/<base name><suffix>.<extension>.
QString batchOutputPath(const QString& dir, const QString& input, const QString& extension,
                        const QString& suffix = {});

// The format -o writes an input in without --format, by the input's extension: its own where
// lumora-fx writes it (keeping the extension as spelt), PNG for GIF; nullopt when the extension
// names no picture format.
struct FxOutputKind {
    OutputFormat format;
    QString extension;
};
std::optional<FxOutputKind> outputForExtension(const QString& inputExtension);

}  // namespace lumora
