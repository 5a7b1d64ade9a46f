#pragma once
// One test executable per folder, several QObject test classes in it: each file registers its
// class, and main() runs them all and fails if any failed.
#include <QGuiApplication>
#include <QTest>
#include <functional>
#include <vector>

namespace lumora::testing {

struct TestFactory {
    const char* name;
    std::function<int(int, char**)> run;
};

inline std::vector<TestFactory>& registry() {
    static std::vector<TestFactory> tests;
    return tests;
}

template <typename T>
struct Register {
    Register() {
        registry().push_back({T::staticMetaObject.className(), [](int argc, char** argv) {
                                  T test;
                                  return QTest::qExec(&test, argc, argv);
                              }});
    }
};

template <typename App>
int runAll(int argc, char** argv) {
    App app(argc, argv);
    int failures = 0;
    // LUMORA_TEST_CLASS=Name runs one class alone, for debugging.
    const QByteArray only = qgetenv("LUMORA_TEST_CLASS");
    for (const TestFactory& test : registry())
        if (only.isEmpty() || only == test.name) failures += test.run(argc, argv) != 0 ? 1 : 0;
    return failures == 0 ? 0 : 1;
}

}  // namespace lumora::testing

#define LUMORA_REGISTER_TEST(Class) static const lumora::testing::Register<Class> registered##Class;
