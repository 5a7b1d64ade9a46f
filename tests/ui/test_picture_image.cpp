#include <QImage>
#include <QTest>

#include "support/images.h"
#include "support/test_main.h"
#include "ui/picture_image.h"

using namespace lumora;
using namespace lumora::testing;

// The window shows the engine's pictures through the toolkit's images without copying them,
// and neither side ever writes into pixels the other holds.
class PictureImageTest : public QObject {
    Q_OBJECT
  private slots:
    void anImageOfAPictureSharesItsPixels() {
        Picture picture = noise(30, 20);
        QImage image = imageOf(picture);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(image.constBits(), picture.constBits());
        QCOMPARE(image.pixel(29, 19), picture.pixel(29, 19));
        // The image holds the picture: the engine's next write goes to pixels of its own.
        QVERIFY(!picture.isDetached());
        picture.setPixel(0, 0, 0xFF000000u);
        QCOMPARE(image.pixel(0, 0), noise(30, 20).pixel(0, 0));
        // And a write to the image copies it, never into the picture.
        const Picture held = noise(30, 20);
        QImage second = imageOf(held);
        second.setPixel(1, 1, 0xFFFFFFFFu);
        QCOMPARE(held, noise(30, 20));
        // The image gone, the picture is the only holder again.
        Picture alone = noise(4, 4);
        { const QImage shown = imageOf(alone); }
        QVERIFY(alone.isDetached());
        Picture alpha(3, 2, PixelFormat::Alpha8);
        alpha.fill(0x40);
        QCOMPARE(imageOf(alpha).format(), QImage::Format_Alpha8);
        QCOMPARE(imageOf(alpha).pixelColor(2, 1).alpha(), 0x40);
        QVERIFY(imageOf(Picture()).isNull());
    }

    void aPictureOfAnImageSharesOrConverts() {
        const QImage image = toImage(noise(12, 9));
        Picture picture = pictureOf(image);
        QCOMPARE(picture.format(), PixelFormat::Rgb32);
        QCOMPARE(picture.constBits(), image.constBits());
        picture.setPixel(3, 3, 0xFF000000u);  // copied first: the image keeps its pixels
        QCOMPARE(image.pixel(3, 3), noise(12, 9).pixel(3, 3));
        QVERIFY(picture.constBits() != image.constBits());
        // Formats the engine has no place for are converted, alpha kept where there is some.
        QImage indexed(2, 1, QImage::Format_Indexed8);
        indexed.setColorTable({qRgba(10, 20, 30, 0), qRgb(200, 100, 50)});
        indexed.setPixel(0, 0, 0);
        indexed.setPixel(1, 0, 1);
        const Picture converted = pictureOf(indexed);
        QCOMPARE(converted.format(), PixelFormat::Argb32);
        QCOMPARE(alphaOf(converted.pixel(0, 0)), 0);
        QCOMPARE(converted.pixel(1, 0), qRgb(200, 100, 50));
        QVERIFY(pictureOf(QImage()).isNull());
    }
};
LUMORA_REGISTER_TEST(PictureImageTest)

#include "test_picture_image.moc"
