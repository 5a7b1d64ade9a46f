/*
 * Checks that the generator's values spread evenly over 0 to 1, that each new generator gives the
 * same sequence, and that a stream opened at a position goes on from there.
 */
#include <QTest>

#include "model/process_random.h"
#include "support/test_main.h"

using namespace lumora;

class ProcessRandomTest : public QObject {
    Q_OBJECT
  private slots:
    void valuesAreUniformInTheUnitInterval() {
        int buckets[11] = {};
        const int n = 110000;
        for (int i = 0; i < n; ++i) {
            const double u = ProcessRandom::valueAt(std::uint64_t(i));
            QVERIFY(u >= 0.0 && u < 1.0);
            // The check above keeps u below 1, so the index stays within 0 to 10. Each bucket
            // expects 110000 / 11 = 10000 values, give or take 500.
            ++buckets[int(11 * u)];
        }
        for (int count : buckets)
            QVERIFY2(count > 9500 && count < 10500, qPrintable(QString::number(count)));
    }
    void sameSequenceAtEveryStart() {
        ProcessRandom a, b;
        for (int i = 0; i < 100; ++i)
            QCOMPARE(a.next(), b.next());
    }
    void streamsReadTheSameSequence() {
        ProcessRandom generator;
        generator.advance(1000);
        RandomStream stream(generator.position());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(stream.next(), generator.next());
    }
};
LUMORA_REGISTER_TEST(ProcessRandomTest)

#include "test_process_random.moc"
