#pragma once
// libheif's own command-line tools (libheif-examples), which make and decode the HEIC and AVIF
// files the tests compare with.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace lumora::testing {

// True when the tool ran to its end with exit status 0 (within two minutes).
inline bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

inline bool haveHeifTools() {
    return !QStandardPaths::findExecutable("heif-enc").isEmpty() &&
           !QStandardPaths::findExecutable("heif-convert").isEmpty();
}

}  // namespace lumora::testing
