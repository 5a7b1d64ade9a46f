#include <QTest>

#include "cli/fx_options.h"
#include "support/test_main.h"

using namespace lumora;

class FxOptionsTest : public QObject {
    Q_OBJECT
  private slots:
    void parsesCircleAndEffectsInOrder() {
        const FxParse parsed = parseFxArguments({"--circle", "120,80,50", "--effect", "TintRed",
                                                 "--effect=LitNormal", "in.jpg", "out.bmp"});
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->circle->x, 120);
        QCOMPARE(parsed.options->circle->y, 80);
        QCOMPARE(parsed.options->circle->radius, 50);
        QCOMPARE(parsed.options->effects.size(), size_t(2));
        QCOMPARE(parsed.options->effects[0]->transform, TransformId::TintRed);
        QCOMPARE(parsed.options->effects[1]->transform, TransformId::LitNormal);
        QCOMPARE(parsed.options->input, QStringLiteral("in.jpg"));
        QCOMPARE(parsed.options->output, QStringLiteral("out.bmp"));
    }
    void withoutACircleTheSelectionIsUnset() {
        const FxParse parsed = parseFxArguments({"a", "b"});
        QVERIFY(parsed.options);
        QVERIFY(!parsed.options->circle);
    }
    void circles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "1,2,3" << true;
        QTest::newRow("negative centre") << "-10,-20,5" << true;
        QTest::newRow("zero radius") << "5,5,0" << true;
        QTest::newRow("negative radius") << "5,5,-1" << false;
        QTest::newRow("fraction") << "1.5,2,3" << false;
        QTest::newRow("two numbers") << "1,2" << false;
        QTest::newRow("spaces") << "1, 2, 3" << false;
        QTest::newRow("words") << "a,b,c" << false;
        QTest::newRow("huge") << "1,2,99999999" << false;
    }
    void circles() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(parseCircle(text).has_value(), valid);
    }
    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown effect") << QStringList{"--effect", "Sepia", "a", "b"};
        QTest::newRow("malformed circle") << QStringList{"--circle", "1,2", "a", "b"};
        QTest::newRow("no output") << QStringList{"a"};
        QTest::newRow("three files") << QStringList{"a", "b", "c"};
        QTest::newRow("unknown option") << QStringList{"--fast", "a", "b"};
        QTest::newRow("effect without name") << QStringList{"a", "b", "--effect"};
    }
    void badArguments() {
        QFETCH(QStringList, arguments);
        const FxParse parsed = parseFxArguments(arguments);
        QVERIFY(!parsed.options);
        QVERIFY(!parsed.error.isEmpty());
    }
};
LUMORA_REGISTER_TEST(FxOptionsTest)

#include "test_fx_options.moc"
