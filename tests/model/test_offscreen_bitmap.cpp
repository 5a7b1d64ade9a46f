/*
 * Checks the off-screen bitmap through per-pixel calls: colours go in and come out as colour
 * words, and access outside the bitmap has no effect. Large bitmaps are tested for the lifetime of
 * their pixels and for the reuse of freed buffers, and failed creation must give an empty result.
 */
#include <QTest>

#include "model/offscreen_bitmap.h"
#include "support/bitmap_calls.h"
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
        bitBlt(*bitmap, filled(4, 3, rgbOf(0x99, 0x66, 0x33)));
        QCOMPARE(getPixel(*bitmap, 3, 2), 0x00336699u);
        // The low byte is red, so the word 0x00010203 reads back as red 3, green 2, blue 1.
        setPixelV(*bitmap, 1, 1, 0x00010203u);
        QCOMPARE(bitmap->image().pixel(1, 1), rgbOf(3, 2, 1));
    }
    void outsideReadsInvalidAndWritesNothing() {
        auto bitmap = OffscreenBitmap::create(4, 3);
        QVERIFY(bitmap);
        bitBlt(*bitmap, filled(4, 3, rgbOf(7, 7, 7)));
        // The first four points lie one step beyond each edge of the 4 x 3 bitmap; x = 4 would
        // land in the next row if only the buffer's length were checked.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-100, 200}}) {
            QCOMPARE(getPixel(*bitmap, x, y), kInvalidColour);
            setPixelV(*bitmap, x, y, 0);
        }
        QCOMPARE(bitmap->image(), filled(4, 3, rgbOf(7, 7, 7)));
    }
    void largeBitmapsAreMappedAndUsable() {
        auto bitmap = OffscreenBitmap::create(2000, 1500);
        QVERIFY(bitmap);
        setPixelV(*bitmap, 1999, 1499, 0x00FF0000u);
        QCOMPARE(getPixel(*bitmap, 1999, 1499), 0x00FF0000u);
        Picture shared = bitmap->image();
        // The shared picture must keep the buffer alive by itself once the bitmap that made it is
        // gone.
        bitmap.reset();
        QCOMPARE(shared.pixel(1999, 1499), rgbOf(0, 0, 255));  // the pixels outlive the bitmap
    }
    // A large buffer let go serves the next picture that fits it with at most a quarter to
    // spare, and only such a picture: a larger one, or a much smaller one, gets its own.
    void aFreedLargeBufferServesTheNextThatFits_data() {
        QTest::addColumn<QSize>("next");
        QTest::addColumn<bool>("reused");
        // The freed buffer held 2000 x 1500 pixels. With 1300 rows about 13 percent is spare, 1501
        // rows do not fit, and 750 rows would leave half unused.
        QTest::newRow("the same size") << QSize(2000, 1500) << true;
        QTest::newRow("a little smaller") << QSize(2000, 1300) << true;
        QTest::newRow("one row more") << QSize(2000, 1501) << false;
        QTest::newRow("half the size") << QSize(2000, 750) << false;
    }
    void aFreedLargeBufferServesTheNextThatFits() {
        QFETCH(QSize, next);
        QFETCH(bool, reused);
        // Kept just to compare addresses; once the inner block ends it must not be read through.
        // The block lets the first picture go before the second is asked for.
        const uchar* first = nullptr;
        {
            Picture image = allocateBitmap(2000, 1500);
            QVERIFY(!image.isNull());
            image.fill(rgbOf(1, 2, 3));
            first = image.constBits();
        }
        Picture again = allocateBitmap(next.width(), next.height());
        QVERIFY(!again.isNull());
        QCOMPARE(again.constBits() == first, reused);
        again.fill(rgbOf(4, 5, 6));  // every pixel of it can be written
        QCOMPARE(again.pixel(next.width() - 1, next.height() - 1), rgbOf(4, 5, 6));
    }
    void failedAllocationIsReported() {
        QVERIFY(!OffscreenBitmap::create(0, 10));
        // The allocator passed in hands back a null picture, which stands for running out of
        // memory without needing to use any up.
        QVERIFY(!OffscreenBitmap::create(10, 10, [](int, int) { return Picture(); }));
    }
};
LUMORA_REGISTER_TEST(OffscreenBitmapTest)

#include "test_offscreen_bitmap.moc"
