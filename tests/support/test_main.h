#pragma once
// One test executable per folder, several QObject test classes in it: each file registers its
// class, and main() runs them all and fails if any failed.
#include <QGuiApplication>
#include <QTest>
#include <functional>
#include <vector>

namespace lumora::testing {

using TestFactory = std::function<int(int, char**)>;

inline std::vector<TestFactory>& registry() {
    static std::vector<TestFactory> tests;
    return tests;
}

template <typename T>
struct Register {
    Register() {
        registry().push_back([](int argc, char** argv) {
            T test;
            return QTest::qExec(&test, argc, argv);
        });
    }
};

template <typename App>
int runAll(int argc, char** argv) {
    App app(argc, argv);
    int failures = 0;
    for (const TestFactory& run : registry())
        failures += run(argc, argv) != 0 ? 1 : 0;
    return failures == 0 ? 0 : 1;
}

}  // namespace lumora::testing

#define LUMORA_REGISTER_TEST(Class) static const lumora::testing::Register<Class> registered##Class;
