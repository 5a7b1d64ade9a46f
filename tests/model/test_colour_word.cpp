/*
 * Checks the conversion between colour words and pixels in both directions, and the rounding of
 * halves to the even neighbour.
 */
#include <QTest>

#include "model/colour_word.h"
#include "model/rounding.h"
#include "support/test_main.h"

using namespace lumora;

class ColourWordTest : public QObject {
    Q_OBJECT
  private slots:
    void convertsBetweenWordsAndPixels() {
        // A colour word keeps red in its lowest byte, so 0x00336699 is red 0x99, green 0x66, blue
        // 0x33.
        QCOMPARE(rgbOfColourWord(0x00336699u), rgbOf(0x99, 0x66, 0x33));
        QCOMPARE(colourWordOfRgb(rgbOf(0x99, 0x66, 0x33)), 0x00336699u);
        // The invalid colour converts to plain white.
        QCOMPARE(rgbOfColourWord(kInvalidColour), rgbOf(255, 255, 255));
    }
    void roundsHalvesToEven_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("rounded");
        QTest::newRow("0.5") << 0.5 << 0;
        QTest::newRow("1.5") << 1.5 << 2;
        QTest::newRow("2.5") << 2.5 << 2;
        // Halves go to the even neighbour below zero too: -0.5 gives 0 and -1.5 gives -2.
        QTest::newRow("-0.5") << -0.5 << 0;
        QTest::newRow("-1.5") << -1.5 << -2;
        QTest::newRow("2.6") << 2.6 << 3;
    }
    void roundsHalvesToEven() {
        QFETCH(double, value);
        QFETCH(int, rounded);
        QCOMPARE(roundHalfEven32(value), rounded);
    }
};
LUMORA_REGISTER_TEST(ColourWordTest)

#include "test_colour_word.moc"
