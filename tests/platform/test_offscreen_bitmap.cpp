/*
 * Checks an off-screen bitmap from both sides: through its pixel calls and through the QImage it
 * exposes, so a write made one way is read back the other. Colour words keep red in the low byte,
 * the reverse of QRgb. Each test creates its own bitmap and depends on no other.
 */
#include <QTest>

#include "platform/offscreen_bitmap.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

class OffscreenBitmapTest : public QObject {
    Q_OBJECT
  private slots:
    void readsAndWritesColourWords() {
        auto bitmap = OffscreenBitmap::create(4, 3);
        QVERIFY(bitmap);
        bitmap->copyFrom(filled(4, 3, qRgb(0x99, 0x66, 0x33)));
        // Red 0x99 lands in the low byte, blue 0x33 in bits 16 to 23, and the top byte is 0.
        QCOMPARE(bitmap->getPixel(3, 2), 0x00336699u);
        bitmap->setPixelV(1, 1, 0x00010203u);
        QCOMPARE(bitmap->image().pixel(1, 1), qRgb(3, 2, 1));
    }
    void outsideReadsInvalidAndWritesNothing() {
        auto bitmap = OffscreenBitmap::create(4, 3);
        QVERIFY(bitmap);
        bitmap->copyFrom(filled(4, 3, qRgb(7, 7, 7)));
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-100, 200}}) {
            QCOMPARE(bitmap->getPixel(x, y), kInvalidColour);
            bitmap->setPixelV(x, y, 0);
        }
        // The writes used 0, black, so a stray one would show against the grey 7.
        QCOMPARE(bitmap->image(), filled(4, 3, qRgb(7, 7, 7)));
    }
    void largeBitmapsAreMappedAndUsable() {
        auto bitmap = OffscreenBitmap::create(2000, 1500);
        QVERIFY(bitmap);
        bitmap->setPixelV(1999, 1499, 0x00FF0000u);
        QCOMPARE(bitmap->getPixel(1999, 1499), 0x00FF0000u);
        QImage shared = bitmap->image();
        bitmap.reset();
        QCOMPARE(shared.pixel(1999, 1499), qRgb(0, 0, 255));  // the pixels outlive the bitmap
    }
    void failedAllocationIsReported() {
        QVERIFY(!OffscreenBitmap::create(0, 10));
        QVERIFY(!OffscreenBitmap::create(10, 10, [](int, int) { return QImage(); }));
    }
};
LUMORA_REGISTER_TEST(OffscreenBitmapTest)

#include "test_offscreen_bitmap.moc"
