/*
 * Spawns a helper with one pipe back, gathers what it writes while sampling its processor clock,
 * and turns its end into a ChildRun. runChild settles the descriptor numbers, spawns, drops its
 * own write end, then polls and reads until the pipe ends or the clock shows a stall or an
 * overrun. Descriptor and Reaper own the pipe and the child, so that an early return or a throw
 * gives them back too.
 */
#include "system/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

extern char** environ;

namespace lumora {
namespace {

// A descriptor of this process, closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left at -1, so that only one of the two closes the number.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A signal handled during the wait ends waitpid with EINTR, so it is called again. On another
// failure status keeps what the caller put there, hence the 0 before each call.
void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Kills and waits for the child unless it has been waited for: no child outlives its run.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        // 0 marks a child already waited for: kill with 0 would strike this process's own group,
        // and a freed pid may belong to another process.
        if (pid <= 0) return;
        ::kill(-pid, SIGKILL);
        int status = 0;
        reap(pid, &status);
    }
};

// Nanoseconds used on that clock, or -1 when it cannot be read, which runChild counts as progress
// rather than a stall.
qint64 processorTime(clockid_t clock) {
    timespec spent{};
    if (::clock_gettime(clock, &spent) != 0) return -1;
    return qint64(spent.tv_sec) * 1'000'000'000 + spent.tv_nsec;
}

// Appends what the pipe holds now; false at its end (or on an error, the same for the report).
bool readSome(int fd, QByteArray* into) {
    constexpr qsizetype kChunk = qsizetype(64) << 10;
    const qsizetype had = into->size();
    // At least doubling keeps the copying of a long report in proportion to its length: a full 64
    // KB buffer grows to 128 KB, then to 256 KB.
    if (into->capacity() < had + kChunk)
        into->reserve(std::max(2 * into->capacity(), had + kChunk));
    into->resize(had + kChunk);
    ssize_t n;
    do {
        n = ::read(fd, into->data() + had, size_t(kChunk));
    } while (n < 0 && errno == EINTR);
    // Cuts off the part of the chunk that was not filled; after an error (n is -1) the report is
    // as long as before.
    into->resize(had + std::max<ssize_t>(n, 0));
    return n > 0;
}

}  // namespace

QByteArray ownProgram(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink cuts a long path without an error, so a completely filled buffer may hold only part
    // of one and is refused.
    if (length <= 0 || length >= qsizetype(sizeof self)) return {};
    const QByteArray exe(self, qsizetype(length));
    const QByteArray beside = exe.left(exe.lastIndexOf('/')) + "/../lib/lumora/" + name;
    if (::access(beside.constData(), X_OK) == 0) return beside;
#ifdef LUMORA_BUILD_TREE
    const QByteArray tree = LUMORA_BUILD_TREE;
    const QByteArray built = tree + "/lib/lumora/" + name;
    // The slash keeps a neighbour out: with a tree of /work/build, a program in /work/build2 does
    // not match.
    if (exe.startsWith(tree + '/') && ::access(built.constData(), X_OK) == 0) return built;
#endif
    return {};
}

ChildRun runChild(const QByteArray& program, const std::vector<QByteArray>& arguments,
                  const std::vector<int>& handed, const ChildWatch& watch) {
    ChildRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.status = errno;
        return run;
    }
    const Descriptor reading(ends[0]);
    std::vector<int> given;          // the pipe's write end, then the handed ones
    std::vector<Descriptor> copies;  // of those whose numbers the child's would overwrite
    {
        // Closed at the end of this block, after the spawn: while this process held a write end,
        // the read below would never see the pipe's end.
        const Descriptor writing(ends[1]);
        // One whose number is among those the child gets (3, 4 ...) is copied above them first,
        // so that none is overwritten before it is handed on (rare: only where the low numbers
        // are free).
        const int firstFree = 4 + int(handed.size());
        given.push_back(writing.get());
        given.insert(given.end(), handed.begin(), handed.end());
        // Room is taken first: were emplace_back to run out of memory after fcntl, the new
        // descriptor would have no owner.
        copies.reserve(given.size());
        // With two handed descriptors the child gets 3, 4 and 5 and firstFree is 6, so a given 4
        // is replaced by a copy at 6 or above.
        for (int& fd : given) {
            if (fd >= firstFree) continue;
            copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
            if (copies.back().get() < 0) {
                run.status = errno;
                return run;
            }
            fd = copies.back().get();
        }
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // Each step may want memory: the first that fails is the spawn's failure.
        int error = 0;
        const auto step = [&error](int result) { error = error ? error : result; };
        step(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
        step(::posix_spawn_file_actions_adddup2(&actions, 2, 1));
        for (size_t i = 0; i < given.size(); ++i)
            step(::posix_spawn_file_actions_adddup2(&actions, given[i], 3 + int(i)));
        // Must come after the copies: their sources all lie at firstFree or above and have to be
        // open until then.
        step(::posix_spawn_file_actions_addclosefrom_np(&actions, firstFree));
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        step(::posix_spawnattr_setsigmask(&attributes, &none));
        step(::posix_spawnattr_setsigdefault(&attributes, &all));
        // 0 makes a new group numbered as the child's pid, which the kills of -pid rely on.
        step(::posix_spawnattr_setpgroup(&attributes, 0));
        step(::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
        pid_t pid = -1;
        if (!error)
            error = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(),
                                  environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        copies.clear();  // the child's are its own now
        if (error != 0) {
            run.status = error;
            return run;
        }
        run.end = ChildRun::End::Exited;
        // Carries the pid out of this block only; the returns below put an exit code, a signal or
        // 0 in its place.
        run.status = pid;
    }
    Reaper reaper{run.status};
    clockid_t clock;
    // Without a clock for the child there is no watch, and the loop ends only with the pipe.
    const bool timed = ::clock_getcpuclockid(reaper.pid, &clock) == 0;
    qint64 spent = 0;
    int stalled = 0;
    for (;;) {
        pollfd ready{reading.get(), POLLIN, 0};
        const int n = ::poll(&ready, 1, watch.checkMilliseconds);
        if (n < 0 && errno == EINTR) continue;
        // A closed write end also wakes poll; the read then gives 0 bytes and the loop ends.
        if (n > 0) {
            if (!readSome(reading.get(), &run.report)) break;
            continue;
        }
        if (n < 0 || !timed) continue;
        const qint64 now = processorTime(clock);
        // With the defaults, a child first seen at 40 ms and still at 40 ms in the next twelve
        // checks reaches 12 and counts as hung; any gain sets the count back to 0.
        stalled = now > spent || now < 0 ? 0 : stalled + 1;
        spent = std::max(spent, now);
        const bool hung = stalled >= watch.checksWithoutProgress;
        if (hung || spent >= watch.mostProcessorNanoseconds) {
            ::kill(-reaper.pid, SIGKILL);
            int status = 0;
            // The pid is taken out of the reaper before the wait, so that its destructor does not
            // signal or wait a second time.
            reap(std::exchange(reaper.pid, 0), &status);
            run.end = hung ? ChildRun::End::Hung : ChildRun::End::Overran;
            run.status = 0;
            return run;
        }
    }
    int status = 0;
    reap(std::exchange(reaper.pid, 0), &status);
    if (WIFSIGNALED(status)) {
        run.end = ChildRun::End::Signalled;
        run.status = WTERMSIG(status);
    } else {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace lumora
