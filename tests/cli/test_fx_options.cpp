/*
 * Checks how a lumora-fx command line becomes options and how its progress line is worded, by
 * calling the parsing and formatting functions directly. Argument lists go into parseFxArguments,
 * which hands back either options or an error text; circles, output names, progress texts and time
 * estimates are tested through their own functions. Most tests come in pairs: a slot ending in
 * _data fills a table, and Qt Test runs the slot of the same name once for each row. The file
 * names in the lists are plain strings that no test here creates. No state is shared between
 * tests, so they can run in any order.
 */
#include <QTest>
#include <cmath>
#include <optional>

#include "cli/fx_options.h"
#include "cli/progress_line.h"
#include "support/test_main.h"

using namespace lumora;

// Lets a data table hold this type as a column, since addColumn and QFETCH pass values through
// Qt's meta-type system. The macro has to stand outside any namespace, hence the full names here
// and in the next line.
Q_DECLARE_METATYPE(lumora::FxPixelCircle)
Q_DECLARE_METATYPE(lumora::OutputFormat)

namespace QTest {
// Gives QCOMPARE a text for a circle, so a failing row shows both values, such as 50,30,24,
// instead of only saying that they differ.
template <>
char* toString(const lumora::FxPixelCircle& c) {
    // The joined text is a temporary that ends with this statement, so a copy is returned. Qt Test
    // takes ownership and frees it with delete[], which matches qstrdup's allocation.
    return qstrdup(QByteArray::number(c.x) + "," + QByteArray::number(c.y) + "," +
                   QByteArray::number(c.radius));
}
}  // namespace QTest

// Qt Test finds the private slots through the meta-object and pairs them by name, so a test and
// its _data slot must be renamed together.
class FxOptionsTest : public QObject {
    Q_OBJECT
  private slots:
    void parsesCircleAndEffectsInOrder() {
        const FxParse parsed = parseFxArguments({"--circle", "120,80,50", "--effect", "TintRed",
                                                 "--effect=LitNormal", "in.jpg", "out.bmp"});
        // QVERIFY2 leaves the test function on failure, so the lines below can dereference
        // options; on failure the parser's own error text is printed.
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        // A circle given in pixels does not depend on the picture: 120,80,50 comes back unchanged
        // although the picture is only 10 by 10, neither scaled nor clipped.
        QCOMPARE(resolveCircle(*parsed.options->circle, QSize(10, 10)),
                 (FxPixelCircle{120, 80, 50}));
        // Each --effect adds an entry, whether its value is the next argument or follows '='.
        // QCOMPARE wants the same type on both sides, hence size_t(2).
        QCOMPARE(parsed.options->effects.size(), size_t(2));
        QCOMPARE(parsed.options->effects[0]->transform, TransformId::TintRed);
        QCOMPARE(parsed.options->effects[1]->transform, TransformId::LitNormal);
        QCOMPARE(parsed.options->inputs, QStringList{"in.jpg"});
        QCOMPARE(parsed.options->output, QStringLiteral("out.bmp"));
        // No --format was given; the format follows from the extension of out.bmp. Quality still
        // gets its default, though the output is not a JPEG.
        QCOMPARE(parsed.options->settings.format, OutputFormat::Bmp);
        QCOMPARE(parsed.options->settings.quality, kDefaultJpegQuality);
    }
    void withoutACircleTheSelectionIsUnset() {
        // The input "a" has no extension and is still accepted, as only the output's name has to
        // tell a format.
        const FxParse parsed = parseFxArguments({"a", "b.bmp"});
        QVERIFY(parsed.options);
        QVERIFY(!parsed.options->circle);
    }

    void circles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // clang-format off
        QTest::newRow("plain")             << "1,2,3"             << true;
        // The centre may lie outside the picture, so its coordinates may be negative; a radius may
        // be zero but not below.
        QTest::newRow("negative centre")   << "-10,-20,5"         << true;
        QTest::newRow("zero radius")       << "5,5,0"             << true;
        QTest::newRow("negative radius")   << "5,5,-1"            << false;
        // Decimals belong to percentages only: 1.5 pixels is refused, while 12.5% further down is
        // taken.
        QTest::newRow("fraction")          << "1.5,2,3"           << false;
        QTest::newRow("two numbers")       << "1,2"               << false;
        QTest::newRow("four numbers")      << "1,2,3,4"           << false;
        QTest::newRow("spaces")            << "1, 2, 3"           << false;
        QTest::newRow("words")             << "a,b,c"             << false;
        // 99999999 would fit a 32-bit int, so the refusal comes from a limit of the parser's own
        // and not from integer overflow.
        QTest::newRow("huge")              << "1,2,99999999"      << false;
        QTest::newRow("percentages")       << "50%,50%,40%"       << true;
        // The unit is chosen for each of the three numbers separately, so a centre in percent can
        // go with a radius in pixels.
        QTest::newRow("mixed")             << "50%,50%,300"       << true;
        // Three decimals are the most a percentage may have: 0.125% parses, 1.2345% below does
        // not.
        QTest::newRow("decimal percent")   << "12.5%,0.125%,33.3%" << true;
        QTest::newRow("negative percent")  << "-50%,150%,10%"     << true;
        QTest::newRow("negative radius %") << "5,5,-1%"           << false;
        QTest::newRow("four decimals")     << "1.2345%,1,1"       << false;
        QTest::newRow("percent twice")     << "50%%,1,1"          << false;
        QTest::newRow("percent alone")     << "%,1,1"             << false;
        // A dot must be followed by at least one digit.
        QTest::newRow("dot only")          << "5.%,1,1"           << false;
        // clang-format on
    }
    void circles() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Only acceptance is compared here; the values a circle resolves to are checked in
        // percentagesResolveAgainstThePicture.
        QCOMPARE(parseCircle(text).has_value(), valid);
    }

    // Percentages of the width, the height and the shorter side, to whole pixels half to even.
    void percentagesResolveAgainstThePicture_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<FxPixelCircle>("expected");
        // clang-format off
        QTest::newRow("centre, 40 %")     << "50%,50%,40%"   << QSize(100, 60)   << FxPixelCircle{50, 30, 24};
        // Half of 101 is 50.5 and goes to the even 50; half of 51 is 25.5 and goes to the even 26.
        // The radius is taken from the shorter side, 51, so it is 26 too.
        QTest::newRow("odd sizes")        << "50%,50%,50%"   << QSize(101, 51)   << FxPixelCircle{50, 26, 26};
        // 100% of a height of 480 is 480, one past the last row (479); the result is not pulled
        // back into the picture.
        QTest::newRow("edges")            << "0%,100%,100%"  << QSize(640, 480)  << FxPixelCircle{0, 480, 480};
        QTest::newRow("mixed")            << "50%,50%,300"   << QSize(7, 3)      << FxPixelCircle{4, 2, 300};
        // 12.5% of 4 is 0.5, which goes to 0, and 37.5% of 4 is 1.5, which goes to 2. Rounding
        // halves up would give 1 for the first.
        QTest::newRow("halves to even")   << "12.5%,37.5%,0%" << QSize(4, 4)     << FxPixelCircle{0, 2, 0};
        // -50% of 5 is -2.5, and the even neighbour is -2; rounding halves away from zero would
        // give -3.
        QTest::newRow("negative half")    << "-50%,10,1"     << QSize(5, 5)      << FxPixelCircle{-2, 10, 1};
        QTest::newRow("past the picture") << "150%,-25%,1%"  << QSize(1000, 10)  << FxPixelCircle{1500, -2, 0};
        // 33.333% of 3000 is 999.99 and 66.667% is 2000.01, so both round to the nearest whole
        // pixel. The 0.001% of 100000 is exactly 1, which shows that the third decimal counts.
        QTest::newRow("thousandths")      << "33.333%,0.001%,66.667%" << QSize(3000, 100000) << FxPixelCircle{1000, 1, 2000};
        QTest::newRow("pixels as given")  << "5000,5000,100" << QSize(10, 10)    << FxPixelCircle{5000, 5000, 100};
        // Every value is 0.5 and goes to 0, so a circle in a one-pixel picture can end up with
        // radius 0.
        QTest::newRow("1x1")              << "50%,50%,50%"   << QSize(1, 1)      << FxPixelCircle{0, 0, 0};
        // clang-format on
    }
    void percentagesResolveAgainstThePicture() {
        QFETCH(QString, text);
        QFETCH(QSize, picture);
        QFETCH(FxPixelCircle, expected);
        const std::optional<FxCircle> circle = parseCircle(text);
        QVERIFY(circle);
        QCOMPARE(resolveCircle(*circle, picture), expected);
    }

    void outputFormatsByExtension_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<OutputFormat>("format");
        // clang-format off
        QTest::newRow("bmp")        << "a.bmp"      << true  << OutputFormat::Bmp;
        QTest::newRow("PNG")        << "dir/a.PNG"  << true  << OutputFormat::Png;
        QTest::newRow("jpg")        << "a.jpg"      << true  << OutputFormat::Jpeg;
        // Only the text after the last dot is the extension, and its case does not matter.
        QTest::newRow("JpEg")       << "a.b.JpEg"   << true  << OutputFormat::Jpeg;
        QTest::newRow("tif")        << "a.tif"      << true  << OutputFormat::Tiff;
        QTest::newRow("TIFF")       << "a.TIFF"     << true  << OutputFormat::Tiff;
        // In the rows that must fail, the format column is a filler that the test never compares.
        QTest::newRow("none")       << "a"          << false << OutputFormat::Bmp;
        QTest::newRow("dot only")   << "a."         << false << OutputFormat::Bmp;
        QTest::newRow("gif")        << "a.gif"      << false << OutputFormat::Bmp;
        QTest::newRow("WebP")       << "a.WebP"     << true  << OutputFormat::Webp;
        // The dot is in the directory's name, so the file itself has no extension and the output
        // is refused.
        QTest::newRow("in a dir.d") << "out.d/a"    << false << OutputFormat::Bmp;
        // clang-format on
    }
    void outputFormatsByExtension() {
        QFETCH(QString, output);
        QFETCH(bool, valid);
        QFETCH(OutputFormat, format);
        const FxParse parsed = parseFxArguments({"in.jpg", output});
        QCOMPARE(parsed.options.has_value(), valid);
        // A refused output must name the extensions that would work, so a format added to or taken
        // from the parser's list changes this text as well.
        if (valid)
            QCOMPARE(parsed.options->settings.format, format);
        else
            QVERIFY2(parsed.error.contains("bmp, png, jpg, jpeg, tif, tiff, webp"),
                     qPrintable(parsed.error));
    }

    void manyInputsIntoADirectory() {
        // Inputs and options are mixed on purpose: with -o, names without an option are inputs
        // wherever they stand, and they keep their order.
        const FxParse parsed =
            parseFxArguments({"--circle", "1,1,1", "--effect", "LitRed", "a.jpg", "-o", "out",
                              "b.bmp", "--format", "PNG", "--quality", "70", "--quiet", "c.gif"});
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->inputs, (QStringList{"a.jpg", "b.bmp", "c.gif"}));
        QCOMPARE(parsed.options->outputDir, QStringLiteral("out"));
        QCOMPARE(parsed.options->settings.format, OutputFormat::Png);
        // The extension is kept as typed, in capitals, while the format it stands for was
        // recognised without regard to case.
        QCOMPARE(parsed.options->formatExtension, QStringLiteral("PNG"));
        QCOMPARE(parsed.options->settings.quality, 70);
        QVERIFY(parsed.options->quiet);
        // Without --format each input keeps its own format (outputForExtension).
        const FxParse plain = parseFxArguments({"a.jpg", "-o", "out"});
        QVERIFY(plain.options);
        QCOMPARE(plain.options->formatExtension, QString());
    }

    // Short options given together, as getopt takes them; a value option ends the bundle, its
    // value the rest of it or the next argument.
    void bundledShortOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("outputDir");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("flags");  // r, 0, q as set
        // clang-format off
        QTest::newRow("-0r")         << QStringList{"-0r", "--files-from", "l", "-o", "d"} << "d" << 0 << "r0";
        // The list named by --files-from takes the place of input names, so this row parses
        // without one, while "-o without inputs" in badArguments fails.
        QTest::newRow("-rq0")        << QStringList{"-rq0", "--files-from", "l", "-o", "d"} << "d" << 0 << "r0q";
        QTest::newRow("-ro DIR")     << QStringList{"a", "-ro", "d"}                 << "d"  << 0 << "r";
        // The o takes a value, so the rest of the bundle, "dir", is that value and is not read as
        // further options.
        QTest::newRow("-roDIR")      << QStringList{"a", "-rodir"}                   << "dir" << 0 << "r";
        QTest::newRow("-rj4")        << QStringList{"a", "-rj4", "-o", "d"}          << "d"  << 4 << "r";
        QTest::newRow("-qj 3")       << QStringList{"a", "-qj", "3", "-o", "d"}      << "d"  << 3 << "q";
        // The argument after --suffix is its value even though it looks like a bundle, so neither
        // flag may be set.
        QTest::newRow("a value stays") << QStringList{"a", "--suffix", "-0r", "-o", "d"} << "d" << 0 << "";
        // After "--" nothing is an option any more, so "-0r" becomes an input name.
        QTest::newRow("after --")    << QStringList{"-o", "d", "--", "-0r"}          << "d"  << 0 << "";
        // clang-format on
    }
    void bundledShortOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, outputDir);
        QFETCH(int, threads);
        QFETCH(QString, flags);
        const FxParse parsed = parseFxArguments(arguments);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->outputDir, outputDir);
        // Rows without -j expect 0, the value that stands for no thread count given.
        QCOMPARE(parsed.options->threads, threads);
        QCOMPARE(parsed.options->recursive, flags.contains('r'));
        QCOMPARE(parsed.options->nullSeparated, flags.contains('0'));
        QCOMPARE(parsed.options->quiet, flags.contains('q'));
        // These two checks hang on the row's name; renaming a row in the table would silently drop
        // its check.
        if (QTest::currentDataTag() == QByteArray("a value stays"))
            QCOMPARE(parsed.options->suffix, "-0r");
        if (QTest::currentDataTag() == QByteArray("after --"))
            QCOMPARE(parsed.options->inputs, QStringList{"-0r"});
    }

    // Every option that takes a value takes it as the next argument, after '=', or (a short
    // one) joined to it; an alias sets the same option.
    void valuesInEveryForm_data() {
        // Each row spells the same settings in another way, so one set of expected values serves
        // them all.
        QTest::addColumn<QStringList>("arguments");
        // clang-format off
        QTest::newRow("next argument") << QStringList{"a", "-o", "d", "--suffix", "_x", "-j", "3", "--quality", "70", "--memory", "1G", "--format", "png"};
        QTest::newRow("after '='")     << QStringList{"a", "-o=d", "--suffix=_x", "-j=3", "--quality=70", "--memory=1G", "--format=png"};
        QTest::newRow("joined, alias") << QStringList{"a", "-od", "--suffix=_x", "-j3", "--quality", "70", "--memory=1G", "--format=png"};
        QTest::newRow("long aliases")  << QStringList{"a", "--output-dir", "d", "--suffix", "_x", "--threads=3", "--quality=70", "--memory", "1G", "--format", "png"};
        // clang-format on
    }
    void valuesInEveryForm() {
        QFETCH(QStringList, arguments);
        const FxParse parsed = parseFxArguments(arguments);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->outputDir, QStringLiteral("d"));
        QCOMPARE(parsed.options->suffix, QStringLiteral("_x"));
        QCOMPARE(parsed.options->threads, 3);
        QCOMPARE(parsed.options->settings.quality, 70);
        // 1G is 2 to the power of 30, 1073741824 bytes. The 64-bit operand also gives QCOMPARE the
        // type it needs to match the option's.
        QCOMPARE(parsed.options->memoryBudget, std::int64_t(1) << 30);
        QCOMPARE(parsed.options->settings.format, OutputFormat::Png);
    }

    // An option that takes one value may come once, whatever its forms and names; --effect as
    // often as wanted.
    void aValueOptionComesOnce_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");  // empty: parses
        // clang-format off
        QTest::newRow("suffix")     << QStringList{"a", "-o", "d", "--suffix=_a", "--suffix", "_b"} << "--suffix given twice";
        QTest::newRow("-j, alias")  << QStringList{"a", "-o", "d", "-j", "2", "--threads=3"} << "-j given twice";
        // The message names the option as -o although --output-dir came first, so aliases are
        // counted and reported under one name.
        QTest::newRow("-o, alias")  << QStringList{"a", "--output-dir", "d", "-o", "e"} << "-o given twice";
        // Repeating the very same value is refused too; the values are not compared.
        QTest::newRow("memory")     << QStringList{"a", "-o", "d", "--memory", "1G", "--memory=1G"} << "--memory given twice";
        QTest::newRow("quality")    << QStringList{"a", "-o", "d", "--quality=5", "--quality", "5"} << "--quality given twice";
        QTest::newRow("files-from") << QStringList{"-o", "d", "--files-from", "l", "--files-from=l"} << "--files-from given twice";
        QTest::newRow("circle")     << QStringList{"--circle=1,1,1", "--circle", "1,1,1", "a", "b.bmp"} << "--circle given twice: give one circle";
        // The same effect given twice counts twice; duplicates are not merged.
        QTest::newRow("effects")    << QStringList{"--circle=1,1,1", "--effect", "TintRed", "--effect=TintRed", "a", "b.bmp"} << "";
        // clang-format on
    }
    void aValueOptionComesOnce() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const FxParse parsed = parseFxArguments(arguments);
        QCOMPARE(parsed.error, error);
        // An empty expected error marks a row that must parse, and here the two --effect entries
        // must both be there.
        if (error.isEmpty()) QCOMPARE(parsed.options->effects.size(), size_t(2));
    }

    void batchOutputNames_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The input's directory is dropped and the new extension replaces the old one, so in/a.jpg
        // becomes out/a.png.
        QTest::newRow("plain") << "in/a.jpg"
                               << "out/a.png";
        QTest::newRow("dots in the name") << "photo.2020.JPG"
                                          << "out/photo.2020.png";
        QTest::newRow("no extension") << "/abs/raw"
                                      << "out/raw.png";
        // A leading dot starts a hidden file's name and not an extension; taking it for one would
        // leave just "out/.png".
        QTest::newRow("hidden file") << ".hidden"
                                     << "out/.hidden.png";
    }
    void batchOutputNames() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(batchOutputPath("out", input, "png"), expected);
    }

    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        // clang-format off
        QTest::newRow("unknown effect")      << QStringList{"--effect", "Sepia", "a", "b.bmp"};
        QTest::newRow("malformed circle")    << QStringList{"--circle", "1,2", "a", "b.bmp"};
        QTest::newRow("no output")           << QStringList{"a"};
        QTest::newRow("three files")         << QStringList{"a", "b", "c.bmp"};
        QTest::newRow("unknown option")      << QStringList{"--fast", "a", "b.bmp"};
        QTest::newRow("effect without name") << QStringList{"a", "b.bmp", "--effect"};
        // --format goes with -o; with a single named output the extension already decides the
        // format.
        QTest::newRow("format without -o")   << QStringList{"--format", "png", "a", "b.bmp"};
        QTest::newRow("unknown format")      << QStringList{"--format", "gif", "a", "-o", "d"};
        // An empty value after '=' counts as a value that is wrong, not as an option left out.
        QTest::newRow("empty format")        << QStringList{"--format=", "a", "-o", "d"};
        QTest::newRow("-o without inputs")   << QStringList{"-o", "d"};
        QTest::newRow("-o without dir")      << QStringList{"a", "-o"};
        // With the next row this marks the range: 0 and 101 are both refused.
        QTest::newRow("quality 0")           << QStringList{"--quality", "0", "a", "b.jpg"};
        QTest::newRow("quality 101")         << QStringList{"--quality", "101", "a", "b.jpg"};
        QTest::newRow("quality word")        << QStringList{"--quality", "high", "a", "b.jpg"};
        QTest::newRow("quality empty")       << QStringList{"--quality", "", "a", "b.jpg"};
        // A pattern that ends in '$' can match before a final newline, so this row guards against
        // "90\n" being read as 90.
        QTest::newRow("quality, newline")    << QStringList{"--quality", "90\n", "a", "b.jpg"};
        QTest::newRow("-j signed")           << QStringList{"-j", "+4", "a", "-o", "d"};
        // One unknown letter makes the whole bundle fail, although r alone is an option.
        QTest::newRow("unknown in a bundle") << QStringList{"-rz", "a", "-o", "d"};
        QTest::newRow("bundle, no value")    << QStringList{"a", "-ro"};
        // clang-format on
    }
    void badArguments() {
        QFETCH(QStringList, arguments);
        const FxParse parsed = parseFxArguments(arguments);
        // Failure means no options and a non-empty error; which message it is does not matter
        // here.
        QVERIFY(!parsed.options);
        QVERIFY(!parsed.error.isEmpty());
    }

    void progressLines_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("rate");  // files a second; negative: no estimate yet
        QTest::addColumn<double>("left");  // seconds
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("start")        << 0   << 200 << "a.jpg" << -1.0  << 0.0     << 80 << "0/200  a.jpg";
        QTest::newRow("rate and left") << 50 << 200 << "b.jpg" << 2.5   << 60.0    << 80 << "50/200  b.jpg  2.5 files/s  1:00 left";
        QTest::newRow("fast")         << 150 << 200 << "c.jpg" << 15.0  << 50 / 15.0 << 80 << "150/200  c.jpg  15 files/s  0:03 left";
        // 1999 files at 0.1 a second take 19990 s, which is 5 hours, 33 minutes and 10 seconds;
        // the hours appear only when there are some.
        QTest::newRow("hours")        << 1   << 2000 << "d"    << 0.1   << 19990.0 << 80 << "1/2000  d  0.1 files/s  5:33:10 left";
        // An empty name leaves no gap of its own: the rate follows the count after the usual two
        // spaces.
        QTest::newRow("done")         << 3   << 3   << ""      << 2.0   << 0.0     << 80 << "3/3  2.0 files/s  0:00 left";
        // The name gives way first and loses its beginning, so the extension stays readable. With
        // "…vwxyz.jpg" the line has 39 characters, one less than the 40 columns.
        QTest::newRow("long name")    << 1   << 2   << "abcdefghijklmnopqrstuvwxyz.jpg" << 1.0 << 1.0 << 40
                                      << "1/2  …vwxyz.jpg  1.0 files/s  0:01 left";
        // With no room for a name it is left out, and the rest is then cut at 19 characters, even
        // in the middle of the time.
        QTest::newRow("narrow")       << 1   << 2   << "abc.jpg" << 1.0 << 1.0 << 20 << "1/2  1.0 files/s  0";
        // clang-format on
    }
    void progressLines() {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(QString, name);
        QFETCH(double, rate);
        QFETCH(double, left);
        QFETCH(int, columns);
        QFETCH(QString, expected);
        // The table cannot hold a missing value, so a negative rate stands for no estimate yet.
        const std::optional<ProgressEstimate> estimate =
            rate < 0 ? std::nullopt : std::optional(ProgressEstimate{rate, left});
        const QString text = progressText(done, total, name, estimate, columns);
        QCOMPARE(text, expected);
        // One column stays free, since a line that fills the last column can make a terminal wrap.
        QVERIFY(text.size() < columns);
    }

    // The speed and time left, the pictures in flight counted for the time they have had.
    void progressEstimates_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("lanes");
        QTest::addColumn<double>("now");
        // Holds at most one time per working lane. The next picture in a lane is taken to start at
        // that lane's report, and a lane with no report yet to have been busy since 0.
        QTest::addColumn<QList<double>>("recent");  // the last reports' times
        QTest::addColumn<double>("rate");           // negative: no estimate
        QTest::addColumn<double>("left");
        // clang-format off
        QTest::newRow("nothing done yet")   << 0 << 30 << 4 << 5.0 << QList<double>{} << -1.0 << 0.0;
        // One lane: files done over the time, as a plain average.
        QTest::newRow("one lane")           << 50 << 200 << 1 << 20.0 << QList<double>{20} << 2.5 << 60.0;
        // A picture takes 20 / 50 = 0.4 s. The 150 left would need 60 s, less the 0.2 s the
        // current one has already had.
        QTest::newRow("one lane, mid-file") << 50 << 200 << 1 << 20.2 << QList<double>{20} << 2.5 << 59.8;
        // 30 pictures of 10 s on four lanes: the first report comes when the first four are
        // nearly done, the fifth just started; 29 left take 70 s (files over time said 290).
        QTest::newRow("30 large, first")    << 1 << 30 << 4 << 10.0 << QList<double>{10} << 0.4 << 65.0;
        // The mean is (10 + 10.1 + 10.1 + 10.2) / 4 = 10.1 s a picture. Of the 26 left, four are
        // in flight and need 9.9, 10, 10 and 10.1 s more; the other 22 need the full time, and the
        // four lanes share the sum.
        QTest::newRow("30 large, four")     << 4 << 30 << 4 << 10.2 << QList<double>{10, 10.1, 10.1, 10.2}
                                            << 4 / 10.1 << (9.9 + 10 + 10 + 10.1 + 22 * 10.1) / 4;
        // The four times add up to 390 s of work for 29 pictures. The one left started at the
        // earliest of these reports, 95, so 5 s of its time are gone; it runs alone, so nothing is
        // divided by the lanes.
        QTest::newRow("30 large, the last") << 29 << 30 << 4 << 100.0 << QList<double>{95, 97, 98, 100}
                                            << 4 / (390 / 29.0) << 390 / 29.0 - 5;
        // The first of 20,000 small ones (the later ones in flight since the start).
        QTest::newRow("20,000, first")      << 1 << 20000 << 4 << 0.05 << QList<double>{0.05}
                                            << 80.0 << (0.05 + 19995 * 0.05) / 4;
        // A group of 64 named at once: as files over time.
        QTest::newRow("20,000, a group")    << 64 << 20000 << 4 << 0.2 << QList<double>{0.2, 0.2, 0.2, 0.2}
                                            << 320.0 << 19936 / 320.0;
        // Fewer jobs than lanes: two lanes, the other picture in flight since the start.
        QTest::newRow("two jobs")           << 1 << 2 << 4 << 5.0 << QList<double>{5} << 0.4 << 0.0;
        // The picture in flight has had 7 s against a mean of 2 s. Its remainder counts as 0, not
        // as -5, which leaves one waiting picture of 2 s.
        QTest::newRow("overdue")            << 1 << 3 << 1 << 9.0 << QList<double>{2} << 0.5 << 2.0;
        // Only three of the four lanes can have had work, so the rate is 3 divided by the mean of
        // 7 / 3 s.
        QTest::newRow("all done")           << 3 << 3 << 4 << 4.0 << QList<double>{1, 2, 4} << 3 / (7 / 3.0) << 0.0;
        // Two report times cannot come from one finished picture, so such input yields no
        // estimate.
        QTest::newRow("too many times")     << 1 << 30 << 4 << 5.0 << QList<double>{1, 5} << -1.0 << 0.0;
        // clang-format on
    }
    void progressEstimates() {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, lanes);
        QFETCH(double, now);
        QFETCH(QList<double>, recent);
        QFETCH(double, rate);
        QFETCH(double, left);
        const std::optional<ProgressEstimate> estimate =
            estimateProgress(done, total, lanes, now, {recent.begin(), recent.end()});
        QCOMPARE(estimate.has_value(), rate >= 0);
        if (!estimate) return;
        // The expected values are worked out by other floating-point steps than the function's, so
        // they are compared within a small tolerance.
        QVERIFY2(std::abs(estimate->filesPerSecond - rate) < 1e-9,
                 qPrintable(QString::number(estimate->filesPerSecond)));
        QVERIFY2(std::abs(estimate->secondsLeft - left) < 1e-9,
                 qPrintable(QString::number(estimate->secondsLeft)));
    }
};
// The class is defined in a .cpp file, so the moc output included below is needed for its Q_OBJECT
// code, and it has to come after the class.
LUMORA_REGISTER_TEST(FxOptionsTest)

#include "test_fx_options.moc"
