/*
 * Checks a picture box that keeps two images: the persistent picture and the drawn image that
 * outlines and stamps go into. Setting the picture or clearing brings the drawn image back to the
 * persistent one, while drawing changes the drawn image alone. Noise pictures are used where a
 * restored pixel has to be told from its neighbours.
 */
#include <QTest>

#include "model/design_sizes.h"
#include "model/picture_box.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

class PictureBoxTest : public QObject {
    Q_OBJECT
  private slots:
    void outerSizeIsInnerPlusBorder() {
        PictureBox box(kMasterBoxInsideAt96, kBoxBackground);
        box.setPicture(filled(800, 600, rgbOf(1, 2, 3)));
        QCOMPARE(box.innerSize(), QSize(800, 600));
        // The border takes 2 pixels on each side, so 800 x 600 becomes 804 x 604, and an outer
        // size of 50 leaves 46 inside.
        QCOMPARE(box.outerSize(), QSize(804, 604));
        box.setOuterSize(QSize(50, 50));
        QCOMPARE(box.innerSize(), QSize(46, 46));
    }

    void settingThePictureResetsTheDrawnImage() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        const Picture picture = noise(30, 20);
        box.setPicture(picture);
        box.drawCircleOutline(QPointF(10, 10), 5);
        QVERIFY(box.drawnImage() != picture);
        QCOMPARE(box.picture(), picture);  // drawing never touches the persistent picture
        // Setting the very same picture again must still discard the outline, so the box may not
        // skip the work because nothing seems to have changed.
        box.setPicture(picture);
        QCOMPARE(box.drawnImage(), picture);
    }

    void clearRestoresThePersistentPicture() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        const Picture picture = noise(30, 20);
        box.setPicture(picture);
        box.drawCircleOutline(QPointF(15, 10), 6);
        box.drawPicture(filled(4, 4, rgbOf(9, 9, 9)), QPointF(0, 0), QRect(0, 0, 4, 4));
        box.clear();
        QCOMPARE(box.drawnImage(), picture);
    }

    void emptyingShowsTheBackgroundAtTheSameSize() {
        PictureBox box(QSize(10, 10), rgbOf(240, 240, 240));
        box.setPicture(noise(30, 20));
        box.emptyPicture();
        QVERIFY(!box.hasPicture());
        // The expected size is that of the picture just removed, 30 x 20, and not the 10 x 10 the
        // box was made with.
        QCOMPARE(box.drawnImage(), filled(30, 20, rgbOf(240, 240, 240)));
    }

    void snapshotIsUnaffectedByLaterDrawing() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        box.setPicture(filled(20, 20, rgbOf(100, 100, 100)));
        // The snapshot is taken before the outline is drawn, so it must not go on following the
        // box's drawn pixels.
        const Picture before = box.snapshot();
        box.drawCircleOutline(QPointF(10, 10), 4);
        QCOMPARE(before, filled(20, 20, rgbOf(100, 100, 100)));
    }

    void outlineComplementsAndDrawingTwiceRestores() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        const Picture picture = noise(40, 30);
        box.setPicture(picture);
        box.drawCircleOutline(QPointF(20, 15), 7);
        const Picture once = box.drawnImage();
        // Column 27 is the centre column 20 plus the radius 7. The exclusive or flips red, green
        // and blue and leaves the top byte alone; doing it again gives back the first value, which
        // is how a second drawing erases the outline.
        QCOMPARE(once.pixel(27, 15), picture.pixel(27, 15) ^ 0x00FFFFFFu);
        QCOMPARE(once.pixel(20, 15), picture.pixel(20, 15));  // the centre is not drawn
        box.drawCircleOutline(QPointF(20, 15), 7);
        QCOMPARE(box.drawnImage(), picture);
    }

    void outlineBeyondTheEdgeIsClipped() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        const Picture picture = noise(20, 20);
        box.setPicture(picture);
        box.drawCircleOutline(QPointF(-3, 18), 9);
        // The centre is outside at x = -3, yet radius 9 brings the outline to column 6. The lower
        // part, past row 19, is cut off, and the second drawing must clip in the same way to
        // restore the picture.
        QCOMPARE(box.drawnImage().pixel(6, 18), picture.pixel(6, 18) ^ 0x00FFFFFFu);
        box.drawCircleOutline(QPointF(-3, 18), 9);
        QCOMPARE(box.drawnImage(), picture);
    }

    void drawPictureKeepsTransparentPixelsAndCutsAtTheEdge() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        box.setPicture(filled(10, 10, rgbOf(50, 50, 50)));
        Picture stamp(4, 4, PixelFormat::Argb32);
        // A new image's pixels are not set to anything, so they must be cleared before the two
        // coloured ones are placed.
        stamp.fill(Qt::transparent);
        stamp.setPixel(1, 1, rgbOf(255, 0, 0));
        stamp.setPixel(3, 3, rgbOf(0, 255, 0));
        // Placed at (7, 7), the stamp's red pixel lands on (8, 8), and its green one would land on
        // (10, 10), just outside the box. The pixel at (9, 9) is under a transparent part and must
        // keep its grey.
        box.drawPicture(stamp, QPointF(7, 7), stamp.rect());
        QCOMPARE(box.drawnImage().pixel(8, 8), rgbOf(255, 0, 0));
        QCOMPARE(box.drawnImage().pixel(7, 7), rgbOf(50, 50, 50));
        QCOMPARE(box.drawnImage().pixel(9, 9), rgbOf(50, 50, 50));
        QCOMPARE(box.picture(), filled(10, 10, rgbOf(50, 50, 50)));
    }

    void changesAreReported() {
        PictureBox box(QSize(10, 10), kBoxBackground);
        box.setPicture(filled(30, 30, rgbOf(0, 0, 0)));
        QRect reported;
        // The listener is set after the picture, so the rectangle it records comes from the
        // outline.
        box.setChangeListener([&](QRect r) { reported = r; });
        box.drawCircleOutline(QPointF(10, 10), 3);
        // An outline of radius 3 around 10 runs from 7 to 13, both included, which is 7 pixels
        // each way.
        QCOMPARE(reported, QRect(7, 7, 7, 7));
    }
};
LUMORA_REGISTER_TEST(PictureBoxTest)

#include "test_picture_box.moc"
