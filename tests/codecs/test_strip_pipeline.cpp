// The strip pipeline's order of work: writes in file order, each after its strip's encode, a
// slot reused only once its strip is written, every row given to the sink once; no round that
// waits for its slowest strip; each kind of failure reported as such, nothing written after it.
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "codecs/strip_pipeline.h"
#include "support/test_main.h"
#include "system/worker_pool.h"

using namespace lumora;

namespace {

Rgb pixelAt(int x, int y) {
    return rgbOf(x & 255, y & 255, (x * 7 + y * 3) & 255);
}

// Rows computed from their position, in any order or from the top; one strip's read can be
// held until another strip has been encoded, and one read can fail.
class CountingSource final : public StripSource {
  public:
    CountingSource(QSize size, bool anyOrder) : anyOrder_(anyOrder) { size_ = size; }
    bool anyOrder() const override { return anyOrder_; }
    bool read(Picture& strip, int firstRow) override {
        if (firstRow == failAt) {
            setError(QStringLiteral("damaged: row %1").arg(firstRow));
            return false;
        }
        if (firstRow == holdAt && waitUntil) waitUntil();
        for (int y = 0; y < strip.height(); ++y) {
            auto* row = reinterpret_cast<Rgb*>(strip.scanLine(y));
            for (int x = 0; x < strip.width(); ++x)
                row[x] = pixelAt(x, firstRow + y);
        }
        return true;
    }
    bool finish() override { return ++finished == 1; }

    int failAt = -1;
    int holdAt = -1;
    std::function<void()> waitUntil;
    std::atomic<int> finished{0};

  private:
    bool anyOrder_;
};

// Records what the pipeline asks of it, and checks each strip's rows and its row above.
class RecordingSink final : public StripSink {
  public:
    RecordingSink(QSize size, StripShape shape) : size_(size), shape_(shape) {}
    StripShape shape() const override { return shape_; }
    bool start(FileWriter&, int slotCount) override {
        slotCount_ = slotCount;
        return true;
    }
    bool encode(const SinkStrip& strip) override {
        {
            std::lock_guard lock(mutex_);
            // Its slot is free: the strip that had it before has been written.
            if (strip.index >= slotCount_ && written.size() < size_t(strip.index - slotCount_ + 1))
                faults.push_back(QStringLiteral("slot of %1 taken early").arg(strip.index));
            if (strip.slot != strip.index % slotCount_) faults.push_back(QStringLiteral("slot"));
        }
        bool rowsRight = true;
        for (int y = 0; y < strip.pixels.height(); ++y) {
            const auto* row = reinterpret_cast<const Rgb*>(strip.pixels.constScanLine(y));
            for (int x = 0; x < size_.width(); ++x)
                rowsRight = rowsRight && row[x] == shifted(pixelAt(x, strip.firstRow + y));
        }
        if (shape_.rowAbove) {
            if ((strip.firstRow > 0) != (strip.above != nullptr)) rowsRight = false;
            for (int x = 0; strip.above && x < size_.width(); ++x)
                rowsRight = rowsRight && strip.above[x] == shifted(pixelAt(x, strip.firstRow - 1));
        }
        std::lock_guard lock(mutex_);
        if (!rowsRight) faults.push_back(QStringLiteral("rows of strip %1").arg(strip.index));
        encoded.push_back(strip.index);
        rows += strip.pixels.height();
        changed_.notify_all();
        return strip.index != failEncodeAt;
    }
    int encodeError(const SinkStrip&) const override { return ENOSPC; }
    bool write(const SinkStrip& strip, FileWriter& out) override {
        std::lock_guard lock(mutex_);
        if (std::find(encoded.begin(), encoded.end(), strip.index) == encoded.end())
            faults.push_back(QStringLiteral("write of %1 before its encode").arg(strip.index));
        written.push_back(strip.index);
        if (strip.index == failWriteAt) {
            out.fail(EIO);
            return false;
        }
        return true;
    }
    bool finish(FileWriter&) override {
        finished = true;
        return true;
    }
    // Waits (a generous while) until strip k has been encoded; false when it never was.
    bool waitForEncode(int k) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(encoded.begin(), encoded.end(), k) != encoded.end();
        });
    }
    // The effect the test applies: the red and blue swapped.
    static Rgb shifted(Rgb p) { return rgbOf(blueOf(p), greenOf(p), redOf(p)); }

    int slotCount_ = 0;
    int failEncodeAt = -1;
    int failWriteAt = -1;
    bool finished = false;
    int rows = 0;
    std::vector<int> encoded, written;
    std::vector<QString> faults;

  private:
    QSize size_;
    StripShape shape_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

bool swapRedAndBlue(Picture& strip, int) {
    for (int y = 0; y < strip.height(); ++y) {
        auto* row = reinterpret_cast<Rgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x)
            row[x] = RecordingSink::shifted(row[x]);
    }
    return true;
}

std::vector<int> upTo(int count) {
    std::vector<int> all(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        all[size_t(i)] = i;
    return all;
}

}  // namespace

class StripPipelineTest : public QObject {
    Q_OBJECT

  private slots:
    // Sources read in order and in any order, sinks from the top (with and without the row
    // above) and from the bottom, one thread and several: every row once, in its place, with
    // the effect, written in order.
    void everyStripIsWorkedOnAndWrittenInOrder_data() {
        QTest::addColumn<bool>("anyOrder");
        QTest::addColumn<bool>("fromBottom");
        QTest::addColumn<bool>("rowAbove");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("threads");
        QTest::newRow("in order, row above, 4 threads") << false << false << true << 7 << 4;
        QTest::newRow("in order, 1 thread") << false << false << false << 7 << 1;
        QTest::newRow("any order, row above, 6 threads") << true << false << true << 5 << 6;
        QTest::newRow("any order, from the bottom, 3 threads") << true << true << false << 9 << 3;
        QTest::newRow("one strip taller than the picture") << true << false << true << 500 << 4;
        QTest::newRow("rows of one, from the bottom") << true << true << false << 1 << 8;
    }
    void everyStripIsWorkedOnAndWrittenInOrder() {
        QFETCH(bool, anyOrder);
        QFETCH(bool, fromBottom);
        QFETCH(bool, rowAbove);
        QFETCH(int, rows);
        QFETCH(int, threads);
        const QSize size(61, 103);
        CountingSource source(size, anyOrder);
        StripShape shape;
        shape.rows = rows;
        shape.fromBottom = fromBottom;
        shape.rowAbove = rowAbove;
        RecordingSink sink(size, shape);
        StripMemory memory;
        FileWriter out;
        const PipelineResult result =
            runStripPipeline(source, swapRedAndBlue, sink, out, threads, memory);
        QVERIFY(result.ok());
        QCOMPARE(sink.faults, std::vector<QString>{});
        const int count = (size.height() + rows - 1) / rows;
        QCOMPARE(sink.written, upTo(count));
        QCOMPARE(sink.rows, size.height());
        QVERIFY(sink.finished);
        QCOMPARE(source.finished.load(), 1);
        QCOMPARE(out.error(), 0);
    }

    // A strip whose read is held up (a descheduled thread) holds up only itself: later strips
    // are read and encoded meanwhile, which a round of strips waiting for its slowest could not.
    void aHeldStripDoesNotHoldTheOthers() {
        if (WorkerPool::shared().limit() < 1) QSKIP("one thread only: the held strip holds all");
        const QSize size(40, 80);
        CountingSource source(size, true);
        StripShape shape;
        shape.rows = 10;
        RecordingSink sink(size, shape);
        std::atomic<bool> passed{false};
        source.holdAt = 10;  // strip 1
        // (Strip 6 lies beyond any group of four strips that strip 1 could be in.)
        source.waitUntil = [&] { passed = sink.waitForEncode(6); };
        StripMemory memory;
        FileWriter out;
        const PipelineResult result = runStripPipeline(source, {}, sink, out, 4, memory);
        QVERIFY(result.ok());
        QVERIFY2(passed, "strip 6 was not encoded while strip 1 was held");
        QCOMPARE(sink.written, upTo(8));
    }

    // Each failure is named for where it happened; no strip is written after it, and the sink
    // is not finished.
    void aFailureStopsThePipeline_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("error");
        QTest::newRow("a read") << "read" << int(PipelineResult::Source) << 0;
        QTest::newRow("an encode") << "encode" << int(PipelineResult::Encode) << ENOSPC;
        QTest::newRow("a write") << "write" << int(PipelineResult::Write) << EIO;
    }
    void aFailureStopsThePipeline() {
        QFETCH(QString, where);
        QFETCH(int, failure);
        QFETCH(int, error);
        const QSize size(30, 200);
        CountingSource source(size, false);
        StripShape shape;
        shape.rows = 10;
        RecordingSink sink(size, shape);
        if (where == "read") source.failAt = 50;
        if (where == "encode") sink.failEncodeAt = 5;
        if (where == "write") sink.failWriteAt = 5;
        StripMemory memory;
        FileWriter out;
        const PipelineResult result = runStripPipeline(source, {}, sink, out, 4, memory);
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(result.error, error);
        QCOMPARE(out.error(), error);
        QVERIFY(!sink.finished);
        if (where == "write") QCOMPARE(sink.written.back(), 5);
        QVERIFY(sink.written.size() <= 6);
        QCOMPARE(sink.written, upTo(int(sink.written.size())));
        if (where == "read") QCOMPARE(source.error(), QStringLiteral("damaged: row 50"));
    }

    // A picture in memory goes through as views of its rows: the same rows, nothing changed.
    void aPictureInMemoryGoesThroughAsItIs() {
        const QSize size(33, 57);
        Picture picture(size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                reinterpret_cast<Rgb*>(picture.scanLine(y))[x] =
                    RecordingSink::shifted(pixelAt(x, y));
        StripShape shape;
        shape.rows = 8;
        shape.rowAbove = true;
        RecordingSink sink(size, shape);
        FileWriter out;
        QVERIFY(runStripPipeline(picture, sink, out, 5).ok());
        QCOMPARE(sink.faults, std::vector<QString>{});
        QCOMPARE(sink.written, upTo(8));
    }
};

LUMORA_REGISTER_TEST(StripPipelineTest)
#include "test_strip_pipeline.moc"
