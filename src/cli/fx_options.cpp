/*
 * Turns lumora-fx's command line into options or one error message, and holds the rules for
 * circles and output names. parseFxArguments has an ArgumentReader walk the arguments from left to
 * right: flags and options with a value are looked up in two tables whose functions write into the
 * options, and what is left gathers as files. Rules that need the whole line, such as an effect
 * needing a circle, are checked after the walk; then singleForm or batchForm, chosen by whether -o
 * was given, checks the rest and fills in the inputs. Circle lengths keep their unit until
 * resolveCircle is given a picture's size, so one circle can serve pictures of different sizes.
 */
#include "cli/fx_options.h"

#include "system/limits.h"
#include "system/memory_budget.h"
#include "system/native_path.h"

#include <QRegularExpression>
#include <algorithm>

namespace lumora {

namespace {

constexpr qint64 kMilliPercent = 100'000;  // 100 %, in thousandths of a percent

// Reads one number of a circle: bare digits are pixels, and digits ending in % become thousandths
// of a percent, so 12.5% is held as 12500. Anything else, such as "+5" or "1.5" without the %,
// gives nullopt.
std::optional<FxLength> parseLength(const QString& text, bool mayBeNegative) {
    // Static, so that each pattern is compiled once and not again for X, Y and R.
    static const QRegularExpression pixels(QStringLiteral("^-?\\d{1,7}$"));
    static const QRegularExpression percent(QStringLiteral("^(-?)(\\d{1,6})(?:\\.(\\d{1,3}))?%$"));
    if (pixels.match(text).hasMatch()) {
        const qint64 value = text.toLongLong();
        // The pattern bounds only the number of digits, so the range is checked here. The value is
        // judged and not the sign, so a radius of "-0" passes as 0.
        if (std::abs(value) > kMaxCoordinate || (!mayBeNegative && value < 0)) return {};
        return FxLength{FxLength::Unit::Pixels, value};
    }
    const QRegularExpressionMatch match = percent.match(text);
    if (!match.hasMatch()) return {};
    // The sign is kept apart from the digits because the whole part of -0.5% is 0, which cannot
    // carry it. Here the sign itself counts, so a radius of "-0%" is refused.
    const bool negative = !match.captured(1).isEmpty();
    if (negative && !mayBeNegative) return {};
    const qint64 whole = match.captured(2).toLongLong();
    // Padded on the right, since the digits are a fraction: ".5" becomes 500 and ".05" becomes
    // 050, that is 50. Without decimals the empty capture becomes 000.
    const qint64 thousandths = match.captured(3).leftJustified(3, QLatin1Char('0')).toLongLong();
    const qint64 value = whole * 1000 + thousandths;
    return FxLength{FxLength::Unit::Percent, negative ? -value : value};
}

// numerator / denominator (denominator > 0, no overflow: percentages below 10^6 of sides below
// 10^8) rounded to the nearest whole number, ties to even.
qint64 roundHalfToEven(qint64 numerator, qint64 denominator) {
    // Division in C++ cuts towards zero, so a negative numerator can leave a negative remainder.
    // The step below turns that into a floor: -250000 / 100000 gives -2 with -50000 left over,
    // which becomes -3 with 50000 left over.
    qint64 quotient = numerator / denominator;
    qint64 remainder = numerator % denominator;
    if (remainder < 0) remainder += denominator, quotient -= 1;  // floor
    const qint64 twice = 2 * remainder;
    // A tie moves up only from an odd quotient: 2.5 stays 2, 3.5 becomes 4, and -2.5, held as -3
    // and a half, becomes -2.
    if (twice > denominator || (twice == denominator && (quotient & 1))) quotient += 1;
    return qint64(quotient);
}

// The length in pixels, side being what a percentage is taken of: 12.5% of 1001 is 12500 * 1001 /
// 100000 = 125.125, so 125. Pixel lengths do not depend on side.
int resolve(const FxLength& length, int side) {
    if (length.unit == FxLength::Unit::Pixels) return int(length.value);
    const qint64 pixels = roundHalfToEven(qint64(length.value) * side, kMilliPercent);
    // A percentage may be as large as 999999.999, so its result is held to the range that
    // parseLength demands of pixel lengths.
    return int(std::clamp<qint64>(pixels, -kMaxCoordinate, kMaxCoordinate));
}

// Built from kEffectCommands, so that an effect added there shows up in the help without a change
// here.
QString effectNames() {
    QString names;
    int onLine = 0;
    for (const EffectCommand& command : kEffectCommands) {
        // Four to a line, so that the help stays within 80 columns.
        if (onLine == 4) names += QStringLiteral("\n                  ");
        // The fifth name has just opened a new line and is already on it, so the count restarts at
        // 1 and not at 0.
        onLine = onLine == 4 ? 1 : onLine + 1;
        names += QStringLiteral(" ") + QString::fromLatin1(command.transformName.data(),
                                                           qsizetype(command.transformName.size()));
    }
    return names;
}

// "-0r" as "-0", "-r"; "-ro DIR" and "-roDIR" as "-r", "-o", DIR: the short options given
// together, as getopt takes them. Empty when the text is not such a bundle.
QStringList splitBundle(const QString& text) {
    // A lone "-", a single short option such as -r and everything that starts with "--" are no
    // bundles.
    if (text.size() <= 2 || text[0] != QLatin1Char('-') || text[1] == QLatin1Char('-')) return {};
    QStringList options;
    for (qsizetype k = 1; k < text.size(); ++k) {
        const QChar c = text[k];
        // The short options without a value. A letter listed here needs its entry in kFlags, or
        // the piece split off would be reported as an unknown option.
        if (QStringLiteral("hqr0").contains(c)) {
            options << QStringLiteral("-") + c;
        } else if (QStringLiteral("oj").contains(c)) {
            // An option with a value ends the bundle, and all that follows is the value: "-roout"
            // gives -r, -o, out and "-j4" gives -j, 4. With nothing after it, as in "-ro", valueOf
            // takes the next argument.
            options << QStringLiteral("-") + c;
            if (k + 1 < text.size()) options << text.mid(k + 1);
            return options;
        } else {
            // One unknown letter rejects the whole bundle, so "-rx" is reported as it was typed
            // and its -r is not applied.
            return {};
        }
    }
    return options;
}

}  // namespace

// Ranges and defaults are typed out in this text, such as 1 to 100 for --quality, so a change to
// the functions below has to be repeated here.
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

// The centre may lie outside the picture, so X and Y may be negative, but the radius may not.
// split keeps empty parts: "1,2," has three and fails on the empty last one, while "1,2,3,4" fails
// on the count.
std::optional<FxCircle> parseCircle(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3) return std::nullopt;
    const std::optional<FxLength> x = parseLength(parts[0], true);
    const std::optional<FxLength> y = parseLength(parts[1], true);
    const std::optional<FxLength> radius = parseLength(parts[2], false);
    if (!x || !y || !radius) return std::nullopt;
    return FxCircle{*x, *y, *radius};
}

// For a picture of 1200 x 800, 50%,50%,40% gives the centre 600,400 and the radius 320, which is
// 40% of 800.
FxPixelCircle resolveCircle(const FxCircle& circle, QSize picture) {
    return {resolve(circle.x, picture.width()), resolve(circle.y, picture.height()),
            resolve(circle.radius, std::min(picture.width(), picture.height()))};
}

QString batchOutputPath(const QString& dir, const QString& input, const QString& extension,
                        const QString& suffix) {
    // When there is no base name the whole file name stands in, so that the output's name does not
    // start with the suffix or the dot. Base "pic", suffix "_fx" and extension "png" give
    // pic_fx.png under dir.
    const QString base =
        completeBaseNameOf(input).isEmpty() ? fileNameOf(input) : completeBaseNameOf(input);
    return joinedPath(dir, base + suffix + QLatin1Char('.') + extension);
}

// The extension is handed on as the input spells it, so JPG stays JPG and jpeg does not become
// jpg. GIF is caught before the lookup, as it is written in another format; nullopt means that the
// input's extension names no output format.
std::optional<FxOutputKind> outputForExtension(const QString& inputExtension) {
    if (inputExtension.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        return FxOutputKind{OutputFormat::Png, QStringLiteral("png")};
    const std::optional<OutputFormat> own = outputFormatForExtension(inputExtension);
    if (!own) return std::nullopt;
    return FxOutputKind{*own, inputExtension};
}

namespace {

// The options in it are fresh ones, so nothing read before the error reaches the caller.
FxParse refusal(const QString& error) {
    return {{}, error};
}

// What a flag (an option without a value) does to the options: the error, else empty.
QString chooseExisting(FxOptions& options, FxExisting chosen) {
    // Refuse counts as neither flag given. Repeating the same flag is accepted; only the other one
    // conflicts.
    if (options.existing != FxExisting::Refuse && options.existing != chosen)
        return QStringLiteral("--overwrite and --skip-existing exclude each other");
    options.existing = chosen;
    return {};
}

// A row of kFlags. The lambdas there capture nothing, so they convert to plain function pointers
// and the table can be constexpr.
struct Flag {
    const char* name;
    const char* alias;  // nullptr: none
    QString (*apply)(FxOptions& options);
};

// Each function sets a state and does not toggle it, so a flag given twice counts as given once.
constexpr Flag kFlags[] = {
    {"--help", "-h",
     [](FxOptions& o) {
         o.help = true;
         return QString();
     }},
    {"--version", nullptr,
     [](FxOptions& o) {
         o.version = true;
         return QString();
     }},
    {"--quiet", "-q",
     [](FxOptions& o) {
         o.quiet = true;
         return QString();
     }},
    {"-r", "--recursive",
     [](FxOptions& o) {
         o.recursive = true;
         return QString();
     }},
    {"-0", "--null",
     [](FxOptions& o) {
         o.nullSeparated = true;
         return QString();
     }},
    {"--strip", nullptr,
     [](FxOptions& o) {
         o.metadata = FxMetadata::Strip;
         return QString();
     }},
    {"--strip-location", nullptr,
     [](FxOptions& o) {
         // --strip wins in either order: it overwrites whatever was chosen, while this weaker
         // choice gives way once Strip is set.
         if (o.metadata != FxMetadata::Strip) o.metadata = FxMetadata::StripLocation;
         return QString();
     }},
    {"--lossless", nullptr,
     [](FxOptions& o) {
         o.settings.lossless = true;
         return QString();
     }},
    {"--overwrite", nullptr, [](FxOptions& o) { return chooseExisting(o, FxExisting::Overwrite); }},
    {"--skip-existing", nullptr, [](FxOptions& o) { return chooseExisting(o, FxExisting::Skip); }},
};

// Compares the whole argument, so --strip does not match --strip-location, and --quiet=1 is no
// flag and ends as an unknown option. The pointer leads into kFlags and stays valid.
const Flag* flagNamed(const QString& argument) {
    for (const Flag& flag : kFlags)
        if (argument == QLatin1String(flag.name) ||
            (flag.alias && argument == QLatin1String(flag.alias)))
            return &flag;
    return nullptr;
}

// What an option's value does to the options: the error, else empty.
QString applyCircle(FxOptions& options, const QString& value) {
    // valueOf gives an empty string when no value follows, so this catches both "--circle" at the
    // end of the line and "--circle=". The checks for an empty value in the functions below work
    // the same way.
    if (value.isEmpty()) return QStringLiteral("--circle needs X,Y,R");
    options.circle = parseCircle(value);
    if (options.circle) return {};
    return QStringLiteral(
               "malformed circle '%1': give X,Y,R as whole numbers of pixels or "
               "percentages, with R >= 0")
        .arg(value);
}

QString applyEffect(FxOptions& options, const QString& value) {
    if (value.isEmpty()) return QStringLiteral("--effect needs a NAME");
    const EffectCommand* command = findEffectByTransformName(value.toStdString());
    if (!command) return QStringLiteral("unknown effect '%1'").arg(value);
    // Each --effect adds an entry, so the command line's order is kept and one effect may stand in
    // the list twice.
    options.effects.push_back(command);
    return {};
}

QString applyOutputDir(FxOptions& options, const QString& value) {
    if (value.isEmpty()) return QStringLiteral("-o needs a DIR");
    options.outputDir = value;
    return {};
}

QString applyFormat(FxOptions& options, const QString& value) {
    // The text is kept beside the format it stands for, because singleForm tells by it whether
    // --format was given at all.
    options.formatExtension = value;
    const std::optional<OutputFormat> chosen = outputFormatForExtension(value);
    if (!chosen)
        return QStringLiteral("unknown format '%1': give one of %2")
            .arg(value, acceptedExtensions());
    options.settings.format = *chosen;
    return {};
}

QString applySuffix(FxOptions& options, const QString& value) {
    // batchOutputPath puts the suffix into the file name, where a slash would lead to another
    // directory.
    if (value.isEmpty() || value.contains(QLatin1Char('/')))
        return QStringLiteral("--suffix needs a TEXT without '/'");
    options.suffix = value;
    return {};
}

QString applyFilesFrom(FxOptions& options, const QString& value) {
    if (value.isEmpty()) return QStringLiteral("--files-from needs a FILE");
    // Only the name is stored; "-" is accepted too, and readNameList takes it for standard input.
    options.filesFrom = value;
    return {};
}

// A whole number of at most digits digits from 1 to most; nullopt when value is not one. Read
// without a regular expression, whose compiling cost each run of lumora-fx about 0.1 ms.
std::optional<int> wholeNumber(const QString& value, int digits, int most) {
    // Compares with 0 to 9 directly, as QChar::isDigit would also accept the digits of other
    // scripts.
    const bool allDigits =
        std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // all_of is true for an empty string, so that is tested by itself. The length is limited
    // before toInt, which keeps the short numbers read here from overflowing; leading zeros count,
    // so with 3 digits "085" is 85 but "0085" is refused.
    if (value.isEmpty() || value.size() > digits || !allDigits) return std::nullopt;
    const int chosen = value.toInt();
    if (chosen < 1 || chosen > most) return std::nullopt;
    return chosen;
}

QString applyThreads(FxOptions& options, const QString& value) {
    // kMaxThreads decides, while the message types its range out; a new limit has to be matched
    // there and in the digit count of 4.
    const std::optional<int> threads = wholeNumber(value, 4, kMaxThreads);
    if (!threads) return QStringLiteral("-j needs a whole number from 1 to 1024");
    options.threads = *threads;
    return {};
}

QString applyMemory(FxOptions& options, const QString& value) {
    const std::optional<std::int64_t> bytes = parseMemorySize(value);
    if (!bytes) return QStringLiteral("--memory needs a size such as 512M or 2G");
    options.memoryBudget = *bytes;
    return {};
}

QString applyQuality(FxOptions& options, const QString& value) {
    const std::optional<int> quality = wholeNumber(value, 3, 100);
    if (!quality) return QStringLiteral("--quality needs a whole number from 1 to 100");
    options.settings.quality = *quality;
    return {};
}

// An option that takes a value (--name VALUE or --name=VALUE): its names, the first of which
// messages use, whether it may be given more than once, and what its value does.
struct ValueOption {
    const char* name;
    const char* alias;  // nullptr: none
    // Once is for options whose second value would silently replace the first, Repeated for those
    // that add up.
    enum Count { Once, Repeated } count;
    const char* twice;  // the message when given twice; nullptr: "NAME given twice"
    QString (*apply)(FxOptions& options, const QString& value);
};

// The order of the rows does not matter to the lookup, since valueOf wants the exact name or the
// name followed by "=", so no row can hide another.
constexpr ValueOption kValueOptions[] = {
    {"--circle", nullptr, ValueOption::Once, "--circle given twice: give one circle", applyCircle},
    {"--effect", nullptr, ValueOption::Repeated, nullptr, applyEffect},
    {"-o", "--output-dir", ValueOption::Once, nullptr, applyOutputDir},
    {"--format", nullptr, ValueOption::Once, nullptr, applyFormat},
    {"--suffix", nullptr, ValueOption::Once, nullptr, applySuffix},
    {"--files-from", nullptr, ValueOption::Once, nullptr, applyFilesFrom},
    {"-j", "--threads", ValueOption::Once, nullptr, applyThreads},
    {"--memory", nullptr, ValueOption::Once, nullptr, applyMemory},
    {"--quality", nullptr, ValueOption::Once, nullptr, applyQuality},
};

// What reading one argument came to.
enum class ArgumentRead {
    Next,          // on to the next argument
    EndOfOptions,  // "--": the rest were files; the forms are checked next
    Answered,      // --help or --version: nothing else is read or checked
    Failed,        // a usage error
};

// The command line read an argument at a time into options and files.
class ArgumentReader {
  public:
    explicit ArgumentReader(const QStringList& arguments) : arguments_(arguments) {}
    ArgumentRead read();  // all the arguments
    // These three are the results, to be looked at after read(). error is set when that came to
    // Failed, and options may then be partly filled.
    FxOptions options;
    QStringList files;
    QString error;

  private:
    ArgumentRead readOne();
    ArgumentRead set(const Flag& flag);
    std::optional<ArgumentRead> readValueOption(const QString& argument);
    bool splitInPlace(const QString& argument);
    std::optional<QString> valueOf(const QString& argument, const char* option);
    ArgumentRead take(const ValueOption& option, const QString& value);
    ArgumentRead fail(const QString& why) {
        error = why;
        return ArgumentRead::Failed;
    }

    QStringList arguments_;  // short options given together are split in place
    // The first argument not yet read. valueOf moves it past a value it takes, and splitInPlace
    // moves it back onto the pieces.
    qsizetype next_ = 0;
    // Held by their address in kValueOptions, so -o and --output-dir count as the same option.
    QList<const ValueOption*> given_;  // the options given, for those that may come once
};

ArgumentRead ArgumentReader::read() {
    ArgumentRead state = ArgumentRead::Next;
    // The size is asked for each time round, because splitting a bundle makes the list longer. An
    // empty command line leaves the state at Next.
    while (state == ArgumentRead::Next && next_ < arguments_.size())
        state = readOne();
    return state;
}

ArgumentRead ArgumentReader::readOne() {
    // next_ moves on before the argument is looked at, so that valueOf finds a value there. A copy
    // is taken because splitInPlace changes the list.
    const QString argument = arguments_[next_++];
    if (const Flag* flag = flagNamed(argument)) return set(*flag);
    if (std::optional<ArgumentRead> read = readValueOption(argument)) return *read;
    if (argument == QLatin1String("--")) {
        // Whatever follows is a file even if it starts with a dash, which is how a picture named
        // "-r" can be given.
        files += arguments_.mid(next_);
        return ArgumentRead::EndOfOptions;
    }
    // Comes after the exact names and before the unknown options, since a bundle such as -r0 would
    // otherwise be refused as one.
    if (splitInPlace(argument)) return ArgumentRead::Next;
    // A lone "-" passes on to the files, where it stands for standard input or output.
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
        return fail(QStringLiteral("unknown option '%1'").arg(argument));
    files += argument;
    return ArgumentRead::Next;
}

ArgumentRead ArgumentReader::set(const Flag& flag) {
    if (const QString why = flag.apply(options); !why.isEmpty()) return fail(why);
    // Stops the walk at once, so a mistake after --help goes unnoticed while one before it is
    // still reported.
    return options.help || options.version ? ArgumentRead::Answered : ArgumentRead::Next;
}

// nullopt when the argument is no option that takes a value.
std::optional<ArgumentRead> ArgumentReader::readValueOption(const QString& argument) {
    for (const ValueOption& option : kValueOptions) {
        std::optional<QString> value = valueOf(argument, option.name);
        if (!value && option.alias) value = valueOf(argument, option.alias);
        // valueOf has already moved next_ past a separate value, so a match has to be dealt with
        // here and cannot be tried again.
        if (value) return take(option, *value);
    }
    return std::nullopt;
}

// A bundle of short options in the argument's place, to be read next; false when it is none.
bool ArgumentReader::splitInPlace(const QString& argument) {
    const QStringList bundle = splitBundle(argument);
    if (bundle.isEmpty()) return false;
    // readOne has gone past the bundle, so this steps back to it. With "-r0" at index 3, that
    // entry is removed, -r and -0 are put at 3 and 4, and reading goes on at 3 as if they had been
    // typed apart.
    --next_;
    arguments_.removeAt(next_);
    for (qsizetype k = 0; k < bundle.size(); ++k)
        arguments_.insert(next_ + k, bundle[k]);
    return true;
}

// option=VALUE, or option and the next argument (empty when there is none); nullopt when the
// argument is not this option. "-j4" comes here split, as a bundle.
std::optional<QString> ArgumentReader::valueOf(const QString& argument, const char* option) {
    const QLatin1String name(option);
    // The size is compared before the character after the name is looked at, so the index stays
    // inside the argument. Only the first "=" separates; later ones belong to the value.
    if (argument.startsWith(name) && argument.size() > name.size() &&
        argument[name.size()] == QLatin1Char('='))
        return argument.mid(name.size() + 1);
    if (argument != name) return std::nullopt;
    // The next argument is taken whatever it looks like. That lets "--circle -5,10,20" work, and
    // also means that "-o -r" names a directory "-r".
    return next_ < arguments_.size() ? arguments_[next_++] : QString();
}

ArgumentRead ArgumentReader::take(const ValueOption& option, const QString& value) {
    if (option.count == ValueOption::Once) {
        // Looked up before the value is applied, so a second one is refused even when it is the
        // same.
        if (given_.contains(&option))
            return fail(option.twice
                            ? QString::fromLatin1(option.twice)
                            : QStringLiteral("%1 given twice").arg(QLatin1String(option.name)));
        given_ << &option;
    }
    const QString why = option.apply(options, value);
    return why.isEmpty() ? ArgumentRead::Next : fail(why);
}

// The INPUT OUTPUT form: one of each, the format from OUTPUT's extension or, for standard
// output, from --format.
FxParse singleForm(FxOptions options, const QStringList& files) {
    // Options of the other form are refused instead of being ignored, and the first one set in
    // this order is named. An empty suffix or list name can mean "not given" because applySuffix
    // and applyFilesFrom accept no empty value.
    for (const auto& [set, option] : {std::pair{!options.suffix.isEmpty(), "--suffix"},
                                      {options.recursive, "-r"},
                                      {!options.filesFrom.isEmpty(), "--files-from"},
                                      {options.nullSeparated, "-0"}})
        if (set) return refusal(QStringLiteral("%1 goes with -o DIR").arg(QLatin1String(option)));
    if (files.size() != 2)
        return refusal(QStringLiteral("give one INPUT and one OUTPUT, or INPUT... -o DIR"));
    options.inputs = {files[0]};
    options.output = files[1];
    // Standard output has no extension to go by; with --format given, applyFormat has already set
    // settings.format, so nothing is left to work out.
    if (options.output == kStandardStream) {
        if (options.formatExtension.isEmpty())
            return refusal(QStringLiteral("OUTPUT - (standard output) needs --format EXT"));
        return {options, {}};
    }
    // A named OUTPUT has its format from the extension alone, so the two can never contradict each
    // other.
    if (!options.formatExtension.isEmpty())
        return refusal(
            QStringLiteral("--format goes with -o DIR or OUTPUT -; a named OUTPUT's "
                           "extension gives its format"));
    const QString extension = suffixOf(options.output);
    const std::optional<OutputFormat> chosen = outputFormatForExtension(extension);
    if (!chosen)
        return refusal(
            QStringLiteral("cannot tell the format of '%1': OUTPUT must end in one of %2 "
                           "(to write into a directory, give -o DIR)")
                .arg(options.output, acceptedExtensions()));
    options.settings.format = *chosen;
    return {options, {}};
}

// The INPUT... -o DIR form: inputs named or listed, none of them standard input.
FxParse batchForm(FxOptions options, const QStringList& files) {
    // -0 only says how a list is separated, so it means nothing without one.
    if (options.nullSeparated && options.filesFrom.isEmpty())
        return refusal(QStringLiteral("-0 goes with --files-from FILE"));
    if (files.isEmpty() && options.filesFrom.isEmpty())
        return refusal(
            QStringLiteral("give at least one INPUT (or --files-from FILE) with -o DIR"));
    // An output under DIR is named after its input, and standard input has no name. Only the
    // command line is checked here, as the list has not been read yet.
    if (files.contains(kStandardStream))
        return refusal(QStringLiteral("INPUT - (standard input) goes with one OUTPUT, not -o DIR"));
    options.inputs = files;
    return {options, {}};
}

}  // namespace

FxParse parseFxArguments(const QStringList& commandLine) {
    ArgumentReader reader(commandLine);
    switch (reader.read()) {
        case ArgumentRead::Failed:
            return refusal(reader.error);
        case ArgumentRead::Answered:
            // Returned ahead of the checks below, so --help and --version work without any files.
            // The error is empty, so the caller has to look at options.help and options.version.
            return {reader.options, {}};
        // Next at this point means that the arguments ran out without "--"; both cases go on to
        // the same checks.
        case ArgumentRead::Next:
        case ArgumentRead::EndOfOptions:
            break;
    }
    // Checked after the walk because --circle may come after --effect. A circle without effects is
    // accepted.
    if (!reader.options.effects.empty() && !reader.options.circle)
        return refusal(
            QStringLiteral("--effect needs --circle X,Y,R, the circle every effect works "
                           "around (--circle 50%,50%,40%; 0,0,0 for none)"));
    // applyOutputDir accepts no empty value, so an empty outputDir means that -o was not given.
    return reader.options.outputDir.isEmpty() ? singleForm(reader.options, reader.files)
                                              : batchForm(reader.options, reader.files);
}

}  // namespace lumora
