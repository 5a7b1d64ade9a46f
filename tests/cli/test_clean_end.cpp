// lumora-fx's own signal handler (endCleanlyOnSignals), installed in a child process as lumora-fx
// installs it: ended by SIGINT, SIGTERM or SIGHUP in the middle of a write to a hidden temporary,
// the program removes it, clears a progress line that shows, and ends as the signal ends it.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <functional>
#include <thread>

#include "cli/progress_line.h"
#include "support/test_main.h"
#include "system/new_file.h"

using namespace lumora;

namespace {

// A child process that writes path through a hidden temporary with the progress line on `line`,
// and, mid-write, runs midWrite (which may write to `report`). Killed and reaped, should the test
// end before it does.
struct Child {
    pid_t pid = -1;
    int line = -1;    // the progress line's stream, read end
    int report = -1;  // what the child says, read end
    int status = 0;
    bool reaped = false;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const int fd : {line, report})
            if (fd >= 0) ::close(fd);
    }
    bool waitForEnd() {
        reaped = ::waitpid(pid, &status, 0) == pid;
        return reaped;
    }
    bool endedBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

void startChild(Child* child, const QString& path,
                const std::function<void(int line, int report)>& beforeDraw,
                const std::function<void(int report)>& midWrite) {
    int line[2], report[2];
    if (::pipe2(line, O_CLOEXEC) != 0) return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(line[0]);
        ::close(line[1]);
        return;
    }
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(line[1]);
        ::close(report[1]);
        child->pid = pid;
        child->line = line[0];
        child->report = report[0];
        return;
    }
    ::close(line[0]);
    ::close(report[0]);
    endCleanlyOnSignals();
    std::FILE* stream = ::fdopen(line[1], "w");
    ProgressLine progress(stream, true, 2);
    if (beforeDraw) beforeDraw(line[1], report[1]);
    progress.show(0, QStringLiteral("a.bmp"));
    writeNewFile(
        path,
        [&](FileWriter& out) {
            out.write("BM", 2);
            out.flush();
            midWrite(report[1]);
            for (;;)
                ::pause();
            return true;
        },
        NewFileMode::NamedTemporary);
    ::_exit(3);  // not ended by the signal
}

QByteArray readToEnd(int fd) {
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) all.append(buffer, n);
        if (n == 0 || (n < 0 && errno != EINTR)) return all;
    }
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void say(int fd, char what) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &what, 1);
}

// The system call the process's only thread is blocked in, by number; -1 when it is not.
long blockedIn(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const long number = file.readAll().split(' ').value(0).trimmed().toLong(&ok);
    return ok ? number : -1;
}

// Makes the system refuse, for this process from now on, every tgkill that sends `signal` to the
// thread `tid`, failing it with `error` (a seccomp filter; no privilege needed). False where the
// system filters no calls. The architecture is not checked: the process makes only its own.
bool refuseToSend(pid_t tid, int signal, int error) {
    constexpr unsigned low = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;  // of a 64-bit arg
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(tid), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(signal), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof code / sizeof code[0], code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

class CleanEndTest : public QObject {
    Q_OBJECT
  private slots:
    void aSignalEndsTheProgramCleanly_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalEndsTheProgramCleanly() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        Child child;
        startChild(&child, dir.filePath("ended.BMP"), {}, [](int report) { say(report, 'w'); });
        QVERIFY(child.pid > 0);
        char said = 0;
        QCOMPARE(::read(child.report, &said, 1), 1);
        QCOMPARE(entries(dir.path()).size(), 1);  // the hidden temporary, being written
        QVERIFY(entries(dir.path()).first().startsWith(".ended.BMP."));
        QCOMPARE(::kill(child.pid, signal), 0);
        const QByteArray line = readToEnd(child.line);
        QVERIFY(child.waitForEnd());
        QVERIFY2(child.endedBy(signal), qPrintable(QString::number(child.status)));
        QCOMPARE(entries(dir.path()), QStringList());
        QVERIFY2(line.startsWith("\r0/2  a.bmp") && line.endsWith("\r\033[K"), line.constData());
    }

    // The line counts as shown from before its bytes are written: a signal that comes while
    // they are on their way still clears it. The line's pipe is full, so the drawing blocks in
    // its write; the signal lands there.
    void aSignalWhileTheLineIsDrawnClearsIt() {
        QTemporaryDir dir;
        Child child;
        startChild(
            &child, dir.filePath("drawn.BMP"),
            [](int line, int report) {
                // Fill the pipe: the next write waits.
                const int flags = ::fcntl(line, F_GETFL);
                ::fcntl(line, F_SETFL, flags | O_NONBLOCK);
                const char block[4096] = {};
                while (::write(line, block, sizeof block) > 0) {
                }
                ::fcntl(line, F_SETFL, flags);
                say(report, 'f');
            },
            [](int) {});
        QVERIFY(child.pid > 0);
        char said = 0;
        QCOMPARE(::read(child.report, &said, 1), 1);
        // Wait until the child is in the write that draws the line.
        QTRY_COMPARE_WITH_TIMEOUT(blockedIn(child.pid), long(SYS_write), 60000);
        QCOMPARE(::kill(child.pid, SIGINT), 0);
        const QByteArray line = readToEnd(child.line);
        QVERIFY(child.waitForEnd());
        QVERIFY(child.endedBy(SIGINT));
        QVERIFY2(line.endsWith("\r\033[K"), line.right(40).toHex().constData());
    }

    // A signal that lands on another thread is sent on to the drawing thread, which ends the
    // program; the thread it landed on goes on, its errno as it was (which the next test holds
    // to: here nothing the handler calls fails, so errno could not change).
    void aSignalOnAnotherThreadIsSentOn() {
        QTemporaryDir dir;
        Child child;
        startChild(&child, dir.filePath("sent.BMP"), {}, [](int report) {
            // The drawing thread holds the signal back until the other thread has reported.
            sigset_t term, old;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &term, &old);
            std::thread other([&] {
                pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
                errno = EDOM;
                pthread_kill(pthread_self(), SIGTERM);
                say(report, errno == EDOM ? 'k' : 'l');
            });
            other.join();
            pthread_sigmask(SIG_SETMASK, &old, nullptr);  // the signal sent on arrives here
        });
        QVERIFY(child.pid > 0);
        char said = 0;
        QCOMPARE(::read(child.report, &said, 1), 1);
        QCOMPARE(said, 'k');  // errno kept
        const QByteArray line = readToEnd(child.line);
        QVERIFY(child.waitForEnd());
        QVERIFY(child.endedBy(SIGTERM));
        QCOMPARE(entries(dir.path()), QStringList());
        QVERIFY2(line.endsWith("\r\033[K"), line.constData());
    }

    // Should the system refuse to send the signal on (a sandbox's filter), the thread it landed
    // on still finds its errno as it was, not the refusal's; the program goes on and a later
    // signal still ends it cleanly.
    void aSignalThatCannotBeSentOnKeepsErrno() {
        QTemporaryDir dir;
        Child child;
        startChild(&child, dir.filePath("refused.BMP"), {}, [](int report) {
            sigset_t term, old;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &term, &old);
            if (!refuseToSend(pid_t(::syscall(SYS_gettid)), SIGTERM, ENOTRECOVERABLE)) {
                say(report, 's');
                return;
            }
            std::thread other([&] {
                pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
                errno = EDOM;
                pthread_kill(pthread_self(), SIGTERM);
                say(report, errno == EDOM ? 'k' : errno == ENOTRECOVERABLE ? 'r' : 'l');
            });
            other.join();
            sigset_t pending;
            sigpending(&pending);  // the signal was not sent on: the refusal happened
            say(report, sigismember(&pending, SIGTERM) ? 'p' : 'n');
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        });
        QVERIFY(child.pid > 0);
        char said = 0;
        QCOMPARE(::read(child.report, &said, 1), 1);
        if (said == 's') QSKIP("this system filters no system calls (seccomp)");
        QVERIFY2(said != 'r', "errno is the refused call's");
        QCOMPARE(said, 'k');
        QCOMPARE(::read(child.report, &said, 1), 1);
        QVERIFY2(said == 'n', "the signal was sent on: nothing was refused");
        QCOMPARE(entries(dir.path()).size(), 1);  // still writing
        QCOMPARE(::kill(child.pid, SIGINT), 0);
        const QByteArray line = readToEnd(child.line);
        QVERIFY(child.waitForEnd());
        QVERIFY2(child.endedBy(SIGINT), qPrintable(QString::number(child.status)));
        QCOMPARE(entries(dir.path()), QStringList());
        QVERIFY2(line.endsWith("\r\033[K"), line.constData());
    }
};
LUMORA_REGISTER_TEST(CleanEndTest)

#include "test_clean_end.moc"
