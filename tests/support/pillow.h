#pragma once
// Python with Pillow, a reader outside the program the tests check our files with.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace lumora::testing {

// The Python that has Pillow, or empty when none does.
inline QString pythonWithPillow() {
    for (const QString& name :
         {QStandardPaths::findExecutable("python3"), QStringLiteral("/usr/bin/python3")}) {
        if (name.isEmpty() || !QFile::exists(name)) continue;
        QProcess probe;
        probe.start(name, {"-c", "import PIL"});
        if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return name;
    }
    return {};
}

}  // namespace lumora::testing
