/*
 * Checks how reverting, stamping and running an effect act on the canvas's two layers, its
 * persistent picture and its drawn image. Reverting restores both from the master, a stamp changes
 * the drawn image only, and an effect starts without the stamp. The tests share one engine, whose
 * picture and selection are set anew before each test.
 */
#include <QTest>

#include "effects/effect_runner.h"
#include "effects/revert_stamp.h"
#include "model/design_sizes.h"
#include "recording_feedback.h"
#include "support/engine_fixture.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A grey square from 5 to 14 both ways, with a transparent margin of five pixels around it, so a
// test can tell stamped pixels from those that let the canvas through.
Picture stampPicture20() {
    Picture stamp(20, 20, PixelFormat::Argb32);
    stamp.fill(Qt::transparent);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            stamp.setPixel(x, y, rgbOf(128, 128, 128));
    return stamp;
}

}  // namespace

class RevertStampTest : public QObject {
    Q_OBJECT
    EngineFixture<RecordingFeedback> engine_;
    // These references bind to parts of engine_, so engine_ must stay declared before them.
    PictureBox& master_ = engine_.master;
    PictureBox& canvas_ = engine_.canvas;
    PictureBox& scratch_ = engine_.scratch;
    Selection& selection_ = engine_.selection;
    EffectRunner& runner_ = engine_.runner;
    Picture picture_ = noise(40, 30);

  private slots:
    // Qt Test calls init before each test on the same object. Without it, effects and circles from
    // one test would reach the next.
    void init() {
        engine_.setPicture(picture_);
        selection_ = Selection{};
    }

    void revertBeforeAnEffectRemovesOnlyTheOutline() {
        canvas_.drawCircleOutline(QPointF(10, 10), 5);
        revertCanvas(canvas_, master_);
        QCOMPARE(canvas_.drawnImage(), picture_);
    }

    void revertThrowsAwayEffectsAndKeepsTheCircle() {
        selection_.X1 = 20;
        selection_.Y1 = 15;
        selection_.rl = 6;
        runner_.run(effectCommand(TransformId::LitNormal));
        // One run is kept as the yardstick. The second run compounds it, so getting the same image
        // again after the revert shows that the run started from the master's picture with the
        // circle still set.
        const Picture once = canvas_.drawnImage();
        runner_.run(effectCommand(TransformId::LitNormal));
        revertCanvas(canvas_, master_);
        QCOMPARE(canvas_.drawnImage(), picture_);
        QCOMPARE(canvas_.picture(), picture_);
        runner_.run(effectCommand(TransformId::LitNormal));
        QCOMPARE(canvas_.drawnImage(), once);  // the same circle, from the loaded image
        QCOMPARE(engine_.feedback.events.filter("caption").last(),
                 QStringLiteral("caption ------終了-------"));
    }

    void revertWithoutAMasterEmptiesTheCanvas() {
        PictureBox emptyMaster(kMasterBoxInsideAt96, kBoxBackground);
        revertCanvas(canvas_, emptyMaster);
        QVERIFY(!canvas_.hasPicture());
    }

    void stampBeforeAnyPressLandsAtTheOrigin() {
        // The selection has no start point yet, so the stamp's corner goes to (0, 0) and its grey
        // begins at (5, 5).
        stampPicture(canvas_, stampPicture20(), selection_);
        QCOMPARE(canvas_.drawnImage().pixel(5, 5), rgbOf(128, 128, 128));
        QCOMPARE(canvas_.drawnImage().pixel(4, 4), picture_.pixel(4, 4));  // transparent
        QCOMPARE(canvas_.drawnImage().pixel(15, 15), picture_.pixel(15, 15));
        QCOMPARE(canvas_.picture(), picture_);  // the persistent picture does not change
    }

    void stampNearTheEdgeIsCutOff() {
        // The stamp would reach from (30, 22) to (49, 41), past the last canvas pixel (39, 29).
        // That pixel shows stamp pixel (9, 7), which is grey, while (34, 26) falls on the
        // transparent (4, 4).
        selection_.X1 = 30;
        selection_.Y1 = 22;
        stampPicture(canvas_, stampPicture20(), selection_);
        QCOMPARE(canvas_.drawnImage().pixel(39, 29), rgbOf(128, 128, 128));
        QCOMPARE(canvas_.drawnImage().pixel(34, 26), picture_.pixel(34, 26));
    }

    void anEffectClearsTheStampAway() {
        selection_.X1 = 10;
        selection_.Y1 = 10;
        selection_.rl = 30;
        // The grey lands on 15 to 24 both ways and covers (16, 16). That pixel is about 8.5 from
        // the centre, inside radius 30, where LitNormal keeps the colour, so a surviving stamp
        // would show as grey.
        stampPicture(canvas_, stampPicture20(), selection_);
        runner_.run(effectCommand(TransformId::LitNormal));
        QCOMPARE(canvas_.drawnImage().pixel(16, 16),
                 picture_.pixel(16, 16));  // inside the circle, as loaded
    }
};
LUMORA_REGISTER_TEST(RevertStampTest)

#include "test_revert_stamp.moc"
