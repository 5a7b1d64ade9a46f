/*
 * Holds the fast scans to the literal one: runScan, scanWith and StripEffects must give the pixels
 * that referenceScan gets one position at a time. The comparisons vary the circle, the number of
 * threads, the strip height and the kernel build. forceKernelIsa picks the build for the scans
 * that follow it, so tests that use it hand the choice back with std::nullopt at the end. Scans
 * that draw random values agree only if both sides start from the same random base.
 */
#include <QTest>

#include "effects/scan.h"
#include "effects/strip_effects.h"
#include "reference_scan.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

// QFETCH and addColumn need the type known to Qt's meta-type system. The macro has to stand
// outside any namespace, hence the full name.
Q_DECLARE_METATYPE(lumora::TransformFields)

namespace {

// Both builds of the lit kernels where the processor runs both.
QList<KernelIsa> kernelIsas() {
    if (avx2Available()) return {KernelIsa::Portable, KernelIsa::Avx2};
    qWarning("no AVX2 here: only the portable kernels are tested");
    return {KernelIsa::Portable};
}

// A transform no kernel is made for: the colour's channels turned about.
ColourWord turnedChannels(ColourWord w, const TransformFields&, RandomStream&) {
    // Swaps the lowest and third bytes and keeps the middle one: 0x010203 becomes 0x030201.
    return (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF);
}

// Scans from source into a separate target, so the pixels outside a square have to be copied over
// as well.
Picture fastScan(const EffectCommand& command, const Picture& source, const TransformFields& circle,
                 std::uint64_t randomBase, int threads) {
    Picture target(source.size(), PixelFormat::Rgb32);
    target.fill(rgbOf(1, 2, 3));  // so that an unwritten pixel shows
    runScan(command, source, target, circle, randomBase, threads);
    return target;
}

}  // namespace

class ScanTest : public QObject {
    Q_OBJECT
  private slots:
    // The processor's own answer, as the compiler's runtime reads it.
    void avx2IsWhatTheProcessorSays() {
#if defined(__x86_64__)
        QCOMPARE(avx2Available(), bool(__builtin_cpu_supports("avx2")));
#else
        // On any other processor the answer must be no, which leaves kernelIsas with the portable
        // build alone.
        QVERIFY(!avx2Available());
#endif
    }
    void squareOfTenTenRadiusThreeIs36Positions() {
        // Rows and columns run from 10 - 3 = 7 to 10 + 3 - 1 = 12, six each way. With radius 0 the
        // last would be 9, before the first at 10, and the count must be 0 rather than negative.
        const SquareRange range = squareRange({10, 10, 3, 0, 0});
        QCOMPARE(range.firstRow, 7);
        QCOMPARE(range.lastRow, 12);
        QCOMPARE(range.firstColumn, 7.0);
        QCOMPARE(range.columnCount, std::int64_t(6));
        QCOMPARE(range.positions(), std::int64_t(36));
        QCOMPARE(squareRange({10, 10, 0, 0, 0}).positions(), std::int64_t(0));
    }

    // Every command, on circles inside, across the edges, beyond the canvas and of radius 0,
    // with one thread and with several: the fast scan equals the literal one.
    void matchesTheLiteralScan_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<TransformFields>("circle");
        struct Circle {
            const char* name;
            TransformFields fields;
        };
        // The circles are meant for the 43 by 31 picture of the test below. "far away" has no
        // position on it, with columns 497 to 502 and rows -303 to -298, yet the square still
        // counts 36 positions. "radius 1" is a square of a single pixel.
        const Circle circles[] = {
            {"inside", {20, 15, 9, 0, 0}},
            {"no circle yet", {0, 0, 0, 0, 0}},
            {"top-left edge", {2, 3, 8, 0, 0}},
            {"bottom-right edge", {40, 28, 6, 0, 0}},
            {"larger than the canvas", {21, 14, 40, 0, 0}},
            {"centre outside", {-5, 40, 12, 0, 0}},
            {"far away", {500, -300, 3, 0, 0}},
            {"radius 1", {5, 5, 1, 0, 0}},
            {"radius 2", {5, 5, 2, 0, 0}},
        };
        // Each row carries the command's index, and the test looks the command up again in the
        // table.
        for (int i = 0; i < int(kEffectCommands.size()); ++i)
            for (const Circle& c : circles)
                QTest::addRow("%s %s", kEffectCommands[size_t(i)].transformName.data(), c.name)
                    << i << c.fields;
    }
    void matchesTheLiteralScan() {
        QFETCH(int, command);
        QFETCH(TransformFields, circle);
        const EffectCommand& effect = kEffectCommands[size_t(command)];
        const Picture source = noise(43, 31);
        // A random base other than 0 shows up a scan that ignores the base it is given.
        const ReferenceResult expected = referenceScan(effect, source, circle, 1234);
        for (const KernelIsa isa : kernelIsas()) {
            forceKernelIsa(isa);
            QCOMPARE(fastScan(effect, source, circle, 1234, 1), expected.image);
            // Seven threads cannot share 31 rows evenly, so strips of unequal height are covered
            // too.
            QCOMPARE(fastScan(effect, source, circle, 1234, 7), expected.image);
        }
        forceKernelIsa(std::nullopt);
        // The literal scan counts positions off the canvas as well, so this holds positions() to
        // the full square and not to the part that is visible.
        if (effect.region == ScanRegion::Square)
            QCOMPARE(std::int64_t(expected.visited), squareRange(circle).positions());
    }

    // Large circles take the tints' row kernels through many steps and a divisor with a long
    // shift; odd radii and a centre off the canvas's middle leave tails of every length.
    void tintsMatchTheLiteralScanOnLargeCircles() {
        const Picture source = noise(263, 181, 5);
        for (const TransformId id :
             {TransformId::TintRed, TransformId::TintBlue, TransformId::TintIris})
            for (const TransformFields circle :
                 {TransformFields{131, 90, 89, 0, 0}, TransformFields{100, 50, 300, 0, 0},
                  TransformFields{7, 170, 61, 0, 0}}) {
                // With centre (100, 50) and radius 300 the square is 600 wide and starts at column
                // -200, row -250. Canvas pixel (0, 0) is then position 250 * 600 + 200 = 150200,
                // and TintRed and TintBlue must use the draw that lies that far past the base of
                // 77.
                const ReferenceResult expected =
                    referenceScan(effectCommand(id), source, circle, 77);
                for (const KernelIsa isa : kernelIsas()) {
                    forceKernelIsa(isa);
                    QCOMPARE(fastScan(effectCommand(id), source, circle, 77, 3), expected.image);
                }
            }
        forceKernelIsa(std::nullopt);
    }

    // The fast lit path works with per-channel factors: every channel value, inside and outside,
    // must come out as the rule says.
    void everyChannelValueFollowsTheRule() {
        Picture source(256, 2, PixelFormat::Rgb32);
        for (int v = 0; v < 256; ++v) {
            // The offsets of 85 and 170 wrap at 256, so each channel takes all 256 values over the
            // row while the three differ within a pixel. Column 200 holds (200, 29, 114).
            source.setPixel(v, 0, rgbOf(v, (v + 85) % 256, (v + 170) % 256));
            source.setPixel(v, 1, rgbOf(0, 0, v % 2));  // black and near-black for the cut-out
        }
        for (const EffectCommand& effect : kEffectCommands) {
            if (effect.region != ScanRegion::WholeCanvas) continue;
            // Radius 1000 puts the whole picture inside the circle. Radius 0 around (-9999, 0)
            // puts it all outside.
            for (const TransformFields circle :
                 {TransformFields{128, 1, 1000, 0, 0}, TransformFields{-9999, 0, 0, 0, 0}})
                for (const KernelIsa isa : kernelIsas()) {
                    forceKernelIsa(isa);
                    QCOMPARE(fastScan(effect, source, circle, 0, 1),
                             referenceScan(effect, source, circle, 0).image);
                }
            forceKernelIsa(std::nullopt);
        }
    }

    void squareWithFractionalCentreMatchesTooAndRoundsColumns() {
        const Picture source = noise(30, 20);
        for (const EffectCommand& effect : kEffectCommands) {
            // Columns step from 6.5 to 13.5, and halves round to the even neighbour, so the scan
            // visits 6, 8, 8, 10, 10, 12, 12, 14. Columns 8, 10 and 12 are transformed twice, the
            // second time from the first result, and the odd ones are skipped. A fast scan that
            // treated the square as a solid block would differ.
            const TransformFields circle{10.5f, 9.5f, 4, 0, 0};
            QCOMPARE(fastScan(effect, source, circle, 5, 3),
                     referenceScan(effect, source, circle, 5).image);
        }
    }

    void resultIsTheSameOnAnyNumberOfThreads() {
        // 401 is prime, so none of the thread counts splits the rows evenly.
        const Picture source = noise(300, 401);
        for (const EffectCommand& effect : kEffectCommands) {
            const TransformFields circle{150, 200, 120, 0, 0};
            const Picture one = fastScan(effect, source, circle, 99, 1);
            for (int threads : {2, 3, 15, 64})
                QCOMPARE(fastScan(effect, source, circle, 99, threads), one);
        }
    }

    // Either scan with any transform, on strips of the picture's rows, into another image or in
    // place: the strips together are the scan of the whole picture.
    void stripsMakeTheWholeScan() {
        const Picture source = noise(43, 31);
        const TransformFields circle{20, 15, 9, 0, 0};
        for (const KernelIsa isa : kernelIsas()) {
            forceKernelIsa(isa);
            for (const EffectCommand& effect : kEffectCommands)
                for (const ScanRegion region : {ScanRegion::WholeCanvas, ScanRegion::Square}) {
                    auto scan = [&](const Picture& from, Picture& to, int firstRow) {
                        // firstRow says where the strip lies in the whole picture. Without it the
                        // circle and the random draws would be placed as if each strip began at
                        // row 0.
                        scanWith(effect.function, region, from, to, circle, 55, 2, firstRow);
                    };
                    Picture whole(source.size(), PixelFormat::Rgb32);
                    scan(source, whole, 0);
                    // Strip heights go 1, 3, 5, 7, 3, 5, 7, which adds up to the 31 rows. The min
                    // below keeps the last strip within the picture if the height is changed.
                    for (int first = 0, rows = 1; first < source.height();
                         first += rows, rows = rows % 6 + 2) {
                        rows = std::min(rows, source.height() - first);
                        const Picture expected = whole.copy(0, first, source.width(), rows);
                        Picture inPlace = source.copy(0, first, source.width(), rows);
                        // Source and target are the same image here, so a pixel has to be read
                        // before its result is written over it.
                        scan(inPlace, inPlace, first);
                        QCOMPARE(inPlace, expected);
                        Picture target(inPlace.size(), PixelFormat::Rgb32);
                        target.fill(rgbOf(1, 2, 3));
                        // The same strip again, now into another image, where the fill shows any
                        // pixel the scan failed to write.
                        scan(source.copy(0, first, source.width(), rows), target, first);
                        QCOMPARE(target, expected);
                    }
                }
        }
        forceKernelIsa(std::nullopt);
    }

    // The effect table is what runs: a row's function and region pick its scan, not its name
    // or its place, in the window's scan as in lumora-fx's strips; a function no kernel is
    // made for runs too, one call a pixel.
    void aRowsFunctionAndRegionAreWhatRuns_data() {
        QTest::addColumn<int>("row");
        // The table's functions are referred to by row index, and -1 selects turnedChannels.
        QTest::addColumn<int>("functionOf");  // the row whose function it takes; -1: the test's
        QTest::addColumn<int>("region");
        const auto id = [](TransformId t) { return int(t); };
        const int square = int(ScanRegion::Square), whole = int(ScanRegion::WholeCanvas);
        // clang-format off
        QTest::newRow("tints swapped")   << id(TransformId::TintRed) << id(TransformId::TintBlue) << square;
        QTest::newRow("lit rules swapped") << id(TransformId::LitRed) << id(TransformId::LitGreen) << whole;
        // Region and function are crossed on purpose here and in the next row: a tint over the
        // whole canvas, and a lit rule confined to a square.
        QTest::newRow("a tint everywhere") << id(TransformId::TintBlue) << id(TransformId::TintBlue) << whole;
        QTest::newRow("lit on a square") << id(TransformId::CutCircle) << id(TransformId::CutCircle) << square;
        QTest::newRow("no kernel, canvas") << id(TransformId::LitNormal) << -1 << whole;
        QTest::newRow("no kernel, square") << id(TransformId::TintRed) << -1 << square;
        // clang-format on
    }
    void aRowsFunctionAndRegionAreWhatRuns() {
        QFETCH(int, row);
        QFETCH(int, functionOf);
        QFETCH(int, region);
        const EffectCommand& original = kEffectCommands[size_t(row)];
        // The copy keeps the original row's name, so a scan chosen by name would run the old
        // effect.
        EffectCommand changed = original;
        changed.function =
            functionOf < 0 ? turnedChannels : kEffectCommands[size_t(functionOf)].function;
        changed.region = ScanRegion(region);
        const Picture source = noise(43, 31);
        const TransformFields circle{20, 15, 9, 0, 0};
        const Picture expected = referenceScan(changed, source, circle, 0).image;
        // Guards the test itself: if the changed row gave the same image as the original, the
        // comparisons below would pass whichever of the two had run.
        QVERIFY(expected != referenceScan(original, source, circle, 0).image);
        for (const KernelIsa isa : kernelIsas()) {
            forceKernelIsa(isa);
            QCOMPARE(fastScan(changed, source, circle, 0, 3), expected);
        }
        forceKernelIsa(std::nullopt);
        // StripEffects takes its circle from a Selection, so the same circle is written into one.
        // It is given no random base, and its result has to match the reference that starts at 0.
        Selection selection;
        selection.X1 = circle.X1;
        selection.Y1 = circle.Y1;
        selection.rl = circle.rl;
        const StripEffects strips(source.size(), selection, {&changed});
        // apply works in place, so it gets a copy and source stays as it was.
        Picture stripped = source.copy(0, 0, source.width(), source.height());
        QVERIFY(strips.apply(stripped, 0, 2));
        QCOMPARE(stripped, expected);
    }

    void insideColumnsAgreeWithThePixelTest() {
        for (const TransformFields circle :
             {TransformFields{50, 50, 10, 0, 0}, TransformFields{0, 0, 0, 0, 0},
              TransformFields{10.5f, 7, 4, 0, 0}, TransformFields{-3, 60, 25, 0, 0}}) {
            for (int y = -2; y < 80; ++y) {
                // The range includes both ends. For a row the circle does not reach, it must hold
                // no column from 0 to 69. The rows start at -2 and run to 79, so some lie above
                // the canvas, and one circle has its centre left of column 0.
                const auto [first, last] = litInsideColumns(circle, y, 70);
                for (int x = 0; x < 70; ++x) {
                    // The literal test works on the fields of a single position, so a fresh copy
                    // of the circle gets this column and row before the distance is taken.
                    TransformFields f = circle;
                    f.lngCountX = x;
                    f.lngCountY = y;
                    const bool inside = rules::litInside(f, centreDistance(f));
                    QCOMPARE(inside, x >= first && x <= last);
                }
            }
        }
    }
};
LUMORA_REGISTER_TEST(ScanTest)

#include "test_scan.moc"
