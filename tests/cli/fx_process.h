#pragma once
// Runs lumora-fx as a child process for the tests, under the limits a test asks for.
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>

namespace lumora::testing {

struct FxRun {
    int exitCode = -1;
    QString out;
    QString err;          // what a pseudo-terminal showed, when stderr was one
    QByteArray outBytes;  // standard output as it came (a picture written to it)
};

struct FxLimits {
    qint64 fileSize = -1;      // RLIMIT_FSIZE, bytes
    qint64 addressSpace = -1;  // RLIMIT_AS, bytes
    qint64 openFiles = -1;     // RLIMIT_NOFILE
    bool oneCpu = false;       // pinned to one CPU: the pipeline runs one picture at a time
    bool stderrIsTerminal = false;
    QByteArray standardInput{};  // fed to the child, then closed (empty: nothing, closed)
    QString workingDirectory{};  // the child's (empty: the test's own)
    QStringList environment{};   // NAME=VALUE entries added to the child's
};

// A pseudo-terminal 100 columns wide that passes the bytes as written (raw: no \n turned
// into \r\n); false when none can be had.
inline bool openRawTerminal(int* master, int* slave) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    termios raw{};
    cfmakeraw(&raw);
    return ::openpty(master, slave, nullptr, &raw, &size) == 0;
}

// Pins the calling process to the first CPU it may run on: lumora-fx's pipeline then takes one
// picture at a time. For a child process modifier.
inline void pinToOneCpu() {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

// Reads the terminal's master side until the child's side closes.
inline void readTerminal(int master, QByteArray* into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            into->append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EIO: the child's side closed
    }
}

inline FxRun lumoraFx(const QStringList& arguments, const FxLimits& limits = {}) {
    int master = -1, slave = -1;
    if (limits.stderrIsTerminal && !openRawTerminal(&master, &slave)) return {};
    QProcess process;
    process.setChildProcessModifier([limits, slave] {
        if (limits.fileSize >= 0) {
            const rlimit limit{rlim_t(limits.fileSize), rlim_t(limits.fileSize)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (limits.addressSpace >= 0) {
            const rlimit limit{rlim_t(limits.addressSpace), rlim_t(limits.addressSpace)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (limits.openFiles >= 0) {
            const rlimit limit{rlim_t(limits.openFiles), rlim_t(limits.openFiles)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limits.oneCpu) pinToOneCpu();
        if (slave >= 0) ::dup2(slave, STDERR_FILENO);
    });
    if (!limits.workingDirectory.isEmpty()) process.setWorkingDirectory(limits.workingDirectory);
    if (!limits.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : limits.environment)
            environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(LUMORA_FX), arguments);
    if (slave >= 0) ::close(slave);
    if (process.waitForStarted()) {
        if (!limits.standardInput.isEmpty()) process.write(limits.standardInput);
        process.closeWriteChannel();
    }
    QByteArray terminal;
    if (master >= 0) {
        // Read the terminal while the child runs: a full pseudo-terminal would stall it.
        readTerminal(master, &terminal);
        ::close(master);
    }
    process.waitForFinished(120000);
    const QByteArray out = process.readAllStandardOutput();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(out),
            QString::fromUtf8(master >= 0 ? terminal : process.readAllStandardError()), out};
}

inline QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace lumora::testing
