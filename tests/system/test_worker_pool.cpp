#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/address_space.h"
#include "support/test_main.h"
#include "system/worker_pool.h"

using namespace lumora;
using namespace lumora::testing;

class WorkerPoolTest : public QObject {
    Q_OBJECT
  private slots:
    void everyRowOnceOnAnyThreadCount() {
        // One thread, an even split, 7 and 64, which do not divide 1000, so the ranges cannot all
        // be of one length.
        for (int threads : {1, 2, 7, 64}) {
            // Atomic, so that a row given to two threads is counted twice instead of one increment
            // being lost. The counts are read as soon as parallelRows returns, which must
            // therefore not happen before all rows are done.
            std::vector<std::atomic<int>> visits(1000);
            parallelRows(1000, threads, [&](int begin, int end) {
                for (int y = begin; y < end; ++y)
                    ++visits[size_t(y)];
            });
            for (const auto& v : visits)
                QCOMPARE(v.load(), 1);
        }
    }

    // A task that throws on a helper (no memory there) would end the process; the exception
    // comes out of the loop on the calling thread instead, once every copy has ended, and the
    // pool goes on working.
    void aHelpersExceptionReachesTheCaller() {
        WorkerPool pool(3);
        QVERIFY(pool.limit() > 0);
        std::atomic<int> running{0}, ended{0};
        bool thrown = false;
        try {
            parallelTasks(
                64, 4,
                [&](int task) {
                    ++running;
                    const bool throws = task == 5;
                    struct End {
                        std::atomic<int>& ended;
                        ~End() { ++ended; }
                    } end{ended};
                    if (throws) throw std::bad_alloc();
                },
                pool);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(ended.load(), running.load());  // none still running when it came out
        std::atomic<int> after{0};
        parallelTasks(
            64, 4, [&](int) { ++after; }, pool);
        QCOMPARE(after.load(), 64);
    }

    // With no room left for the helpers' stacks, the calling thread does all the rows itself:
    // no abort, the same result. Run in a child so the lowered limit stays there.
    void threadsThatCannotStartAreNoFailure() {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = mappedBytes() + (24 << 20);  // room for 2 stacks
            setrlimit(RLIMIT_AS, &limit);
            WorkerPool pool(63);  // most of these cannot start
            std::vector<int> rows(100000, 0);
            parallelRows(
                int(rows.size()), 64,
                [&](int begin, int end) {
                    for (int y = begin; y < end; ++y)
                        rows[size_t(y)] = y;
                },
                pool);
            if (pool.size() >= 63 || pool.limit() != pool.size()) ::_exit(3);
            for (int y = 0; y < int(rows.size()); ++y)
                if (rows[size_t(y)] != y) ::_exit(2);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the child was killed (an abort?)");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // One pool for the process: its threads are started once, not for every loop, and loops
    // from two threads at once both complete.
    void thePoolIsStartedOnceAndShared() {
        WorkerPool& pool = WorkerPool::shared();
        QCOMPARE(pool.limit(), defaultThreadCount() - 1);
        const int before = pool.size();  // what earlier loops of this process asked for
        std::atomic<long> total{0};
        auto sum = [&] {
            parallelRows(100000, 8, [&](int begin, int end) {
                long s = 0;
                for (int y = begin; y < end; ++y)
                    s += y;
                total += s;
            });
        };
        std::thread other([&] {
            for (int i = 0; i < 50; ++i)
                sum();
        });
        for (int i = 0; i < 50; ++i)
            sum();
        other.join();
        QCOMPARE(total.load(), 100L * (99999L * 100000L / 2));
        QCOMPARE(&WorkerPool::shared(), &pool);
        // What the loops asked for, started once, however many loops ran.
        QCOMPARE(pool.size(), std::max(before, std::min(7, pool.limit())));
    }

    void theThreadCountFollowsTheAffinityMask() {
        cpu_set_t set;
        CPU_ZERO(&set);
        QCOMPARE(sched_getaffinity(0, sizeof set, &set), 0);
        const int quota = cgroupCpuLimit();
        // The smaller of the two wins: a quota of 2 with 8 CPUs in the mask gives 2, a quota of 16
        // gives 8. A quota of 0 means there is none.
        QCOMPARE(defaultThreadCount(),
                 quota > 0 ? std::min(quota, CPU_COUNT(&set)) : CPU_COUNT(&set));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            // Takes the first CPU of the present mask, not simply CPU 0, which this process may
            // not be allowed to use.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            // The parent has asked for the count before the fork, so on a machine with more CPUs a
            // remembered answer would fail here.
            sched_setaffinity(0, sizeof one, &one);
            ::_exit(defaultThreadCount() == 1 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A control group's CPU quota, as cgroup v2 and v1 state it, in whole CPUs rounded up.
    void cpuQuotas_data() {
        QTest::addColumn<QString>("cpuMax");
        QTest::addColumn<QString>("v1Quota");
        QTest::addColumn<QString>("v1Period");
        QTest::addColumn<int>("cpus");
        // clang-format off
        QTest::newRow("unlimited")     << "max 100000"    << "-1"     << "100000" << 0;
        QTest::newRow("two")           << "200000 100000" << "200000" << "100000" << 2;
        // 150000 / 100000 is 1.5, rounded up to 2.
        QTest::newRow("one and a half") << "150000 100000" << "150000" << "100000" << 2;
        // A tenth of a CPU still gives 1, since 0 would mean no limit.
        QTest::newRow("a tenth")       << "10000 100000"  << "10000"  << "100000" << 1;
        QTest::newRow("empty")         << ""              << ""       << ""       << 0;
        QTest::newRow("garbage")       << "lots of"       << "x"      << "y"      << 0;
        // A period of 0 cannot be divided by and is read as no limit.
        QTest::newRow("zero period")   << "100000 0"      << "100000" << "0"      << 0;
        // clang-format on
    }
    void cpuQuotas() {
        QFETCH(QString, cpuMax);
        QFETCH(QString, v1Quota);
        QFETCH(QString, v1Period);
        QFETCH(int, cpus);
        QCOMPARE(cpusFromCpuMax(cpuMax.toStdString()), cpus);
        QCOMPARE(cpusFromCfsQuota(v1Quota.toStdString(), v1Period.toStdString()), cpus);
    }

    void aChosenCountWins() {
        const int system = defaultThreadCount();
        setThreadCount(system + 3);
        QCOMPARE(defaultThreadCount(), system + 3);
        // Zero drops the chosen count and returns to the system's, which also keeps it out of
        // later tests.
        setThreadCount(0);
        QCOMPARE(defaultThreadCount(), system);
    }

    // Helpers are started as the loops ask for them: a small picture's job, whose loops run on
    // the calling thread alone, starts none, and a loop on three threads starts two.
    void helpersStartAsTheLoopsAskForThem() {
        WorkerPool pool(8);
        QCOMPARE(pool.size(), 0);
        int rows = 0;
        parallelRows(
            48, 1, [&](int begin, int end) { rows += end - begin; }, pool);
        parallelTasks(
            3, 1, [&](int) {}, pool);
        QCOMPARE(rows, 48);
        QCOMPARE(pool.size(), 0);
        std::atomic<int> tasks{0};
        parallelTasks(
            30, 3, [&](int) { ++tasks; }, pool);
        QCOMPARE(tasks.load(), 30);
        QCOMPARE(pool.size(), 2);
        parallelTasks(
            30, 64, [&](int) { ++tasks; }, pool);
        QCOMPARE(pool.size(), 8);  // never more than its limit
    }

    // A copy that throws on the calling thread: run() passes the exception on only once every
    // helper that took a copy has ended (the job they read lives on run()'s stack), and the pool
    // goes on serving.
    void aThrowOnTheCallingThreadWaitsForTheHelpers() {
        WorkerPool pool(2);
        QVERIFY(pool.limit() > 0);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> started{0}, ended{0};
        std::atomic<bool> thrown{false};
        bool caught = false;
        try {
            pool.run(pool.limit(), [&] {
                if (std::this_thread::get_id() == caller) {
                    while (started.load() == 0)  // a helper has its copy
                        std::this_thread::yield();
                    thrown = true;
                    throw std::runtime_error("failed");
                }
                ++started;
                while (!thrown)
                    std::this_thread::yield();
                // Still at work when the exception leaves the calling thread's copy.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ended;
            });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        QVERIFY(caught);
        QCOMPARE(ended.load(), started.load());
        std::atomic<int> copies{0};
        pool.run(pool.limit(), [&] { ++copies; });
        QVERIFY(copies.load() >= 1);
    }
};
LUMORA_REGISTER_TEST(WorkerPoolTest)

#include "test_worker_pool.moc"
