#pragma once
// One test executable per folder, several QObject test classes in it: each file registers its
// class, and main() runs them all and fails if any failed.
//
//   EXE --list-classes         prints the registered classes, one a line (the build's discovery
//                              step turns these into CTest tests)
//   LUMORA_TEST_CLASS=Name EXE runs that class alone; a name no class has is an error
//
// A class with no test function to run counts as a failure, and so does a run that ran none.
//
// Skips are said, never counted as passes: a run whose every case skipped (none failed, none
// passed) ends with skippedStatus, which CTest shows as skipped (SKIP_RETURN_CODE), and each
// skipped case is added to the file LUMORA_SKIP_LOG names, when set, as "Class::case: reason",
// for test.sh's summary. The runner reads what was skipped from a TAP record QTest writes beside
// its usual output.
#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lumora::testing {

struct TestFactory {
    const char* name;
    const QMetaObject* meta;
    std::function<int(int, char**)> run;
};

// A run whose every case skipped ends with this status; every CTest test that runs a test
// executable has it as its SKIP_RETURN_CODE (tests/CMakeLists.txt).
constexpr int skippedStatus = LUMORA_SKIPPED_STATUS;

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

// What a class's run did, read from its TAP record: the cases that ran (passed or failed, the
// set-up and clean-up hooks not counted) and those skipped, as "case: reason".
struct RunRecord {
    int ran = 0;
    QStringList skipped;
};

inline RunRecord readTapRecord(const QByteArray& tap) {
    static const QRegularExpression result(
        QStringLiteral("^(?:not )?ok [0-9]+ - (.*?)(?: # (SKIP|TODO)(?: (.*))?)?$"));
    static const QStringList hooks = {"initTestCase()", "cleanupTestCase()"};
    RunRecord record;
    for (const QByteArray& line : tap.split('\n')) {
        const QRegularExpressionMatch match = result.match(QString::fromUtf8(line));
        if (!match.hasMatch()) continue;
        const QString name = match.captured(1);
        if (match.captured(2) == QLatin1String("SKIP"))
            record.skipped << name + QStringLiteral(": ") + match.captured(3);
        else if (!hooks.contains(name))
            ++record.ran;
    }
    return record;
}

// Adds the skipped cases to the file LUMORA_SKIP_LOG names, a line each, in one write each:
// executables run side by side add to the same file.
inline void logSkips(const char* className, const QStringList& skipped) {
    const QByteArray path = qgetenv("LUMORA_SKIP_LOG");
    if (path.isEmpty() || skipped.isEmpty()) return;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "cannot add to the skip log %s\n", path.constData());
        return;
    }
    for (const QString& skip : skipped) {
        const QByteArray line = className + QByteArray("::") + skip.toUtf8() + '\n';
        if (::write(fd, line.constData(), size_t(line.size())) != line.size())
            std::fprintf(stderr, "cannot add to the skip log %s\n", path.constData());
    }
    ::close(fd);
}

// Runs one class with QTest's own arguments, and a TAP record of the run beside its usual
// output unless the arguments choose QTest's outputs themselves (then nothing is known of
// skips: the run counts as having run).
inline RunRecord runRecorded(const TestFactory& test, int argc, char** argv,
                             const QTemporaryDir& records, int* status) {
    static const std::vector<std::string> outputOptions = {
        "-o", "-txt", "-csv", "-xml", "-lightxml", "-junitxml", "-xunitxml", "-teamcity", "-tap"};
    std::vector<std::string> arguments(argv, argv + argc);
    bool ownOutputs = false;
    for (const std::string& argument : arguments)
        ownOutputs = ownOutputs || std::find(outputOptions.begin(), outputOptions.end(),
                                             argument) != outputOptions.end();
    const QString tap = records.filePath(QString::fromUtf8(test.name) + QStringLiteral(".tap"));
    if (!ownOutputs && records.isValid())
        arguments.insert(arguments.end(),
                         {"-o", QFile::encodeName(tap).toStdString() + ",tap", "-o", "-,txt"});
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    *status = test.run(int(arguments.size()), pointers.data());
    QFile file(tap);
    if (ownOutputs || !file.open(QIODevice::ReadOnly)) return RunRecord{1, {}};
    const RunRecord record = readTapRecord(file.readAll());
    logSkips(test.name, record.skipped);
    return record;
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
    const QTemporaryDir records;
    int failures = 0;
    int ran = 0;
    bool anyCaseRan = false;
    for (const TestFactory& test : registry()) {
        if (!only.isEmpty() && only != test.name) continue;
        if (testFunctionCount(*test.meta) == 0) {
            std::fprintf(stderr, "%s: class %s has no test function\n", argv[0], test.name);
            ++failures;
            continue;
        }
        ++ran;
        int status = 0;
        const RunRecord record = runRecorded(test, argc, argv, records, &status);
        failures += status != 0 ? 1 : 0;
        anyCaseRan = anyCaseRan || record.ran > 0 || record.skipped.isEmpty();
    }
    if (ran == 0) {
        std::fprintf(stderr, "%s: no test ran\n", argv[0]);
        return 1;
    }
    if (failures != 0) return 1;
    if (!anyCaseRan) {
        std::fprintf(stderr, "%s: every case skipped\n", argv[0]);
        return skippedStatus;
    }
    return 0;
}

}  // namespace lumora::testing

#define LUMORA_REGISTER_TEST(Class) static const lumora::testing::Register<Class> registered##Class;
