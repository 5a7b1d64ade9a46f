#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "system/new_file.h"

namespace lumora {

namespace {

QString clock(double seconds) {
    const qint64 s = qint64(std::lround(seconds));
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Interrupted (Ctrl-C) or terminated while the line shows, the program clears it first, so that
// the shell's prompt does not land on a half line; then it ends as the signal would end it.
std::sig_atomic_t volatile lineShown = 0;
int lineFd = STDERR_FILENO;
// The thread that draws the line. A signal that lands on another thread (a lane, the pool) is
// sent on to it, so that the line is cleared after the last one drawn and none is drawn after:
// the drawing thread is then in the handler, and the program ends there.
pid_t drawingThread = 0;

void clearLineAndEnd(int signal) {
    if (drawingThread && pid_t(::syscall(SYS_gettid)) != drawingThread) {
        const int savedErrno = errno;  // the interrupted thread goes on
        ::syscall(SYS_tgkill, ::getpid(), drawingThread, signal);
        errno = savedErrno;
        return;
    }
    removeLiveTemporaries();
    if (lineShown) {
        const char clear[] = "\r\033[K";
        [[maybe_unused]] const ssize_t written = ::write(lineFd, clear, sizeof clear - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

std::optional<ProgressEstimate> estimateProgress(int done, int total, int lanes, double now,
                                                 const std::vector<double>& recent) {
    lanes = std::max(1, std::min(lanes, total));
    if (done <= 0 || recent.empty() || int(recent.size()) > std::min(lanes, done)) return {};
    double laneTime = 0;  // every lane's time up to its last report
    for (const double t : recent)
        laneTime += t;
    const double perPicture = laneTime / done;
    if (perPicture <= 0) return {};
    const int left = total - done;
    double work = 0;  // lane time still to come
    // In flight: the next min(lanes, left) jobs, each started at the report `lanes` before it.
    const int inFlight = std::min(lanes, left);
    for (int i = 0; i < inFlight; ++i) {
        const int before = done + i - lanes;  // the job whose report freed this one's lane
        const int at = before - (done - int(recent.size()));
        const double started = before < 0 || at < 0 ? 0 : recent[size_t(at)];
        work += std::max(0.0, perPicture - (now - started));
    }
    work += double(left - inFlight) * perPicture;
    return ProgressEstimate{lanes / perPicture, inFlight > 0 ? work / inFlight : 0};
}

QString progressText(int done, int total, const QString& name,
                     std::optional<ProgressEstimate> estimate, int columns) {
    QString head = QStringLiteral("%1/%2").arg(done).arg(total);
    QString tail;
    if (estimate) {
        const double rate = estimate->filesPerSecond;
        tail = QStringLiteral("  %1 files/s  %2 left")
                   .arg(rate, 0, 'f', rate < 10 ? 1 : 0)
                   .arg(clock(estimate->secondsLeft));
    }
    QString shown = name;
    const int room = columns - 1 - int(head.size() + 2 + tail.size());
    if (room < 4) return (head + tail).left(std::max(0, columns - 1));
    if (shown.size() > room) shown = QStringLiteral("…") + shown.right(room - 1);
    return head + (shown.isEmpty() ? QString() : QStringLiteral("  ") + shown) + tail;
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, int total, int lanes)
    : stream_(stream), enabled_(enabled), total_(total), lanes_(std::max(1, lanes)) {
    if (!enabled_) return;
    lineFd = fileno(stream_);
}

void endCleanlyOnSignals() {
    drawingThread = pid_t(::syscall(SYS_gettid));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, clearLineAndEnd);
}

void ProgressLine::show(int done, const QString& current) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    for (int i = done_; i < done; ++i) {
        recent_.push_back(seconds);
        if (int(recent_.size()) > std::min(lanes_, total_)) recent_.erase(recent_.begin());
    }
    done_ = done;
    current_ = current;
    if (!enabled_) return;
    if (done < total_ && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    draw();
}

void ProgressLine::printAbove(const QString& line) {
    if (enabled_ && drawn_) clear();
    std::fprintf(stream_, "%s\n", qUtf8Printable(line));
    if (enabled_ && drawn_) draw();
    std::fflush(stream_);
}

void ProgressLine::finish() {
    if (enabled_ && drawn_) clear();
    drawn_ = false;
}

void ProgressLine::draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const QString text = progressText(done_, total_, current_,
                                      estimateProgress(done_, total_, lanes_, elapsed, recent_),
                                      terminalColumns(stream_));
    // Shown from before its bytes go out: a signal while they do still clears the line.
    lineShown = 1;
    std::fprintf(stream_, "\r%s\033[K", qUtf8Printable(text));
    std::fflush(stream_);
    drawn_ = true;
}

void ProgressLine::clear() {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    lineShown = 0;
}

}  // namespace lumora
