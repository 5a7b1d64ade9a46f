#pragma once
// One test executable per folder, several QObject test classes in it: each file registers its
// class, and main() runs them all and fails if any failed.
//
//   EXE --list-classes         prints the registered classes, one a line (the build's discovery
//                              step turns these into CTest tests)
//   LUMORA_TEST_CLASS=Name EXE runs that class alone; a name no class has is an error
//
// A class with no test function to run counts as a failure, and so does a run that ran none.
#include <QGuiApplication>
#include <QMetaMethod>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace lumora::testing {

struct TestFactory {
    const char* name;
    const QMetaObject* meta;
    std::function<int(int, char**)> run;
};

inline std::vector<TestFactory>& registry() {
    static std::vector<TestFactory> tests;
    return tests;
}

template <typename T>
struct Register {
    Register() {
        registry().push_back(
            {T::staticMetaObject.className(), &T::staticMetaObject, [](int argc, char** argv) {
                 T test;
                 return QTest::qExec(&test, argc, argv);
             }});
    }
};

// The test functions QTest runs for a class: its private slots, less the data tables and the
// set-up and clean-up hooks.
inline int testFunctionCount(const QMetaObject& meta) {
    static const QByteArrayList hooks = {"initTestCase()", "initTestCase_data()",
                                         "cleanupTestCase()", "init()", "cleanup()"};
    int count = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private ||
            method.parameterCount() != 0)
            continue;
        const QByteArray signature = method.methodSignature();
        if (hooks.contains(signature) || method.name().endsWith("_data")) continue;
        ++count;
    }
    return count;
}

template <typename App>
int runAll(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list-classes") == 0) {
        for (const TestFactory& test : registry())
            std::printf("%s\n", test.name);
        return 0;
    }
    const QByteArray only = qgetenv("LUMORA_TEST_CLASS");
    bool known = only.isEmpty();
    for (const TestFactory& test : registry())
        known = known || only == test.name;
    if (!known) {
        std::fprintf(stderr, "%s: no test class named %s\n", argv[0], only.constData());
        return 2;
    }
    App app(argc, argv);
    int failures = 0;
    int ran = 0;
    for (const TestFactory& test : registry()) {
        if (!only.isEmpty() && only != test.name) continue;
        if (testFunctionCount(*test.meta) == 0) {
            std::fprintf(stderr, "%s: class %s has no test function\n", argv[0], test.name);
            ++failures;
            continue;
        }
        ++ran;
        failures += test.run(argc, argv) != 0 ? 1 : 0;
    }
    if (ran == 0) {
        std::fprintf(stderr, "%s: no test ran\n", argv[0]);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace lumora::testing

#define LUMORA_REGISTER_TEST(Class) static const lumora::testing::Register<Class> registered##Class;
