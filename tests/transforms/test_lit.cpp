/*
 * Checks LitNormal, LitRed, LitBlue, LitGreen and CutCircle one pixel at a time, comparing the
 * resulting channels with written-out numbers for positions inside and outside a circle. Most
 * tests go through apply, which packs the channels, runs the transform and splits the result; a
 * few pass a colour word straight in, where the byte layout or the top byte matters. A slot whose
 * name has a _data partner runs once for each row that partner adds. No state is carried from one
 * slot to the next.
 */
#include <QTest>

#include "support/images.h"
#include "support/test_main.h"
#include "transforms/transforms.h"

using namespace lumora;

namespace {

// Takes the pixel position first because that is what varies between tests, then reorders it into
// the field order of TransformFields, where the circle comes first.
TransformFields at(double x, int y, float cx = 50, float cy = 50, float rl = 10) {
    return {cx, cy, rl, x, y};
}

// The table's transform by name; an unknown name stops the test rather than testing another.
Transform byName(const QByteArray& name) {
    if (name == "LitNormal") return LitNormal;
    if (name == "LitRed") return LitRed;
    if (name == "LitBlue") return LitBlue;
    if (name == "LitGreen") return LitGreen;
    if (name == "CutCircle") return CutCircle;
    // qFatal does not return, so no value is needed after it.
    qFatal("no transform named %s", name.constData());
}

// Each call makes its own stream at position 0, so a result cannot depend on earlier calls.
Channels apply(Transform t, Channels c, const TransformFields& f) {
    RandomStream random(0);
    return splitColour(t(packColour(c), f, random));
}

}  // namespace

// The macro must stand outside every namespace and name the type in full. It lets Channels travel
// through the test table's columns.
Q_DECLARE_METATYPE(lumora::Channels)

class LitTransformsTest : public QObject {
    Q_OBJECT
  private slots:
    void colourWordSplitsAndPacks() {
        // Red is the lowest byte and blue the third: 0x99 is 153, 0x66 is 102 and 0x33 is 51.
        QCOMPARE(splitColour(0x00336699u), (Channels{153, 102, 51}));
        QCOMPARE(splitColour(0xFFFFFFFFu), (Channels{255, 255, 255}));
        QCOMPARE(packColour(153, 102, 51), 0x00336699u);
        QCOMPARE(packColour(0, 0, 327), 0x00FF0000u);  // blue above 255 packs as 255
    }

    // Centre (50, 50), radius 10; (60, 50) lies on the radius, (61, 50) just outside.
    void whiteGreyBlackTable_data() {
        QTest::addColumn<QByteArray>("transform");
        QTest::addColumn<Channels>("input");
        QTest::addColumn<Channels>("inside");
        QTest::addColumn<Channels>("outside");
        const Channels white{255, 255, 255}, grey{128, 128, 128}, black{0, 0, 0};
        // The first letter of a field gives the input (white, grey, black) and the second the zone
        // (inside, outside), as the addRow calls below pair them.
        struct Row {
            const char* name;
            Channels wi, wo, gi, go, bi, bo;
        };
        // Divisions drop the remainder. Outside, LitNormal keeps a third of each channel, 128 / 3
        // = 42. LitRed keeps half of red and a quarter of the others there, 255 giving 127 and 63.
        const Row rows[] = {
            {"LitNormal",
             {255, 255, 255},
             {85, 85, 85},
             {128, 128, 128},
             {42, 42, 42},
             {0, 0, 0},
             {0, 0, 0}},
            {"LitRed",
             {255, 191, 191},
             {127, 63, 63},
             {128, 96, 96},
             {64, 32, 32},
             {0, 0, 0},
             {0, 0, 0}},
            {"LitBlue",
             {191, 191, 255},
             {63, 63, 127},
             {96, 96, 128},
             {32, 32, 64},
             {0, 0, 0},
             {0, 0, 0}},
            {"LitGreen",
             {191, 255, 191},
             {63, 127, 63},
             {96, 128, 96},
             {32, 64, 32},
             {0, 0, 0},
             {0, 0, 0}},
            {"CutCircle",
             {255, 255, 255},
             {0, 0, 0},
             {128, 128, 128},
             {0, 0, 0},
             {1, 1, 1},
             {0, 0, 0}},
        };
        for (const Row& r : rows) {
            QTest::addRow("%s white", r.name) << QByteArray(r.name) << white << r.wi << r.wo;
            QTest::addRow("%s grey", r.name) << QByteArray(r.name) << grey << r.gi << r.go;
            QTest::addRow("%s black", r.name) << QByteArray(r.name) << black << r.bi << r.bo;
        }
    }
    void whiteGreyBlackTable() {
        // The names given to QFETCH must match the addColumn names exactly, and so must the types.
        QFETCH(QByteArray, transform);
        QFETCH(Channels, input);
        QFETCH(Channels, inside);
        QFETCH(Channels, outside);
        QCOMPARE(apply(byName(transform), input, at(60, 50)), inside);
        QCOMPARE(apply(byName(transform), input, at(61, 50)), outside);
    }

    void zoneByRoundedDownDistance_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("inside");
        QTest::newRow("on the radius") << 60.0 << 50 << true;
        QTest::newRow("one past it") << 61.0 << 50 << false;
        // 7 across and 8 down gives the square root of 113, about 10.63, which counts as 10 and so
        // lies within the radius. The 8 by 8 diagonal gives 11.31, counts as 11 and falls outside.
        QTest::newRow("10.63 away rounds to 10") << 57.0 << 58 << true;
        QTest::newRow("centre") << 50.0 << 50 << true;
        QTest::newRow("diagonal 11.3") << 58.0 << 58 << false;
    }
    void zoneByRoundedDownDistance() {
        QFETCH(double, x);
        QFETCH(int, y);
        QFETCH(bool, inside);
        const Channels white{255, 255, 255};
        QCOMPARE(apply(LitNormal, white, at(x, y)) == white, inside);
    }

    void beforeAnyCircleOnlyTheOriginIsInside() {
        const Channels white{255, 255, 255};
        // With centre and radius all zero, only distance 0 is within the radius; even (1, 1), at
        // 1.41, counts as 1 and is outside.
        const TransformFields origin{0, 0, 0, 0, 0};
        QCOMPARE(apply(LitNormal, white, origin), white);
        for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}, {30, 20}})
            QCOMPARE(apply(LitNormal, white, TransformFields{0, 0, 0, double(x), y}),
                     (Channels{85, 85, 85}));
    }

    void channelOrder() {
        RandomStream random(0);
        // Three different channel values expose a swap that grey input would hide: 153 / 2 = 76,
        // 102 / 4 = 25, 51 / 4 = 12.
        QCOMPARE(splitColour(LitRed(0x00336699u, at(61, 50), random)), (Channels{76, 25, 12}));
        QCOMPARE(splitColour(LitNormal(0x00336699u, at(61, 50), random)), (Channels{51, 34, 17}));
    }

    void invalidColourReadsAsWhiteAndLosesTheTopByte() {
        RandomStream random(0);
        QCOMPARE(LitNormal(0xFFFFFFFFu, at(60, 50), random), 0x00FFFFFFu);
        QCOMPARE(LitNormal(0xFFFFFFFFu, at(61, 50), random), 0x00555555u);
    }

    void cutCircleLiftsOnlyPureBlack() {
        QCOMPARE(apply(CutCircle, {1, 1, 1}, at(50, 50)), (Channels{1, 1, 1}));
        // One non-zero channel is enough to leave the colour as it is.
        QCOMPARE(apply(CutCircle, {0, 0, 1}, at(50, 50)), (Channels{0, 0, 1}));
        QCOMPARE(apply(CutCircle, {0, 0, 0}, at(50, 50)), (Channels{1, 1, 1}));
    }

    void productBeforeDivision() {
        // 3 * 255 / 4 = 191, where 3 * (255 / 4) would be 189.
        QCOMPARE(apply(LitRed, {255, 255, 255}, at(50, 50)).green, 191);
    }

    void twiceDarkensToANinth() {
        for (int v : {255, 200, 128, 7}) {
            // (0, 0) is about 70 pixels from the centre, well outside the circle. The second pass
            // works on the truncated result of the first: 200 becomes 66, then 22.
            const Channels once = apply(LitNormal, {v, v, v}, at(0, 0));
            const Channels twice = apply(LitNormal, once, at(0, 0));
            QCOMPARE(twice.red, v / 3 / 3);
        }
    }
};
LUMORA_REGISTER_TEST(LitTransformsTest)

#include "test_lit.moc"
