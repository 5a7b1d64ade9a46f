/*
 * Checks TintRed, TintBlue and TintIris along a horizontal line from the circle's centre, together
 * with the random draw that decides whether a tint is strong or mild. The tint helper first finds
 * a stream position whose draw has the wanted strength, then starts a stream there, so both
 * outcomes can be tested without chance. Other tests compare the two forms of the strength rule
 * and count how many draws each transform takes from its stream. TintIris takes none, so its tests
 * can share one stream across calls.
 */
#include <QTest>
#include <cmath>

#include "support/images.h"
#include "support/test_main.h"
#include "transforms/transforms.h"

using namespace lumora;

Q_DECLARE_METATYPE(lumora::Channels)

namespace {

// The first position of the process sequence whose draw has the wanted strength.
std::uint64_t drawPosition(bool strong) {
    // The search has no upper limit and ends at the first match, so it relies on both strengths
    // occurring in the sequence. Starting at 0 makes the answer the same on every run.
    for (std::uint64_t n = 0;; ++n)
        if (rules::strongDraw(ProcessRandom::valueAt(n)) == strong) return n;
}

// The pixel at distance d right of the centre (50, 50).
TransformFields atDistance(int d, float rl = 12) {
    // Moving only along x makes the distance exactly d, so rounding plays no part in which zone is
    // tested.
    return {50, 50, rl, 50.0 + d, 50};
}

// The transform's first draw from this stream must be the one at the found position; a draw taken
// before it would lose the chosen strength.
Channels tint(Transform t, Channels c, const TransformFields& f, bool strong) {
    RandomStream random(drawPosition(strong));
    return splitColour(t(packColour(c), f, random));
}

}  // namespace

class RetouchTransformsTest : public QObject {
    Q_OBJECT
  private slots:
    void tintRedOnWhite_data() {
        QTest::addColumn<int>("d");
        QTest::addColumn<Channels>("strong");
        QTest::addColumn<Channels>("mild");
        // Up to half the radius the tint is even. The expected green and blue match 5/6 of the
        // input when strong and 7/8 when mild, rounded down: 255 gives 212 and 223.
        for (int d : {0, 3, 6})
            QTest::addRow("inner disc d=%d", d)
                << d << Channels{255, 212, 212} << Channels{255, 223, 223};
        // Between half the radius and the radius the tint fades with distance: strong green goes
        // 219, 233, 247 and reaches the untouched 255 at distance 12.
        QTest::newRow("ring d=7") << 7 << Channels{255, 219, 219} << Channels{255, 228, 228};
        QTest::newRow("ring d=9") << 9 << Channels{255, 233, 233} << Channels{255, 238, 238};
        QTest::newRow("ring d=11") << 11 << Channels{255, 247, 247} << Channels{255, 249, 249};
        QTest::newRow("on the radius") << 12 << Channels{255, 255, 255} << Channels{255, 255, 255};
        QTest::newRow("outside") << 13 << Channels{255, 255, 255} << Channels{255, 255, 255};
    }
    void tintRedOnWhite() {
        QFETCH(int, d);
        QFETCH(Channels, strong);
        QFETCH(Channels, mild);
        const Channels white{255, 255, 255};
        QCOMPARE(tint(TintRed, white, atDistance(d), true), strong);
        QCOMPARE(tint(TintRed, white, atDistance(d), false), mild);
    }

    void tintRedOnGreyAndBlack() {
        const Channels grey{128, 128, 128};
        QCOMPARE(tint(TintRed, grey, atDistance(3), true), (Channels{128, 106, 106}));
        QCOMPARE(tint(TintRed, grey, atDistance(3), false), (Channels{128, 112, 112}));
        QCOMPARE(tint(TintRed, grey, atDistance(9), true), (Channels{128, 117, 117}));
        QCOMPARE(tint(TintRed, grey, atDistance(9), false), (Channels{128, 120, 120}));
        // Black has nothing to reduce, so neither zone nor strength may change it.
        for (int d : {0, 6, 7, 11, 12})
            for (bool strong : {true, false})
                QCOMPARE(tint(TintRed, {0, 0, 0}, atDistance(d), strong), (Channels{0, 0, 0}));
    }

    void tintBlueMirrorsOnRedAndGreen() {
        const Channels white{255, 255, 255};
        QCOMPARE(tint(TintBlue, white, atDistance(9), true), (Channels{233, 233, 255}));
        QCOMPARE(tint(TintBlue, white, atDistance(9), false), (Channels{238, 238, 255}));
        // Unequal channels show that red and green are reduced separately and blue is kept: 10 * 5
        // / 6 gives 8 and 200 * 5 / 6 gives 166.
        QCOMPARE(tint(TintBlue, {10, 200, 30}, atDistance(3), true), (Channels{8, 166, 30}));
    }

    void smallCircles_data() {
        QTest::addColumn<float>("rl");
        QTest::addColumn<int>("d");
        QTest::addColumn<Channels>("strong");
        QTest::addColumn<Channels>("mild");
        const Channels white{255, 255, 255};
        // Here the pixel is both at the centre and on the radius, and the inner disc wins. In the
        // row for radius 1 and distance 1, the pixel on the radius stays untouched.
        QTest::newRow("rl 0, d 0: inner disc")
            << 0.f << 0 << Channels{255, 212, 212} << Channels{255, 223, 223};
        QTest::newRow("rl 1, centre")
            << 1.f << 0 << Channels{255, 212, 212} << Channels{255, 223, 223};
        QTest::newRow("rl 1, d 1") << 1.f << 1 << white << white;
        QTest::newRow("rl 2, d 1: inner disc")
            << 2.f << 1 << Channels{255, 212, 212} << Channels{255, 223, 223};
        // Half of 3 is 1.5, so distance 2 is already in the ring, while distance 1 with radius 2
        // is exactly half and still in the disc.
        QTest::newRow("rl 3, d 2: ring")
            << 3.f << 2 << Channels{255, 226, 226} << Channels{255, 233, 233};
        QTest::newRow("radius 12, half of it is disc")
            << 12.f << 6 << Channels{255, 212, 212} << Channels{255, 223, 223};
    }
    void smallCircles() {
        QFETCH(float, rl);
        QFETCH(int, d);
        QFETCH(Channels, strong);
        QFETCH(Channels, mild);
        QCOMPARE(tint(TintRed, {255, 255, 255}, atDistance(d, rl), true), strong);
        QCOMPARE(tint(TintRed, {255, 255, 255}, atDistance(d, rl), false), mild);
    }

    void strengthBoundary() {
        // The limit itself counts as mild. nextafter gives the closest double below it, so the two
        // checks leave no value untested between them.
        const double fourElevenths = 4.0 / 11.0;
        QVERIFY(rules::strongDraw(std::nextafter(fourElevenths, 0.0)));
        QVERIFY(!rules::strongDraw(fourElevenths));
        QVERIFY(rules::strongDraw(0.0));
        QVERIFY(!rules::strongDraw(std::nextafter(1.0, 0.0)));
    }

    // The integer form of the strength test agrees with the rule on every draw near the
    // boundary (where rounding decides) and on a million others.
    void strengthInIntegersIsTheRule() {
        // Draws are k / 2^53, so the limit 4/11 falls at k = 2^55 / 11. The loop below covers 5000
        // values on either side of that point.
        const std::uint64_t boundary = ((std::uint64_t(1) << 55) - 2) / 11;
        const auto same = [](std::uint64_t k) {
            // Every k used here is below 2^53, so turning it into a double and scaling by a power
            // of two loses nothing.
            return rules::strongDrawBits(k) == rules::strongDraw(double(k) * 0x1.0p-53);
        };
        for (std::uint64_t k = boundary - 5000; k <= boundary + 5000; ++k)
            QVERIFY(same(k));
        for (std::uint64_t n = 0; n < 1000000; ++n)
            QVERIFY(same(ProcessRandom::bitsAt(n)));
        QVERIFY(same(0));
        // The largest 53-bit value, the last draw below 1.0.
        QVERIFY(same((std::uint64_t(1) << 53) - 1));
    }

    // The draw count must not depend on position or colour; otherwise a pixel outside the circle
    // would shift the strengths of the pixels after it.
    void tintsDrawOncePerCallWhateverTheZone() {
        for (Transform t : {TintRed, TintBlue}) {
            RandomStream random(100);
            // One distance each for the disc, the ring, the radius and beyond. With the invalid
            // colour below that makes five calls, so the stream moves from 100 to 105.
            for (int d : {0, 9, 12, 40})
                t(0x00FFFFFFu, atDistance(d), random);
            t(kInvalidColour, TransformFields{50, 50, 12, -5, -5}, random);
            QCOMPARE(random.position(), std::uint64_t(105));
        }
        RandomStream untouched(100);
        // Black at distance 6 is a pixel that TintIris does change, so the unmoved position is not
        // just the result of an early exit.
        TintIris(0x00000000u, atDistance(6), untouched);
        QCOMPARE(untouched.position(), std::uint64_t(100));
    }

    void irisTable_data() {
        QTest::addColumn<Channels>("input");
        QTest::addColumn<Channels>("iris");
        // In the rows that change, the new blue is three times the old plus 30: 0 gives 30, 40
        // gives 150, 49 gives 177, and 90 gives 300, which packs as 255.
        QTest::newRow("black") << Channels{0, 0, 0} << Channels{0, 0, 30};
        QTest::newRow("dark") << Channels{60, 50, 40} << Channels{60, 50, 150};
        QTest::newRow("75 grey") << Channels{75, 75, 75} << Channels{75, 75, 255};
        QTest::newRow("90 grey, blue 300 packs as 255")
            << Channels{90, 90, 90} << Channels{90, 90, 255};
        // Red is also halved here, rounding down: 200 becomes 100, and 99 in the next row becomes
        // 49.
        QTest::newRow("reddish, rule b") << Channels{200, 150, 40} << Channels{100, 150, 150};
        QTest::newRow("reddish edge, rule b") << Channels{99, 150, 49} << Channels{49, 150, 177};
        QTest::newRow("98 is not more than 2 x 49")
            << Channels{98, 150, 49} << Channels{98, 150, 49};
        QTest::newRow("blue not below 100") << Channels{200, 150, 100} << Channels{200, 150, 100};
        QTest::newRow("grey 128") << Channels{128, 128, 128} << Channels{128, 128, 128};
        QTest::newRow("white") << Channels{255, 255, 255} << Channels{255, 255, 255};
    }
    void irisTable() {
        QFETCH(Channels, input);
        QFETCH(Channels, iris);
        RandomStream random(0);
        auto run = [&](int d) {
            return splitColour(TintIris(packColour(input), atDistance(d), random));
        };
        QCOMPARE(run(4), input);  // pupil
        for (int d = 5; d <= 11; ++d)
            QCOMPARE(run(d), iris);
        QCOMPARE(run(12), input);  // on the radius
    }

    void irisZoneOfSmallCircles_data() {
        QTest::addColumn<float>("rl");
        QTest::addColumn<QList<int>>("zone");
        QTest::newRow("rl 0") << 0.f << QList<int>{};
        QTest::newRow("rl 1") << 1.f << QList<int>{};
        QTest::newRow("rl 2") << 2.f << QList<int>{1};
        QTest::newRow("rl 3") << 3.f << QList<int>{2};
        // The zones match the whole distances strictly between a third of the radius and the
        // radius. For 4 that is between 1.33 and 4, so 2 and 3; for 1 no whole number fits.
        QTest::newRow("rl 4") << 4.f << QList<int>{2, 3};
        QTest::newRow("rl 12") << 12.f << QList<int>{5, 6, 7, 8, 9, 10, 11};
    }
    void irisZoneOfSmallCircles() {
        QFETCH(float, rl);
        QFETCH(QList<int>, zone);
        QList<int> changed;
        RandomStream random(0);
        // Black input makes any change visible, since blue becomes 30 inside the zone. The loop
        // runs past the largest radius, 12, to catch changes outside the circle.
        for (int d = 0; d <= 14; ++d)
            if (TintIris(0, atDistance(d, rl), random) != 0) changed << d;
        QCOMPARE(changed, zone);
    }

    void secondIrisRaisesBlueAgain() {
        RandomStream random(0);
        const ColourWord once = TintIris(packColour(10, 10, 10), atDistance(8), random);
        // The first result is fed back in, so blue goes from 10 to 60 and then to 3 * 60 + 30 =
        // 210.
        const ColourWord twice = TintIris(once, atDistance(8), random);
        QCOMPARE(splitColour(once), (Channels{10, 10, 60}));
        QCOMPARE(splitColour(twice), (Channels{10, 10, 210}));
    }
};
LUMORA_REGISTER_TEST(RetouchTransformsTest)

#include "test_retouch.moc"
