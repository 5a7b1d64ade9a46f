/*
 * Checks that worked-on strips of a picture, put together, equal what the engine draws when it
 * runs the same commands on the whole picture. Command names become a chain, the chain and a
 * selection become a StripEffects object, and the picture is cut into lists of strips that are
 * applied and reassembled for an exact pixel comparison. The whole-picture result is computed anew
 * under each kernel build, so strips and reference use the same arithmetic. The kernel choice is
 * forced from outside the objects, so a test that forces it has to lift it again at the end.
 * Further tests pin down absolute colours, the claim that a chain changes nothing, and which
 * strips are turned away.
 */
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "effects/scan.h"
#include "effects/strip_effects.h"
#include "support/engine_fixture.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

// Lets a Selection travel through Qt Test's data columns and QFETCH, which store values as meta
// types. The macro has to stand outside any namespace, so the type is written with its full name.
Q_DECLARE_METATYPE(lumora::Selection)

namespace {

// The portable build comes first and is there on every machine. Without AVX2 the loops over this
// list run once, and the warning keeps that gap visible in the test log.
QList<KernelIsa> kernelIsas() {
    if (avx2Available()) return {KernelIsa::Portable, KernelIsa::Avx2};
    qWarning("no AVX2 here: only the portable kernels are tested");
    return {KernelIsa::Portable};
}

// Turns a comma-separated list into commands, keeping order and repeats:
// "TintRed,TintBlue,TintRed" gives three entries, the first and last pointing to the same command.
// Empty parts are skipped, so "" gives an empty chain, which one test relies on. A name that is
// not found ends the process, because a misspelt row would otherwise test a shorter chain.
std::vector<const EffectCommand*> commandsNamed(const QString& names) {
    std::vector<const EffectCommand*> commands;
    for (const QString& name : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const EffectCommand* command = findEffectByTransformName(name.toStdString());
        if (!command) qFatal("no effect %s", qPrintable(name));
        commands.push_back(command);
    }
    return commands;
}

Selection circle(float x, float y, float r) {
    Selection selection;
    selection.X1 = x;
    selection.Y1 = y;
    selection.rl = r;
    return selection;
}

// The whole picture through the window's engine, each command a run of its own, with a fresh
// generator: what lumora-fx does with a picture today.
Picture wholePicture(const Picture& picture, const Selection& selection,
                     const std::vector<const EffectCommand*>& commands) {
    // One engine serves the whole chain, so each command works on the pixels left by the one
    // before, and a random command goes on from the generator state its predecessors left.
    EngineFixture<RunFeedback> engine(picture);
    engine.selection = selection;
    for (const EffectCommand* command : commands)
        if (!engine.runner.run(*command)) qFatal("no memory for the engine's run");
    return engine.canvas.drawnImage();
}

// A split of the picture's rows: the first row of each strip, in the order to apply them.
using Split = std::vector<std::pair<int, int>>;  // first row, rows

// Cuts the rows from the top, going round the list of heights and shortening the last strip to
// what remains. With a height of 61 and {7, 1, 13, 4}, eight strips reach row 50, then 7 and 1
// reach row 58, and the next 13 is cut to 3. The list must not be empty and its heights must be
// positive, or the loop could not advance.
Split byHeights(int height, const std::vector<int>& heights) {
    Split split;
    for (int y = 0, i = 0; y < height; ++i) {
        const int rows = std::min(heights[size_t(i) % heights.size()], height - y);
        split.push_back({y, rows});
        y += rows;
    }
    return split;
}

// Strips that end and start on the rows where the square and the circle begin and end.
Split atTheCircle(int height, const Selection& selection) {
    // The rows come from the same scan functions the effects library offers, not from a second
    // calculation here, so the cuts follow its own rounding of the circle.
    const TransformFields fields = scanCircle(selection);
    const SquareRange range = squareRange(fields);
    // The two ends are cuts from the start, so the strips cover the picture even when the circle
    // lies wholly outside it and adds no row.
    std::vector<int> cuts{0, height};
    // Cutting both at a border row and at the row after it makes that row a strip of its own. The
    // sums are done in 64 bits so that adding one to a very large row cannot overflow before the
    // range test drops it.
    for (std::int64_t row :
         {std::int64_t(range.firstRow), std::int64_t(range.firstRow) + 1, std::int64_t(fields.Y1),
          std::int64_t(range.lastRow), std::int64_t(range.lastRow) + 1})
        if (row > 0 && row < height) cuts.push_back(int(row));
    std::sort(cuts.begin(), cuts.end());
    // Cuts can coincide, for example for a circle of radius zero, and a repeated cut would give a
    // strip of no rows. Cuts at 0, 10, 11, 30, 50, 51 and 61 give six strips, the second being row
    // 10 alone.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    Split split;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        split.push_back({cuts[i], cuts[i + 1] - cuts[i]});
    return split;
}

// The name is for the failure message, which would otherwise not tell which way of cutting went
// wrong.
struct NamedSplit {
    const char* name;
    Split strips;
};

// Each split covers every row once; they differ in where the borders fall and in the order of
// work. For the 61-row picture the 64-row split comes down to a single strip, the case of a strip
// height larger than the picture.
std::vector<NamedSplit> splitsOf(int height, const Selection& selection) {
    // Applying the bottom strip first shows that a strip's result depends on its first row and not
    // on which strips were worked on before it. That matters for random commands, whose generator
    // position must be found from the row.
    Split reversed = byHeights(height, {7, 1, 13, 4});
    std::reverse(reversed.begin(), reversed.end());
    return {
        {"whole", {{0, height}}},
        {"one row", byHeights(height, {1})},
        {"odd heights", byHeights(height, {3, 11, 5})},
        {"64 rows", byHeights(height, {64})},
        {"at the circle", atTheCircle(height, selection)},
        {"in reverse", reversed},
    };
}

// The picture put together from its strips, each worked on apart.
Picture throughStrips(const StripEffects& effects, const Picture& picture, const Split& split,
                      int threads) {
    Picture result(picture.size(), PixelFormat::Rgb32);
    result.fill(rgbOf(1, 2, 3));  // a strip that is never written shows
    for (const auto& [first, rows] : split) {
        // The strip is a copy, so its own row 0 is row `first` of the picture. The effects learn
        // the true position from the `first` argument alone.
        Picture strip = picture.copy(0, first, picture.width(), rows);
        if (!effects.apply(strip, first, threads)) qFatal("a strip of the picture was refused");
        // Rows are copied one at a time, through each image's own line pointers, so the result
        // does not depend on how either image spaces its rows. Four bytes is the size of an Rgb32
        // pixel.
        for (int y = 0; y < rows; ++y)
            std::memcpy(result.scanLine(first + y), strip.constScanLine(y),
                        size_t(picture.width()) * 4);
    }
    return result;
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Column names and types there must match the QFETCH lines of the test.
class StripEffectsTest : public QObject {
    Q_OBJECT
  private slots:
    // Every command alone and in chains (each random command starting where the one before it
    // left the generator), on every kind of circle, on both kernel builds: any split of the
    // picture into strips gives the whole-picture engine's pixels.
    void stripsMakeTheWholePicture_data() {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<Selection>("selection");
        struct Circle {
            const char* name;
            Selection selection;
        };
        // The cases are laid out for a 97 x 61 picture, whose farthest corners are about 56.6
        // pixels from (48, 30). So radius 90 covers everything, the circle at x = -6 with radius
        // 10 reaches only to about x = 4, and the one at (150, -40) with radius 30 stays clear of
        // the picture. The half-pixel values exercise centres and radii that are not whole
        // numbers.
        const Circle circles[] = {
            {"whole", circle(48, 30, 20)},
            {"decimal", circle(40.5f, 22.5f, 12.5f)},
            {"decimal centre", circle(61.5f, 35.5f, 17)},
            {"across the corner", circle(-10, 55, 25)},
            {"by the left edge", circle(-6, 30, 10)},
            {"off the picture", circle(150, -40, 30)},
            {"zero radius", circle(30, 20, 0)},
            {"empty selection", Selection()},
            {"larger than the picture", circle(48, 30, 90)},
            {"huge", circle(48, 30, 3e6f)},
        };
        // Taking the names from the command table means a newly added command is tested alone
        // without a change here. The length is passed along with the characters, so a name need
        // not end in a zero byte.
        QStringList chains;
        for (const EffectCommand& command : kEffectCommands)
            chains << QString::fromLatin1(command.transformName.data(),
                                          qsizetype(command.transformName.size()));
        // Repeated and mixed tints show whether the generator's position is carried correctly from
        // one command to the next, including across commands of other kinds between them.
        chains << "TintRed,TintBlue,TintRed"
               << "LitNormal,TintRed,CutCircle,TintBlue,TintIris"
               << "TintIris,TintBlue,LitGreen,TintBlue";
        for (const QString& chain : chains)
            for (const Circle& c : circles)
                QTest::addRow("%s %s", qPrintable(chain), c.name) << chain << c.selection;
    }
    void stripsMakeTheWholePicture() {
        QFETCH(QString, commands);
        QFETCH(Selection, selection);
        const Picture picture = noise(97, 61);
        const std::vector<const EffectCommand*> chain = commandsNamed(commands);
        // The same object serves both kernel builds and all the splits, so applying it to one
        // strip must leave nothing behind that alters the next.
        const StripEffects effects(picture.size(), selection, chain);
        for (const KernelIsa isa : kernelIsas()) {
            forceKernelIsa(isa);
            const Picture expected = wholePicture(picture, selection, chain);
            // A claim that nothing changes is held against the engine's real output; an object
            // that makes no such claim is still tested through its strips below.
            if (effects.changesNothing()) QCOMPARE(expected, picture);
            for (const NamedSplit& split : splitsOf(picture.height(), selection)) {
                const Picture result = throughStrips(effects, picture, split.strips, 1);
                // Compared by hand because QFAIL returns from the test at once: this way the
                // forced build can be lifted first and the message can name both the split and the
                // kernels.
                if (result != expected) {
                    forceKernelIsa(std::nullopt);
                    QFAIL(qPrintable(
                        QStringLiteral("split \"%1\", %2 kernels")
                            .arg(split.name, isa == KernelIsa::Avx2 ? "AVX2" : "portable")));
                }
            }
        }
        forceKernelIsa(std::nullopt);
    }

    // Larger pictures with whole-number circles, where the tints' row kernels and the lit
    // kernels take many vector steps; strips worked on several threads each, and strips worked
    // on at once from several threads.
    void largePicturesOnManyThreads_data() {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<QSize>("size");
        // The circle spans columns 150 to 450 and reaches past the top and bottom of the 203 rows,
        // so each row holds a long run inside the circle with pixels on both sides.
        QTest::addRow("tints") << "TintRed,TintBlue,TintIris" << circle(300, 110, 150)
                               << QSize(611, 203);
        QTest::addRow("lit and tints")
            << "LitBlue,TintRed,CutCircle,TintBlue" << circle(250, 200, 260) << QSize(523, 389);
        QTest::addRow("lit circles")
            << "LitNormal,LitRed,LitGreen" << circle(600, 20, 333) << QSize(1031, 157);
    }
    void largePicturesOnManyThreads() {
        QFETCH(QString, commands);
        QFETCH(Selection, selection);
        QFETCH(QSize, size);
        const Picture picture = noise(size.width(), size.height(), 11);
        const std::vector<const EffectCommand*> chain = commandsNamed(commands);
        const StripEffects effects(size, selection, chain);
        for (const KernelIsa isa : kernelIsas()) {
            forceKernelIsa(isa);
            const Picture expected = wholePicture(picture, selection, chain);
            // For 203 rows this gives strips of 64, 17, 64, 17 and 41 rows, applied from the last
            // to the first. Each is worked on by up to four threads, so the division inside a
            // strip is tested together with the division into strips.
            Split reversed = byHeights(size.height(), {64, 17});
            std::reverse(reversed.begin(), reversed.end());
            QCOMPARE(throughStrips(effects, picture, reversed, 4), expected);

            // Every strip on its own thread at once, as a pipeline would.
            const Split split = byHeights(size.height(), {29, 64, 1});
            // The list is filled before any thread starts. Growing it later would move the
            // pictures while workers hold references to them.
            std::vector<Picture> strips;
            for (const auto& [first, rows] : split)
                strips.push_back(picture.copy(0, first, size.width(), rows));
            std::vector<std::thread> workers;
            // Workers only count refusals, because a QCOMPARE inside the lambda would return from
            // the lambda and not from the test. The count is atomic since several workers may
            // raise it together.
            std::atomic<int> refused{0};
            // The index is captured by value, as the loop goes on changing its own copy while the
            // thread runs. Each worker writes to its own strip, and the effects object is the one
            // thing they all share.
            for (size_t i = 0; i < split.size(); ++i)
                workers.emplace_back([&, i] {
                    if (!effects.apply(strips[i], split[i].first, 2)) ++refused;
                });
            // All workers must be joined before the strips are read, and destroying a thread that
            // is still joinable would end the process.
            for (std::thread& worker : workers)
                worker.join();
            QCOMPARE(refused.load(), 0);
            for (size_t i = 0; i < split.size(); ++i)
                QCOMPARE(strips[i],
                         expected.copy(0, split[i].first, size.width(), split[i].second));
        }
        forceKernelIsa(std::nullopt);
    }

    void changesNothingOnlyWhereNoPixelCanChange_data() {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<bool>("nothing");
        QTest::addRow("no command") << "" << circle(48, 30, 20) << true;
        // The nearest pixel, (96, 0), is about 67 away from the centre and the radius is 30, so
        // the tints have nothing to colour.
        QTest::addRow("tints off the picture")
            << "TintRed,TintBlue,TintIris" << circle(150, -40, 30) << true;
        QTest::addRow("tints of radius zero") << "TintRed,TintIris" << circle(30, 20, 0) << true;
        QTest::addRow("tints on the empty selection") << "TintBlue" << Selection() << true;
        // The centre is off the picture, but the corner pixel (0, 0) is only about 14.1 away,
        // within the radius of 21. Judging by the centre alone would give the wrong answer.
        QTest::addRow("tint by a corner") << "TintRed" << circle(-10, -10, 21) << false;
        QTest::addRow("plain lit around everything") << "LitNormal" << circle(48, 30, 90) << true;
        // Radius 55 falls just short of the 56.6 to the corners, so a few corner pixels are
        // outside the circle and get darkened. Together with the row before, this brackets the
        // point where the plain lit circle covers everything.
        QTest::addRow("plain lit short of a corner") << "LitNormal" << circle(48, 30, 55) << false;
        QTest::addRow("red lit around everything") << "LitRed" << circle(48, 30, 90) << false;
        QTest::addRow("cut-out around everything") << "CutCircle" << circle(48, 30, 90) << false;
        // The first command changes nothing here, since the circle covers the picture, but the
        // tints do. The answer has to take in the whole chain and not stop at its first command.
        QTest::addRow("one that changes after some that do not")
            << "LitNormal,TintRed,TintIris" << circle(48, 30, 3e6f) << false;
    }
    void changesNothingOnlyWhereNoPixelCanChange() {
        QFETCH(QString, commands);
        QFETCH(Selection, selection);
        QFETCH(bool, nothing);
        const StripEffects effects(QSize(97, 61), selection, commandsNamed(commands));
        QCOMPARE(effects.changesNothing(), nothing);
        // Black pixels show the cut-out's lift too.
        Picture picture = noise(97, 61);
        picture.setPixel(0, 0, rgbOf(0, 0, 0));
        picture.setPixel(96, 60, rgbOf(0, 0, 0));
        // The engine is consulted for the rows that expect no change, where a wrong answer would
        // lose an effect. For the others just the flag is checked.
        if (nothing) QCOMPARE(wholePicture(picture, selection, commandsNamed(commands)), picture);
    }

    // What is not a strip of the picture is refused and left as it was; a strip that shares its
    // pixels with another image is worked on without writing into the other.
    // Each command, by its name, does what the name says: what the colour becomes at a
    // distance dx from the circle's centre (circle 50,50,30 on a 101 x 101 picture of one
    // colour). A channel of -1 must come out lower than it went in (a tint's strength is drawn).
    void eachCommandDoesWhatItsNameSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("grey");  // the picture's colour, all three channels
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        // clang-format off
        QTest::newRow("LitNormal inside")  << "LitNormal" << 255 << 0  << 255 << 255 << 255;
        // At dx 45 the pixel is beyond the radius of 30, and the plain lit circle leaves a third
        // of the brightness there: 255 becomes 85.
        QTest::newRow("LitNormal outside") << "LitNormal" << 255 << 45 << 85  << 85  << 85;
        QTest::newRow("LitRed")            << "LitRed"    << 255 << 0  << 255 << 191 << 191;
        QTest::newRow("LitRed outside")    << "LitRed"    << 255 << 45 << 127 << 63  << 63;
        QTest::newRow("LitBlue")           << "LitBlue"   << 255 << 0  << 191 << 191 << 255;
        QTest::newRow("LitGreen")          << "LitGreen"  << 255 << 0  << 191 << 255 << 191;
        // Starting from black shows that the cut-out raises a channel of 0 to 1 inside the circle,
        // which keeps kept pixels apart from the pure black outside.
        QTest::newRow("CutCircle inside")  << "CutCircle" << 0   << 0  << 1   << 1   << 1;
        QTest::newRow("CutCircle outside") << "CutCircle" << 255 << 45 << 0   << 0   << 0;
        QTest::newRow("TintRed")           << "TintRed"   << 255 << 0  << 255 << -1  << -1;
        QTest::newRow("TintBlue")          << "TintBlue"  << 255 << 0  << -1  << -1  << 255;
        QTest::newRow("TintIris centre")   << "TintIris"  << 50  << 0  << 50  << 50  << 50;
        // Halfway out, at 15 of 30, blue rises by 130 from 50 to 180 while the centre stays as it
        // was. A start of 50 leaves room for that rise below 255.
        QTest::newRow("TintIris ring")     << "TintIris"  << 50  << 15 << 50  << 50  << 180;
        // clang-format on
    }
    void eachCommandDoesWhatItsNameSays() {
        QFETCH(QString, name);
        QFETCH(int, grey);
        QFETCH(int, dx);
        QFETCH(int, red);
        QFETCH(int, green);
        QFETCH(int, blue);
        Picture picture(QSize(101, 101), PixelFormat::Rgb32);
        picture.fill(rgbOf(grey, grey, grey));
        const StripEffects effects(picture.size(), circle(50, 50, 30), commandsNamed(name));
        QVERIFY(effects.apply(picture, 0));
        // The pixel lies on the centre row, so dx is its full distance from the centre. The
        // largest dx, 45, gives column 95, still inside the 101 columns.
        const Rgb pixel = picture.pixel(50 + dx, 50);
        const int expected[] = {red, green, blue};
        const int got[] = {redOf(pixel), greenOf(pixel), blueOf(pixel)};
        for (int c = 0; c < 3; ++c) {
            if (expected[c] < 0)
                QVERIFY2(got[c] < grey, qPrintable(QString::number(got[c])));
            else
                QCOMPARE(got[c], expected[c]);
        }
    }

    void refusesWhatIsNotAStripOfThePicture() {
        const StripEffects effects(QSize(97, 61), circle(48, 30, 20), commandsNamed("LitRed"));
        const Picture rows = noise(97, 8);
        // The strip comes in by value and is compared with a deep copy taken beforehand, so a
        // refusal that had already altered some pixels would count as a failure.
        auto refused = [&](Picture strip, int firstRow) {
            const Picture before = strip.copy();
            return !effects.apply(strip, firstRow, 1) && strip == before;
        };
        QVERIFY(refused(noise(96, 8), 0));
        // The same pixels under a format with alpha must be refused: the size and position are
        // right, so the format alone decides.
        Picture translucent = rows.copy();
        QVERIFY(translucent.reinterpretAsFormat(PixelFormat::Argb32));
        QVERIFY(refused(translucent, 0));
        QVERIFY(refused(rows, -1));
        // Eight rows from row 54 would end at 62, one past the picture's 61. From row 53 they end
        // exactly at 61, which is why that call further down is accepted.
        QVERIFY(refused(rows, 54));
        QVERIFY(refused(Picture(), 0));
        Picture last = rows;
        QVERIFY(effects.apply(last, 53, 1));
        // Comparing with freshly made noise works because the same arguments give the same
        // picture. It shows that the change to `last` did not reach the pixels it shared with
        // `rows`.
        QCOMPARE(rows, noise(97, 8));
        QVERIFY(last != rows);
    }
};
LUMORA_REGISTER_TEST(StripEffectsTest)

#include "test_strip_effects.moc"
