#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "support/test_main.h"
#include "system/memory_budget.h"
#include "system/proc_file.h"

using namespace lumora;

// How long a step may take on a loaded machine before the test gives up on it.
constexpr int kPatience = 60000;

class MemoryBudgetTest : public QObject {
    Q_OBJECT
  private slots:
    void sizesAsWritten_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");  // 0: refused
        QTest::newRow("bytes") << "1048576" << qint64(1048576);
        QTest::newRow("K") << "300K" << qint64(300 * 1024);
        QTest::newRow("M") << "512M" << (qint64(512) << 20);
        QTest::newRow("G lower case") << "2g" << (qint64(2) << 30);
        // 1.5 * 2^30 is 3 * 2^29, or 1610612736 bytes.
        QTest::newRow("decimal G") << "1.5G" << (qint64(3) << 29);
        QTest::newRow("T") << "1T" << (qint64(1) << 40);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("part of a byte") << "1.5" << qint64(0);
        QTest::newRow("negative") << "-1G" << qint64(0);
        QTest::newRow("unknown unit") << "2P" << qint64(0);
        QTest::newRow("space") << "2 G" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        // 2^50 bytes are 1024T, so this is the first whole T past the bound.
        QTest::newRow("beyond 2^50") << "1025T" << qint64(0);
    }
    void sizesAsWritten() {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const std::optional<std::int64_t> parsed = parseMemorySize(text);
        // A refusal has no value and counts as 0 here, which is what the refused rows expect.
        QCOMPARE(parsed.value_or(0), bytes);
    }

    void controlGroupLimits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("v2 none") << "max" << qint64(0);
        QTest::newRow("v2 set") << "1073741824" << (qint64(1) << 30);
        // 2^63 - 4096, the largest signed 64-bit number rounded down to a 4 KiB page: cgroup v1
        // states "no limit" this way.
        QTest::newRow("v1 none") << "9223372036854771712" << qint64(0);
        QTest::newRow("unreadable") << "" << qint64(0);
        QTest::newRow("garbage") << "lots" << qint64(0);
    }
    void controlGroupLimits() {
        QFETCH(QString, text);
        QFETCH(qint64, limit);
        QCOMPARE(memoryLimitFromText(text.toStdString()), limit);
    }

    // A quarter of the tightest of the memory less what the process holds and the room the
    // address-space limit leaves, within 256 MiB and 2 GiB, and never a floor above half of
    // what there is (a 300 MB control group gave a 256 MiB budget and an OOM kill).
    void theDefaultIsAQuarterOfTheTightest_data() {
        QTest::addColumn<qint64>("usable");
        QTest::addColumn<qint64>("addressRoom");
        QTest::addColumn<qint64>("resident");
        QTest::addColumn<qint64>("budget");
        const qint64 mb = 1 << 20, gb = qint64(1) << 30;
        QTest::newRow("nothing known") << qint64(0) << qint64(0) << qint64(0) << 2 * gb;
        QTest::newRow("24 GB machine") << 24 * gb << qint64(0) << 40 * mb << 2 * gb;
        QTest::newRow("4 GB group") << 4 * gb << qint64(0) << 40 * mb << (4 * gb - 40 * mb) / 4;
        QTest::newRow("2 GB group: the floor") << 1040 * mb << qint64(0) << 16 * mb << 256 * mb;
        QTest::newRow("300 MB group: half, not the floor")
            << 300 * mb << qint64(0) << 20 * mb << 140 * mb;
        QTest::newRow("ulimit -v leaves 1.6 GB") << 24 * gb << 1600 * mb << 40 * mb << 400 * mb;
        QTest::newRow("ulimit -v alone") << qint64(0) << 800 * mb << qint64(0) << 256 * mb;
        QTest::newRow("nothing left") << 100 * mb << qint64(0) << 120 * mb << 16 * mb;
    }
    void theDefaultIsAQuarterOfTheTightest() {
        QFETCH(qint64, usable);
        QFETCH(qint64, addressRoom);
        QFETCH(qint64, resident);
        QTEST(qint64(budgetFrom(usable, addressRoom, resident)), "budget");
    }

    // Runs side by side share the usable memory: each counts the processes of its own name in
    // its control groups (three children of this one, and this one, at the least).
    void runsSideBySideAreCounted() {
        std::vector<pid_t> children;
        for (int i = 0; i < 3; ++i) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0)
                for (;;)
                    ::pause();
            children.push_back(child);
        }
        const int runs = runsLikeThis();
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        QVERIFY2(runs >= 4, qPrintable(QString::number(runs)));
    }

    void memoryAvailableIsRead() {
        QCOMPARE(memAvailableFromText("MemTotal:       24000000 kB\nMemFree:  100 kB\n"
                                      "MemAvailable:   12000000 kB\nBuffers: 5 kB\n"),
                 std::int64_t(12000000) * 1024);
        QCOMPARE(memAvailableFromText("MemTotal: 1 kB\n"), std::int64_t(0));
        QVERIFY(memoryFreeNow() > 0);  // /proc/meminfo is there on Linux
    }

    // With a probe of the memory free now, a piece that does not fit three quarters of it
    // waits while others are in (another process took the memory), and is admitted alone.
    void whatOthersHoldHoldsBackAPiece() {
        MemoryBudget budget(1000);
        std::int64_t free = 400;
        budget.setFreeMemoryProbe([&] { return free; });
        QVERIFY(budget.tryAcquire(100));  // alone: admitted whatever is free
        QVERIFY(budget.tryAcquire(300));  // 300 <= 400 - 100
        QVERIFY(!budget.tryAcquire(301));
        free = 1000;
        QVERIFY(budget.tryAcquire(301));
        budget.release(100);
        budget.release(300);
        budget.release(301);
        free = 10;
        QVERIFY(budget.tryAcquire(900));  // nothing else in
    }

    // A piece of at most a 64th of what the probe last found, within the time its figure is
    // reused, is admitted without probing again; a larger piece, a figure too old or an
    // unknown one (0) is probed afresh.
    void smallPiecesReuseTheProbesFigure_data() {
        QTest::addColumn<int>("reuseMs");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("piece");
        QTest::addColumn<int>("probes");  // for ten pieces beside the first
        QTest::newRow("small pieces") << 60000 << qint64(6400) << qint64(100) << 1;
        QTest::newRow("a piece over a 64th") << 60000 << qint64(6400) << qint64(101) << 10;
        QTest::newRow("no reuse") << 0 << qint64(6400) << qint64(100) << 10;
        QTest::newRow("unknown free memory") << 60000 << qint64(0) << qint64(100) << 10;
    }
    void smallPiecesReuseTheProbesFigure() {
        QFETCH(int, reuseMs);
        QFETCH(qint64, free);
        QFETCH(qint64, piece);
        QFETCH(int, probes);
        MemoryBudget budget(1 << 20);
        int probed = 0;
        budget.setFreeMemoryProbe(
            [&] {
                ++probed;
                return std::int64_t(free);
            },
            std::chrono::milliseconds(reuseMs));
        QVERIFY(budget.tryAcquire(piece));  // alone: no probe
        for (int i = 0; i < 10; ++i)
            QVERIFY(budget.tryAcquire(piece));
        QCOMPARE(probed, probes);
    }

    // Many threads taking pieces of different sizes never hold more than the limit together,
    // and a piece larger than the limit still gets in, alone.
    void heldNeverExceedsTheLimit() {
        MemoryBudget budget(100);
        std::atomic<std::int64_t> inside{0};
        std::atomic<bool> overLimit{false}, bigNotAlone{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 200; ++round) {
                    // Thread 0 asks for 10 and thread 7 for 59; all eight together want 276, so
                    // they must take turns at 100. Thread 0 also asks for 250 in rounds 0, 50, 100
                    // and 150.
                    const std::int64_t piece = (t == 0 && round % 50 == 0) ? 250 : 10 + 7 * t;
                    budget.acquire(piece);
                    // Raised after the acquire and lowered before the release, so this count is at
                    // no time above what the budget has granted. The other way round, a thread let
                    // in between the two steps would look like an excess.
                    const std::int64_t now = inside += piece;
                    if (piece <= 100 && now > 100) overLimit = true;
                    if (piece > 100 && now != piece) bigNotAlone = true;
                    std::this_thread::yield();
                    inside -= piece;
                    budget.release(piece);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        QVERIFY(!overLimit);
        QVERIFY(!bigNotAlone);
        QCOMPARE(budget.held(), std::int64_t(0));
        // The oversized piece is counted in full, not cut to the limit of 100.
        QCOMPARE(budget.mostHeld(), std::int64_t(250));
    }

    // A large piece that asked first is not passed by smaller ones that would fit: pieces are
    // admitted in the order they asked, and nothing is taken at once while one waits. Each step
    // waits for what the budget says (who waits), never for a time.
    void piecesAreAdmittedInTheOrderTheyAsked() {
        MemoryBudget budget(10);
        std::optional<BudgetHold> first(std::in_place, &budget, 8);
        std::atomic<bool> largeIn{false}, letLargeGo{false}, smallIn{false};
        std::thread large, small;
        // However the test ends, the threads get their memory and end.
        const auto end = qScopeGuard([&] {
            first.reset();
            letLargeGo = true;
            for (std::thread* thread : {&large, &small})
                if (thread->joinable()) thread->join();
        });
        large = std::thread([&] {
            BudgetHold hold(&budget, 9);  // waits for the 8 to go
            largeIn = true;
            while (!letLargeGo)
                std::this_thread::yield();
        });
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 1, kPatience);
        QVERIFY(!budget.tryAcquire(1));  // it would fit, but the 9 waits before it
        small = std::thread([&] {
            BudgetHold hold(&budget, 2);  // fits beside the 8, not beside the 9
            smallIn = true;
        });
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 2, kPatience);  // in line behind the 9
        QVERIFY(!smallIn);
        QCOMPARE(budget.held(), std::int64_t(8));
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(largeIn, kPatience);
        QVERIFY(!smallIn);  // the 9 came first, and the 2 does not fit beside it
        letLargeGo = true;
        large.join();
        small.join();
        QVERIFY(smallIn);
        QCOMPARE(budget.waiting(), 0);
        QVERIFY(budget.tryAcquire(10));
        budget.release(10);
    }

    // A hold that cannot have its bytes at once first lets go of what its caller keeps uncounted.
    void aHoldThatMustWaitLetsGoFirst() {
        MemoryBudget budget(10);
        std::atomic<bool> letGo{false};
        {
            BudgetHold quick(&budget, 4, [&] { letGo = true; });
        }
        QVERIFY(!letGo);
        std::optional<BudgetHold> first(std::in_place, &budget, 8);
        std::thread waiting([&] { BudgetHold hold(&budget, 5, [&] { letGo = true; }); });
        const auto end = qScopeGuard([&] {
            first.reset();
            waiting.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 1, kPatience);
        QVERIFY(letGo);  // before it waited
    }

    void aHoldWaitsForRoom() {
        MemoryBudget budget(10);
        std::optional<BudgetHold> first(std::in_place, &budget, 8);
        std::atomic<bool> admitted{false};
        std::thread second([&] {
            BudgetHold hold(&budget, 5);
            admitted = true;
        });
        auto end = qScopeGuard([&] {
            first.reset();
            second.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 1, kPatience);
        QVERIFY(!admitted);  // 8 + 5 > 10
        end.dismiss();
        first.reset();
        second.join();
        QVERIFY(admitted);
        QCOMPARE(budget.held(), std::int64_t(0));
        BudgetHold none(nullptr, 1 << 30);  // no budget: nothing to wait for
    }
};

LUMORA_REGISTER_TEST(MemoryBudgetTest)
#include "test_memory_budget.moc"
// The machine's small files are read with plain system calls: a read that fails (a
// directory; a process in /proc that ends while it is looked at) gives empty text, never
// a stream's exception on the thread that asked.
void procFilesReadAsEmptyWhenTheirReadFails_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasText");
    QTest::newRow("a directory") << "/" << false;
    QTest::newRow("missing") << "/proc/self/no-such-file" << false;
    QTest::newRow("statm") << "/proc/self/statm" << true;
    QTest::newRow("meminfo") << "/proc/meminfo" << true;
}
void procFilesReadAsEmptyWhenTheirReadFails() {
    QFETCH(QString, path);
    QFETCH(bool, hasText);
    std::string text, line;
    try {
        text = procFileText(path.toStdString());
        line = procFileFirstLine(path.toStdString());
    } catch (...) {
        QFAIL("threw");
    }
    QCOMPARE(!text.empty(), hasText);
    QCOMPARE(line, text.substr(0, text.find('\n')));
    QVERIFY(defaultMemoryBudget() > 0);
}
