/*
 * Checks the pixels circleOutline returns: none comes twice, each lies less than one pixel from
 * the true circle, the four extreme points are there, and the ring has no gaps. Radius zero must
 * give the centre alone.
 */
#include <QTest>
#include <algorithm>
#include <cmath>
#include <set>

#include "model/circle_raster.h"
#include "support/test_main.h"

using namespace lumora;

class CircleRasterTest : public QObject {
    Q_OBJECT
  private slots:
    void outlineIsAClosedRingOfUniquePixels_data() {
        QTest::addColumn<int>("radius");
        for (int r : {1, 2, 3, 7, 10, 50, 333})
            QTest::addRow("r=%d", r) << r;
    }
    void outlineIsAClosedRingOfUniquePixels() {
        QFETCH(int, radius);
        const QPoint centre(10, 20);
        const std::vector<QPoint> points = circleOutline(centre, radius);
        // Inserting a pixel already in the set reports false, which catches repeats; the filled
        // set then answers the lookups below.
        std::set<std::pair<int, int>> unique;
        for (QPoint p : points) {
            QVERIFY(unique.insert({p.x(), p.y()}).second);
            const double distance = std::hypot(p.x() - centre.x(), p.y() - centre.y());
            QVERIFY2(std::abs(distance - radius) < 1.0, qPrintable(QString::number(distance)));
        }
        for (QPoint extreme :
             {QPoint(radius, 0), QPoint(-radius, 0), QPoint(0, radius), QPoint(0, -radius)})
            QVERIFY(unique.count({centre.x() + extreme.x(), centre.y() + extreme.y()}));
        // Every pixel of the ring touches two others (8-connected), so no gap shows.
        for (QPoint p : points) {
            // At radius 1 the pixel (11, 20) touches (10, 19) and (10, 21) diagonally, which is
            // enough. The pixel itself is not counted.
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && unique.count({p.x() + dx, p.y() + dy})) ++neighbours;
            QVERIFY(neighbours >= 2);
        }
    }
    void radiusZeroIsTheCentre() {
        QCOMPARE(circleOutline(QPoint(4, 5), 0), std::vector<QPoint>{QPoint(4, 5)});
    }
};
LUMORA_REGISTER_TEST(CircleRasterTest)

#include "test_circle_raster.moc"
