// A helper program run as a child: what it is handed and nothing more, its report, its end
// (exit, signal), and the watch that ends a hung or endless child, shown with the shell as the
// child and the watch's figures made small.
#include <sys/mman.h>
#include <unistd.h>
#include <QTest>
#include <csignal>

#include "codecs/heif_child.h"
#include "support/test_main.h"
#include "system/child_program.h"

using namespace lumora;

Q_DECLARE_METATYPE(ChildRun::End)

namespace {

ChildRun shell(const QByteArray& script, const std::vector<int>& handed = {},
               const ChildWatch& watch = {}) {
    return runChild("/bin/sh", {"-c", script}, handed, watch);
}

}  // namespace

class ChildProgramTest : public QObject {
    Q_OBJECT
  private slots:
    void endsAndReports_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<ChildRun::End>("end");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("exit 0, a report")
            << QByteArray("printf 'said' >&3") << ChildRun::End::Exited << 0 << QByteArray("said");
        QTest::newRow("exit 5") << QByteArray("exit 5") << ChildRun::End::Exited << 5
                                << QByteArray();
        QTest::newRow("a signal") << QByteArray("kill -SEGV $$") << ChildRun::End::Signalled
                                  << SIGSEGV << QByteArray();
        // Signals ignored here are the child's defaults there.
        QTest::newRow("SIGPIPE at its default")
            << QByteArray("kill -PIPE $$") << ChildRun::End::Signalled << SIGPIPE << QByteArray();
        // Standard output is standard error: nothing it prints reaches the report.
        QTest::newRow("printed") << QByteArray("echo printed; printf x >&3")
                                 << ChildRun::End::Exited << 0 << QByteArray("x");
        // More than a pipe's buffer.
        QTest::newRow("a long report") << QByteArray("head -c 300000 /dev/zero >&3")
                                       << ChildRun::End::Exited << 0 << QByteArray(300000, '\0');
    }
    void endsAndReports() {
        QFETCH(QByteArray, script);
        QFETCH(ChildRun::End, end);
        QFETCH(int, status);
        QFETCH(QByteArray, report);
        void (*const was)(int) = std::signal(SIGPIPE, SIG_IGN);
        const ChildRun run = shell(script);
        std::signal(SIGPIPE, was);
        QCOMPARE(run.end, end);
        QCOMPARE(run.status, status);
        QCOMPARE(run.report, report);
    }

    // The handed descriptors as 4, 5 ...; 0 to 3 as said; no other of this process's (the
    // handed one's own number, a copy of it that is not close-on-exec).
    void handsOnlyWhatItIsGiven() {
        const int file = ::memfd_create("handed", MFD_CLOEXEC);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "bytes", 5), ssize_t(5));
        const int leaked = ::dup(file);
        QVERIFY(file > 4 && leaked > 4);
        const ChildRun run =
            shell(QStringLiteral("cat /proc/self/fd/4 >&3; "
                                 "for fd in 0 1 2 3 %1 %2; do "
                                 "[ -e /proc/self/fd/$fd ] && printf ' %s' $fd >&3; "
                                 "done; [ /proc/self/fd/1 -ef /proc/self/fd/2 ] && "
                                 "printf ' 1=2' >&3")
                      .arg(file)
                      .arg(leaked)
                      .toUtf8(),
                  {file});
        ::close(leaked);
        ::close(file);
        QCOMPARE(run.end, ChildRun::End::Exited);
        QCOMPARE(run.report, QByteArray("bytes 0 1 2 3 1=2"));
    }

    // A child that takes no processor time over the checks in a row is hung; one that takes more
    // than the most is ended too; both are killed and waited for.
    void endsAHungOrEndlessChild() {
        const ChildRun hung = shell("sleep 600", {}, {20, 3, qint64(600) * 1'000'000'000});
        QCOMPARE(hung.end, ChildRun::End::Hung);
        const ChildRun endless = shell("while :; do :; done", {}, {20, 1000000, 50'000'000});
        QCOMPARE(endless.end, ChildRun::End::Overran);
    }

    void notStarted() {
        const ChildRun run = runChild("/nonexistent/program", {}, {});
        QCOMPARE(run.end, ChildRun::End::NotStarted);
        QCOMPARE(run.status, ENOENT);
    }

    // The build tree's helpers for its own executables (this one).
    void findsTheBuildTreesProgram() {
        const QByteArray decoder = ownProgram(kHeifDecoderProgram);
        QVERIFY2(decoder.endsWith("/lib/lumora/lumora-heif-decode"), decoder.constData());
        QVERIFY(::access(decoder.constData(), X_OK) == 0);
        QVERIFY(ownProgram("no-such-helper").isEmpty());
    }

    // How a decoder's run that gave no report names the file: memory where the end says so.
    void namesAHeifDecodersEnd_data() {
        QTest::addColumn<ChildRun::End>("end");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("killed (OOM killer)")
            << ChildRun::End::Signalled << int(SIGKILL) << "out of memory";
        QTest::newRow("its own lack")
            << ChildRun::End::Exited << kOutOfMemoryExit << "out of memory";
        QTest::newRow("libraries not loaded") << ChildRun::End::Exited << 127 << "out of memory";
        QTest::newRow("not started, no memory")
            << ChildRun::End::NotStarted << ENOMEM << "out of memory";
        QTest::newRow("a crash") << ChildRun::End::Signalled << int(SIGSEGV)
                                 << "damaged: the HEIF decoder ended by signal 11 (Segmentation "
                                    "fault)";
        QTest::newRow("another status")
            << ChildRun::End::Exited << 1 << "damaged: the HEIF decoder ended with status 1";
        QTest::newRow("hung") << ChildRun::End::Hung << 0
                              << "damaged: the HEIF decoder stopped (no progress for a minute)";
        QTest::newRow("endless")
            << ChildRun::End::Overran << 0
            << "damaged: the HEIF decoder did not finish (ten minutes of processor time)";
        QTest::newRow("not started, no program")
            << ChildRun::End::NotStarted << ENOENT
            << "cannot read HEIF: its decoder cannot be run: No such file or directory";
    }
    void namesAHeifDecodersEnd() {
        QFETCH(ChildRun::End, end);
        QFETCH(int, status);
        QFETCH(QString, reason);
        ChildRun run;
        run.end = end;
        run.status = status;
        QCOMPARE(heifDecoderFailure(run), reason);
    }
};

LUMORA_REGISTER_TEST(ChildProgramTest)
#include "test_child_program.moc"
