// Classes made for the runner's own test (check_runner.sh): one whose every case skips, one
// that skips in its set-up, one that skips a case of two, one that fails a case and skips one.
#include <QTest>

#include "support/test_main.h"

class EveryCaseSkips : public QObject {
    Q_OBJECT
  private slots:
    void aTable_data() {
        QTest::addColumn<int>("n");
        QTest::newRow("first") << 1;
        QTest::newRow("second") << 2;
    }
    void aTable() { QSKIP("not on this machine"); }
    void another() { QSKIP("nor this"); }
};
LUMORA_REGISTER_TEST(EveryCaseSkips)

class SetUpSkips : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QSKIP("no such tool"); }
    void aCase() { QFAIL("ran after its set-up skipped"); }
};
LUMORA_REGISTER_TEST(SetUpSkips)

class OneCaseSkips : public QObject {
    Q_OBJECT
  private slots:
    void runs() { QCOMPARE(1 + 1, 2); }
    void skips() { QSKIP("only here"); }
};
LUMORA_REGISTER_TEST(OneCaseSkips)

class FailsAndSkips : public QObject {
    Q_OBJECT
  private slots:
    void fails() { QFAIL("as it should"); }
    void skips() { QSKIP("and skips"); }
};
LUMORA_REGISTER_TEST(FailsAndSkips)

int main(int argc, char** argv) {
    return lumora::testing::runAll<QGuiApplication>(argc, argv);
}

#include "runner_cases.moc"
