/*
 * Runs effects through an EffectRunner on small pictures and checks what a run leaves behind: the
 * canvas's drawn image and persistent picture, the scratch picture, the random position, the
 * selection and the recorded feedback. Each test builds its own Bench, sets the circle where it
 * needs one, and then runs one or more effects. The outcome is held against hand-worked channel
 * values, the literal referenceScan or a second Bench. Comparisons between benches rely on noise
 * giving the same picture for the same arguments.
 */
#include <QTest>

#include "effects/effect_runner.h"
#include "model/design_sizes.h"
#include "recording_feedback.h"
#include "reference_scan.h"
#include "support/engine_fixture.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// The engine with a recording of its feedback and a clip path to see in it.
struct Bench : EngineFixture<RecordingFeedback> {
    // The path has to be set before a run, because the recorded "open" event carries it and
    // feedbackInOrder compares that text.
    explicit Bench(const Picture& picture) : EngineFixture(picture) {
        runner.setClipPath("/opt/lumora/Search.AVI");
    }
};

}  // namespace

// Qt Test runs the private slots as separate tests. Q_OBJECT in a .cpp file is why the .moc file
// is included at the end; without it the class would not link.
class EffectRunnerTest : public QObject {
    Q_OBJECT
  private slots:
    void feedbackInOrder() {
        Bench bench(noise(10, 10));
        bench.run(TransformId::LitNormal);
        // The whole list is compared, so an extra, missing or moved event fails. The clip has to
        // be playing before the scan starts and is stopped only after the refresh, and the pointer
        // goes back to 0 last.
        QCOMPARE(bench.feedback.events,
                 (QStringList{"caption ------変換中-------", "pointer 11", "show clip",
                              "open /opt/lumora/Search.AVI", "play", "scan", "refresh", "stop",
                              "hide clip", "caption ------終了-------", "pointer 0"}));
    }

    void resultIsCommitted() {
        Bench bench(noise(30, 20));
        bench.circle(10, 10, 5);
        bench.run(TransformId::LitBlue);
        const Picture result = bench.canvas.drawnImage();
        // The result has to reach both layers of the canvas and the scratch picture. If it were
        // only drawn, the clear below would bring back the picture from before the run.
        QCOMPARE(bench.canvas.picture(), result);
        QCOMPARE(bench.scratch.picture(), result);
        bench.canvas.clear();  // a later press returns to the result
        QCOMPARE(bench.canvas.drawnImage(), result);
        // The reference starts from a fresh noise picture, since the bench's own canvas already
        // holds the result.
        const ReferenceResult expected =
            referenceScan(effectCommand(TransformId::LitBlue), noise(30, 20), {10, 10, 5, 0, 0}, 0);
        QCOMPARE(result, expected.image);
    }

    void outlineIsGoneBeforePixelsAreRead() {
        Bench plain(noise(40, 40));
        plain.circle(20, 20, 8);
        plain.run(TransformId::LitNormal);
        Bench outlined(noise(40, 40));
        outlined.circle(20, 20, 8);
        // The two benches differ only in this outline. Had the scan read its pixels, they would be
        // transformed and committed with the rest, and the images would differ.
        outlined.canvas.drawCircleOutline(QPointF(20, 20), 8);
        outlined.run(TransformId::LitNormal);
        QCOMPARE(outlined.canvas.drawnImage(), plain.canvas.drawnImage());
        QCOMPARE(outlined.canvas.picture(), plain.canvas.picture());
    }

    // Each run starts from the result of the one before. Pixel (25, 25) is about 21 from the
    // centre, outside radius 3, so LitNormal takes it from 255 to 85 and then to 28, while the
    // centre keeps its 255. The tint's square covers 7 to 12 both ways and misses (25, 25), which
    // the cut-out then turns black.
    void effectsCompound() {
        Bench bench(filled(30, 30, rgbOf(255, 255, 255)));
        bench.circle(10, 10, 3);
        bench.run(TransformId::LitNormal);
        bench.run(TransformId::LitNormal);
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 25, 25), (Channels{28, 28, 28}));  // 255/3/3
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 10, 10), (Channels{255, 255, 255}));
        bench.run(TransformId::TintIris);
        bench.run(TransformId::CutCircle);
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 25, 25), (Channels{0, 0, 0}));
    }

    void squareAtTheEdgeChangesOnlyTheCanvasPart() {
        const Picture picture = filled(20, 20, rgbOf(255, 255, 255));
        Bench bench(picture);
        bench.circle(2, 2, 5);
        // Starting at 500 shows that a run goes on from the generator's present position. A tint
        // draws once for each position of the square, on the canvas or off it, so the 10 by 10
        // square ends at 600. Skipping the draws for positions off the canvas would shift the
        // pattern on it.
        bench.random.advance(500);
        bench.run(TransformId::TintRed);
        // The square spans -3..6 both ways: 100 positions, 36 of them on the canvas.
        QCOMPARE(bench.random.position(), std::uint64_t(600));
        const Picture result = bench.canvas.drawnImage();
        // The square's last row and column are 2 + 5 - 1 = 6, so pixels beyond 6 either way must
        // be untouched.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (x > 6 || y > 6) QCOMPARE(result.pixel(x, y), picture.pixel(x, y));
        QVERIFY(result.pixel(2, 2) != picture.pixel(2, 2));
        QCOMPARE(result,
                 referenceScan(effectCommand(TransformId::TintRed), picture, {2, 2, 5, 0, 0}, 500)
                     .image);
    }

    void onlyTheTintsDrawFromTheGenerator() {
        Bench bench(noise(30, 30));
        // Radius 4 gives a square of 8 by 8, so one TintBlue run moves the generator by 64.
        // TintIris covers the same square but draws nothing.
        bench.circle(15, 15, 4);
        bench.run(TransformId::TintIris);
        bench.run(TransformId::LitRed);
        QCOMPARE(bench.random.position(), std::uint64_t(0));
        bench.run(TransformId::TintBlue);
        QCOMPARE(bench.random.position(), std::uint64_t(64));
        const Picture afterFirst = bench.canvas.drawnImage();
        bench.run(TransformId::TintBlue);  // new draws: another pattern, not the same one again
        QCOMPARE(bench.random.position(), std::uint64_t(128));
        QVERIFY(bench.canvas.drawnImage() != afterFirst);
    }

    // No circle is set, so the square is empty and nothing is drawn from the generator. The run
    // still goes through its other steps: the outline is removed, the unchanged picture is
    // committed to the scratch and the closing feedback is given.
    void radiusZeroRunsTheWholeFrameAndChangesNothing() {
        const Picture picture = noise(20, 20);
        for (TransformId id :
             {TransformId::TintRed, TransformId::TintBlue, TransformId::TintIris}) {
            Bench bench(picture);
            bench.canvas.drawCircleOutline(QPointF(5, 5), 3);
            bench.run(id);
            QCOMPARE(bench.canvas.drawnImage(), picture);
            QCOMPARE(bench.scratch.picture(), picture);
            QCOMPARE(bench.random.position(), std::uint64_t(0));
            QCOMPARE(bench.feedback.events.last(), QStringLiteral("pointer 0"));
            QVERIFY(bench.feedback.events.contains("caption ------終了-------"));
        }
    }

    // With the centre at (0, 0) and radius 0, the origin is at distance 0 and still counts as
    // inside. Its neighbour at distance 1 is already outside and drops to 255 / 3 = 85.
    void withoutACircleOnlyTheOriginKeepsItsColour() {
        Bench bench(filled(8, 8, rgbOf(255, 255, 255)));
        bench.run(TransformId::LitNormal);
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 0, 0), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 1, 0), (Channels{85, 85, 85}));
        QCOMPARE(channelsAt(bench.canvas.drawnImage(), 7, 7), (Channels{85, 85, 85}));
    }

    void sameResultOnOneAndManyThreads() {
        // Neither 257 columns nor 333 rows divide evenly by 12, so the work cannot be split into
        // equal shares. The commands run one after another on the same canvas, so a difference in
        // an early one can carry into those that follow.
        const Picture picture = noise(257, 333);
        Bench one(picture), many(picture);
        one.runner.setThreadCount(1);
        many.runner.setThreadCount(12);
        for (Bench* b : {&one, &many}) {
            b->circle(100, 150, 90);
            for (const EffectCommand& command : kEffectCommands)
                b->runner.run(command);
        }
        QCOMPARE(many.canvas.drawnImage(), one.canvas.drawnImage());
    }

    void withoutMemoryTheCanvasStaysAndTheFeedbackEnds() {
        const Picture picture = noise(20, 20);
        Bench bench(picture);
        bench.circle(10, 10, 5);
        bench.canvas.drawCircleOutline(QPointF(10, 10), 5);
        // A null Picture from the allocator stands for failed allocation. The run must return
        // false and leave the picture as it was, yet still remove the outline.
        bench.runner.setBitmapAllocator([](int, int) { return Picture(); });
        QVERIFY(!bench.runner.run(effectCommand(TransformId::LitNormal)));  // and it says so
        QCOMPARE(bench.canvas.drawnImage(), picture);
        QCOMPARE(bench.canvas.picture(), picture);
        QVERIFY(!bench.scratch.hasPicture());
        // Only the last four events are compared: even a failed run has to stop and hide the clip
        // and restore the pointer.
        QCOMPARE(bench.feedback.events.mid(bench.feedback.events.size() - 4),
                 (QStringList{"stop", "hide clip", "caption ------終了-------", "pointer 0"}));
    }

    // A readied buffer is the one the next run works in: no allocation on the run's own path,
    // and the same result as without it.
    void aReadiedBufferServesTheNextRun() {
        const Picture picture = noise(64, 48);
        Bench plain(picture);
        plain.circle(30, 20, 12);
        plain.run(TransformId::TintRed);
        Bench bench(picture);
        bench.circle(30, 20, 12);
        int allocations = 0;
        // The allocator counts its calls and passes them on to allocateBitmap. It captures
        // allocations by reference, so the counter must outlive its use by the runner.
        bench.runner.setBitmapAllocator([&](int w, int h) {
            ++allocations;
            return allocateBitmap(w, h);
        });
        bench.runner.prepareBuffer();
        QCOMPARE(allocations, 1);
        bench.runner.prepareBuffer();  // ready already
        QCOMPARE(allocations, 1);
        bench.run(TransformId::TintRed);
        QCOMPARE(allocations, 1);
        QCOMPARE(bench.canvas.picture(), plain.canvas.picture());
        // Without memory nothing is readied, and the run still says it had none.
        Bench starved(picture);
        // prepareBuffer has to cope with a null Picture too, and the run after it must leave the
        // canvas alone.
        starved.runner.setBitmapAllocator([](int, int) { return Picture(); });
        starved.runner.prepareBuffer();
        starved.run(TransformId::LitNormal);
        QCOMPARE(starved.canvas.picture(), picture);
    }

    // The run takes its circle from the selection but must not write back to it, so the next run
    // works on the same circle.
    void selectionIsLeftAsItWas() {
        Bench bench(noise(20, 20));
        bench.circle(7, 8, 4);
        bench.selection.X2 = 11;
        bench.selection.Y2 = 8;
        bench.run(TransformId::TintRed);
        QCOMPARE(*bench.selection.X1, 7.f);
        QCOMPARE(*bench.selection.Y1, 8.f);
        QCOMPARE(bench.selection.rl, 4.f);
        QCOMPARE(*bench.selection.X2, 11.f);
    }

    void repeatedRunsReuseBuffersCorrectly() {
        // The third run onwards works in the pages of the picture two runs back; the masters
        // and every earlier result handed out must stay intact.
        const Picture picture = noise(64, 48);
        Bench bench(picture);
        bench.circle(30, 20, 12);
        QList<Picture> results;
        for (int i = 0; i < 5; ++i) {
            bench.run(i % 2 ? TransformId::TintRed : TransformId::LitGreen);
            // The snapshots are kept until the later runs are over. If a run wrote into pages that
            // a snapshot still shares, the replay below would no longer match it.
            results << bench.canvas.snapshot();
        }
        QCOMPARE(picture, noise(64, 48));
        // The replay keeps no snapshots of its own, so its buffers can be reused under other
        // conditions. Both benches start at the same generator position, so their TintRed runs
        // draw the same values.
        Bench again(picture);
        again.circle(30, 20, 12);
        for (int i = 0; i < 5; ++i) {
            again.run(i % 2 ? TransformId::TintRed : TransformId::LitGreen);
            QCOMPARE(again.canvas.drawnImage(), results[i]);
        }
    }
};
LUMORA_REGISTER_TEST(EffectRunnerTest)

#include "test_effect_runner.moc"
