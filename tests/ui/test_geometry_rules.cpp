/*
 * Checks the arithmetic behind the picture window by calling plain functions, with no window
 * created: centring, thumbnail fitting, the edit layout with its scroll bars, drag radii and
 * arrow-key steps. Qt Test runs a slot once for each row of its partner ending in _data, and
 * QFETCH finds a column by name, so variable and column names must match. Layout sizes are in
 * twips, 15 to the pixel, while picture sizes go in as pixels. Some slots expect exact numbers,
 * others only limits that must hold.
 */
#include <QTest>

#include "support/test_main.h"
#include "ui/geometry_rules.h"

using namespace lumora;

Q_DECLARE_METATYPE(lumora::KeyCode)

class GeometryRulesTest : public QObject {
    Q_OBJECT
  private slots:
    // The gap is rounded to a whole number, then halved with the fraction cut: 15360 - 7785 =
    // 7575, whose half, 3787.5, becomes 3787.
    void centring_data() {
        QTest::addColumn<float>("screen");
        QTest::addColumn<float>("outer");
        QTest::addColumn<int>("position");
        QTest::newRow("splash design width") << 15360.f << 7785.f << 3787;
        QTest::newRow("splash design height") << 11520.f << 6510.f << 2505;
        // A negative gap is cut towards zero: -7 halved gives -3, not -4.
        QTest::newRow("larger than the screen") << 100.f << 107.f << -3;
        QTest::newRow("fits exactly") << 15360.f << 15360.f << 0;
        QTest::newRow("half rounds to even") << 10.f << 7.5f << 1;     // 2.5 -> 2, halved 1
        QTest::newRow("half rounds to even up") << 10.f << 6.5f << 2;  // 3.5 -> 4, halved 2
    }
    void centring() {
        QFETCH(float, screen);
        QFETCH(float, outer);
        QFETCH(int, position);
        QCOMPARE(centredPosition(screen, outer), position);
    }

    // The longer side becomes 160, the other is scaled alike and cut to a whole number, and the
    // result is centred on (96, 100). For 300 x 200 the height 106.67 becomes 106 and the top 100
    // - 53 = 47.
    void fitting_data() {
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("640 x 480") << 640.f << 480.f << 16 << 40 << 160 << 120;
        QTest::newRow("480 x 640") << 480.f << 640.f << 36 << 20 << 120 << 160;
        QTest::newRow("300 x 200") << 300.f << 200.f << 16 << 47 << 160 << 106;
        QTest::newRow("333 x 500") << 333.f << 500.f << 43 << 20 << 106 << 160;
        QTest::newRow("200 x 200") << 200.f << 200.f << 16 << 20 << 160 << 160;
        QTest::newRow("161 x 1") << 161.f << 1.f << 16 << 100 << 160 << 0;
    }
    void fitting() {
        QFETCH(float, w);
        QFETCH(float, h);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, width);
        QFETCH(int, height);
        // The extra parentheses stop the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE(fitThumbnail(w, h), (ThumbnailPlace{left, top, width, height}));
    }

    // The edit frame is the master plus 250 pixels each way. The outer size is the master in twips
    // plus 120 by 690 for the window frame: in the first row 804 * 15 + 120 = 12180, placed at
    // (15360 - 12180) / 2 = 1590.
    void editLayout_data() {
        QTest::addColumn<QSizeF>("master");
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QSizeF>("outer");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QList<int>>("hbar");  // max, large, small; empty when hidden
        QTest::addColumn<QList<int>>("vbar");
        QTest::addColumn<QRectF>("corner");  // null when hidden
        // clang-format off
        QTest::newRow("fits") << QSizeF(804, 604) << QSizeF(1054, 854) << QSizeF(12180, 9750)
                              << QPoint(1590, 885) << QList<int>{} << QList<int>{} << QRectF();
        // Both bars: the window leaves room for the vertical bar's growth and is centred as a
        // whole, so the bar and the corner button stay on the screen.
        QTest::newRow("both bars")
            << QSizeF(2004, 1504) << QSizeF(2254, 1754) << QSizeF(15240, 11270) << QPoint(60, 125)
            << QList<int>{15190, 15190, 607} << QList<int>{12280, 12280, 491}
            << QRectF(14870, 10330, 250, 250);
        // The client is 15240 - 120 = 15120 wide, so the bar scrolls 1204 * 15 - 15120 = 2940. The
        // small change is a twenty-fifth of that, cut to 117. The bar adds 250 to the height: 4560
        // + 690 + 250 = 5500.
        QTest::newRow("too wide") << QSizeF(1204, 304) << QSizeF(1454, 554) << QSizeF(15240, 5500)
                                  << QPoint(60, 3010) << QList<int>{2940, 2940, 117} << QList<int>{}
                                  << QRectF(15120, 4560, 250, 250);
        // The left edge comes from the width before the bar's growth: 404 * 15 + 120 = 6180 and
        // (15360 - 6180) / 2 = 4590. The bar's 250 then extends the right side.
        QTest::newRow("too tall") << QSizeF(404, 1004) << QSizeF(654, 1254) << QSizeF(6430, 11270)
                                  << QPoint(4590, 125) << QList<int>{}
                                  << QList<int>{4780, 4780, 191} << QRectF(6060, 10330, 250, 250);
        // The client width has a floor of 1560, so 810 twips of picture still give 1560 + 120 =
        // 1680.
        QTest::newRow("tiny") << QSizeF(54, 54) << QSizeF(304, 304) << QSizeF(1680, 1500)
                              << QPoint(6840, 5010) << QList<int>{} << QList<int>{} << QRectF();
        // clang-format on
    }
    void editLayout() {
        QFETCH(QSizeF, master);
        QFETCH(QSizeF, frame);
        QFETCH(QSizeF, outer);
        QFETCH(QPoint, place);
        QFETCH(QList<int>, hbar);
        QFETCH(QList<int>, vbar);
        QFETCH(QRectF, corner);
        // No frame is passed, so the expected sizes rest on the default allowance of 120 by 690.
        const EditLayout l = layoutEditMode(QSizeF(15360, 11520), master, Units{15});
        QCOMPARE(l.editFramePixels, frame);
        QCOMPARE(l.outer, outer);
        // Before the vertical bar's growth the window is that much narrower.
        QCOMPARE(l.outerBeforeGrowth, outer - QSizeF(vbar.isEmpty() ? 0 : 250, 0));
        QCOMPARE(QPoint(l.left, l.top), place);
        QCOMPARE(l.horizontal.visible, !hbar.isEmpty());
        if (!hbar.isEmpty())
            QCOMPARE((QList<int>{l.horizontal.maximum, l.horizontal.largeChange,
                                 l.horizontal.smallChange}),
                     hbar);
        QCOMPARE(l.vertical.visible, !vbar.isEmpty());
        if (!vbar.isEmpty())
            QCOMPARE(
                (QList<int>{l.vertical.maximum, l.vertical.largeChange, l.vertical.smallChange}),
                vbar);
        QCOMPARE(l.cornerVisible, !corner.isNull());
        if (!corner.isNull()) QCOMPARE(l.corner, corner);
    }

    // The horizontal bar is 255 thick, the vertical one 250. Even without a vertical bar the
    // horizontal one stops 250 short of the 15120 client width.
    void barsOfTheWorkedExamples() {
        const EditLayout both = layoutEditMode(QSizeF(15360, 11520), QSizeF(2004, 1504), Units{15});
        QCOMPARE(both.horizontal.geometry, QRectF(0, 10330, 14870, 255));
        QCOMPARE(both.vertical.geometry, QRectF(14870, 0, 250, 10330));
        const EditLayout wide = layoutEditMode(QSizeF(15360, 11520), QSizeF(1204, 304), Units{15});
        QCOMPARE(wide.horizontal.geometry, QRectF(0, 4560, 14870, 255));
    }

    // Whatever the frame, a picture that needs bars gets a window wholly on the screen, with
    // the whole vertical bar and the corner button in its client area, and bars that reach the
    // picture's last column and row.
    void barsStayOnTheScreen_data() {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QSizeF>("master");
        QTest::addColumn<QSizeF>("allowance");
        const QSizeF small(15360, 11520), full(28800, 16200);
        const QSizeF bare(0, 285), framed(60, 660), classic(120, 690);
        for (const auto& [name, allowance] : {std::pair{"bare", bare}, std::pair{"framed", framed},
                                              std::pair{"classic", classic}}) {
            const QByteArray n(name);
            QTest::newRow(n + " 6000x4000 on 1024x768") << small << QSizeF(6004, 4004) << allowance;
            QTest::newRow(n + " 6000x4000 on 1920x1080") << full << QSizeF(6004, 4004) << allowance;
            QTest::newRow(n + " both bars") << small << QSizeF(2004, 1504) << allowance;
            // With the bare frame, 1020 * 15 = 15300 fits the 15360 screen alone but not with 250
            // more for the vertical bar, which therefore makes a horizontal bar necessary too.
            QTest::newRow(n + " tall, nearly the screen's width")
                << small << QSizeF(1020, 2000) << allowance;
            // Taking the frame off in pixels keeps the total constant: 996 * 15 + 120 + 250 =
            // 15310 with the classic frame, 50 twips inside the screen.
            QTest::newRow(n + " tall, the width beside the bar")
                << small << QSizeF(1004 - allowance.width() / 15, 2000) << allowance;
            QTest::newRow(n + " tall and narrow") << small << QSizeF(404, 1004) << allowance;
            QTest::newRow(n + " too wide only") << small << QSizeF(1204, 304) << allowance;
        }
    }
    void barsStayOnTheScreen() {
        QFETCH(QSizeF, screen);
        QFETCH(QSizeF, master);
        QFETCH(QSizeF, allowance);
        const FrameAllowance frame{float(allowance.width()), float(allowance.height())};
        const EditLayout l = layoutEditMode(screen, master, Units{15}, frame);
        const QSizeF client = l.outer - allowance;
        QVERIFY(l.left >= 0 && l.top >= 0);
        QVERIFY2(l.left + l.outer.width() <= screen.width(),
                 qPrintable(QString("right edge %1").arg(l.left + l.outer.width())));
        QVERIFY(l.top + l.outer.height() <= screen.height());
        if (l.vertical.visible) {
            QVERIFY(l.vertical.geometry.right() <= client.width());
            QVERIFY(l.corner.right() <= client.width());
            QVERIFY(l.corner.bottom() <= client.height());
        }
        // The part of the canvas left visible by the bars, and what the bars must scroll.
        const double viewW = client.width() - (l.vertical.visible ? 250 : 0);
        const double viewH = client.height() - (l.horizontal.visible ? 250 : 0);
        // Master pixels times 15 give twips. A bar's maximum counts units, so only its product
        // with the unit is a distance. Where no bar shows, the whole side must already be in view.
        const double W = master.width() * 15, H = master.height() * 15;
        if (l.horizontal.visible)
            QVERIFY(double(l.horizontal.maximum) * l.horizontal.unit >= W - viewW);
        else
            QVERIFY(W <= viewW);
        if (l.vertical.visible)
            QVERIFY(double(l.vertical.maximum) * l.vertical.unit >= H - viewH);
        else
            QVERIFY(H <= viewH);
    }

    // The floor applies to the client width and the frame is added afterwards: 1560 bare, 1620
    // framed, 1680 classic.
    void minimumWidthFollowsTheFrame_data() {
        QTest::addColumn<double>("allowance");
        QTest::newRow("bare") << 0.0;
        QTest::newRow("framed") << 60.0;
        QTest::newRow("classic") << 120.0;
    }
    void minimumWidthFollowsTheFrame() {
        // A 50-pixel picture never gets a narrower window than a 100-pixel one.
        QFETCH(double, allowance);
        const FrameAllowance frame{float(allowance), 690};
        const auto width = [&](double pixels) {
            return layoutEditMode(QSizeF(15360, 11520), QSizeF(pixels, 100), Units{15}, frame)
                .outer.width();
        };
        // 50 pixels are 750 twips, raised to 1560; 104 pixels are exactly 1560, and 105 pass the
        // floor with 1575.
        QCOMPARE(width(50), 1560 + allowance);
        QCOMPARE(width(104), 1560 + allowance);
        QCOMPARE(width(105), 1575 + allowance);
    }

    void minimumWidth_data() {
        QTest::addColumn<double>("masterPixels");
        QTest::addColumn<double>("outerWidth");
        QTest::newRow("1560 twips") << 104.0 << 1680.0;
        QTest::newRow("narrower") << 20.0 << 1680.0;
        QTest::newRow("1575 twips") << 105.0 << 1695.0;
    }
    void minimumWidth() {
        QFETCH(double, masterPixels);
        QFETCH(double, outerWidth);
        QCOMPARE(layoutEditMode(QSizeF(15360, 11520), QSizeF(masterPixels, 100), Units{15})
                     .outer.width(),
                 outerWidth);
    }

    void hugePicturesScrollInCoarserUnits() {
        // 9000 x 6000 pixels: 135000 twips wide, far beyond a 16-bit range.
        const EditLayout l = layoutEditMode(QSizeF(15360, 11520), QSizeF(9004, 6004), Units{15});
        // At least 119940 twips must be scrolled across and 79780 down. With 32767 as the highest
        // value, whole units of at least 4 and 3 twips are needed.
        QVERIFY(l.horizontal.unit > 1 && l.vertical.unit > 1);
        QVERIFY(l.horizontal.maximum <= 32767 && l.vertical.maximum <= 32767);
        // The last unit still reaches the far edge.
        QVERIFY(qint64(l.horizontal.maximum) * l.horizontal.unit >= 135060 - 15240 + 120);
        // Widening to 64 bits before multiplying rules out overflow. The picture area counted as
        // in view is 11270 - 990 = 10280 twips high.
        QVERIFY(qint64(l.vertical.maximum) * l.vertical.unit >= 90060 - 11270 + 990);
    }

    // The radius is the straight distance with its fraction cut: 5 across and 6 down give about
    // 7.81, hence 7.
    void dragRadius_data() {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QPointF>("drag");
        QTest::addColumn<float>("radius");
        QTest::newRow("rounded down, not to nearest") << QPointF(10, 10) << QPointF(15, 16) << 7.f;
        QTest::newRow("first click: drag point (0, 0)") << QPointF(30, 40) << QPointF(0, 0) << 50.f;
        QTest::newRow("earlier drag point") << QPointF(100, 100) << QPointF(200, 100) << 100.f;
        QTest::newRow("last handled move") << QPointF(50, 50) << QPointF(50, 60) << 10.f;
        QTest::newRow("beyond the edge") << QPointF(5, 5) << QPointF(-7, -4) << 15.f;
        QTest::newRow("no distance") << QPointF(8, 8) << QPointF(8, 8) << 0.f;
    }
    void dragRadius() {
        QFETCH(QPointF, centre);
        QFETCH(QPointF, drag);
        QFETCH(float, radius);
        // The qualifier is needed because inside the class the slot of the same name hides the
        // function.
        QCOMPARE(lumora::dragRadius(float(centre.x()), float(centre.y()), float(drag.x()),
                                    float(drag.y())),
                 radius);
    }

    // A press moves the value by 150, held between 0 and the maximum: 12200 + 150 = 12350 stops at
    // 12280, and 149 - 150 = -1 stops at 0.
    void arrowSteps_data() {
        QTest::addColumn<int>("v");
        QTest::addColumn<KeyCode>("key");
        QTest::addColumn<int>("after");
        QTest::newRow("0 up") << 0 << KeyCode::Up << 150;
        QTest::newRow("12200 up") << 12200 << KeyCode::Up << 12280;
        QTest::newRow("12130 up") << 12130 << KeyCode::Up << 12280;
        QTest::newRow("12280 up") << 12280 << KeyCode::Up << 12280;
        QTest::newRow("151 down") << 151 << KeyCode::Down << 1;
        QTest::newRow("150 down") << 150 << KeyCode::Down << 0;
        QTest::newRow("149 down") << 149 << KeyCode::Down << 0;
    }
    void arrowSteps() {
        QFETCH(int, v);
        QFETCH(KeyCode, key);
        QFETCH(int, after);
        ArrowState s;
        s.v = v;
        s.vMaximum = 12280;
        s.screen = QSizeF(15360, 11520);
        // The canvas must exceed the screen here, or Up would return no step, as arrowSizeTests
        // shows.
        s.canvasOuter = QSizeF(30060, 22560);
        const auto step = arrowStep(key, s);
        // A step comes back even when the value is already at its end, as with Up at 12280.
        QVERIFY(step);
        QVERIFY(!step->horizontal);
        QCOMPARE(step->value, after);
    }

    void coarseBarsCarryTheRemainder() {
        // In 18-twip units a step is 8 units and 6 twips: the remainder makes a ninth unit every
        // third press, so three presses move exactly 450 twips, both ways.
        ArrowState s;
        s.screen = QSizeF(15360, 11520);
        s.canvasOuter = QSizeF(600000, 600000);
        s.hMaximum = s.vMaximum = 30000;
        s.hUnit = s.vUnit = 18;
        s.v = s.h = 1000;
        for (const KeyCode key : {KeyCode::Up, KeyCode::Down, KeyCode::Left, KeyCode::Right}) {
            const bool horizontal = key == KeyCode::Left || key == KeyCode::Right;
            ArrowState t = s;
            QList<int> values;
            for (int press = 0; press < 3; ++press) {
                // Value and carry must both be stored before the next press. The remainders add up
                // to 6, 12 and 18 twips, and 18 make one unit, so the moves are 8, 8 and 9.
                const auto step = arrowStep(key, t);
                QVERIFY(step);
                QCOMPARE(step->horizontal, horizontal);
                (horizontal ? t.h : t.v) = step->value;
                (horizontal ? t.hCarry : t.vCarry) = step->carry;
                values << step->value;
            }
            const int sign = key == KeyCode::Up || key == KeyCode::Left ? 1 : -1;
            QCOMPARE(values, (QList<int>{1000 + sign * 8, 1000 + sign * 16, 1000 + sign * 25}));
        }
        // At the ends the value stops and nothing is carried.
        s.v = 29995;
        // Eight units from 29995 would reach 30003, and from 3 they would reach -5. Both are held
        // at the end and the remainder is dropped.
        QCOMPARE(arrowStep(KeyCode::Up, s)->value, 30000);
        QCOMPARE(arrowStep(KeyCode::Up, s)->carry, 0);
        s.v = 3;
        QCOMPARE(arrowStep(KeyCode::Down, s)->value, 0);
        QCOMPARE(arrowStep(KeyCode::Down, s)->carry, 0);
    }

    // Up needs a canvas taller than the screen less 990, here 10530, and Left one wider than the
    // full 15360; being equal is not enough. Right and Down step even on a canvas too small for
    // those two.
    void arrowSizeTests() {
        ArrowState s;
        s.screen = QSizeF(15360, 11520);
        s.hMaximum = 500;
        s.vMaximum = 500;
        s.h = 300;
        s.canvasOuter =
            QSizeF(15300, 10530);  // fits the screen less 990 high; narrower than the screen
        QVERIFY(!arrowStep(KeyCode::Up, s));
        QVERIFY(!arrowStep(KeyCode::Left,
                           s));  // wider than the screen less 120, not wider than the screen
        QCOMPARE(arrowStep(KeyCode::Right, s)->value, 150);
        QCOMPARE(arrowStep(KeyCode::Down, s)->value, 0);
        // Both sides are now one pixel past their limits. The calls leave s unchanged, so Up
        // starts from 0 and Left from 300.
        s.canvasOuter = QSizeF(15375, 10545);
        QCOMPARE(arrowStep(KeyCode::Up, s)->value, 150);
        QCOMPARE(arrowStep(KeyCode::Left, s)->value, 450);
        QVERIFY(!arrowStep(KeyCode::Escape, s));
        QVERIFY(!arrowStep(KeyCode(65), s));  // a key without a step
    }
};
LUMORA_REGISTER_TEST(GeometryRulesTest)

#include "test_geometry_rules.moc"
