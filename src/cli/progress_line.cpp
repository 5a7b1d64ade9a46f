#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>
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

void clearLineAndEnd(int signal) {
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

QString progressText(int done, int total, const QString& name, double elapsedSeconds, int columns) {
    QString head = QStringLiteral("%1/%2").arg(done).arg(total);
    QString tail;
    if (done > 0 && elapsedSeconds > 0) {
        const double rate = done / elapsedSeconds;
        tail = QStringLiteral("  %1 files/s  %2 left")
                   .arg(rate, 0, 'f', rate < 10 ? 1 : 0)
                   .arg(clock((total - done) / rate));
    }
    QString shown = name;
    const int room = columns - 1 - int(head.size() + 2 + tail.size());
    if (room < 4) return (head + tail).left(std::max(0, columns - 1));
    if (shown.size() > room) shown = QStringLiteral("…") + shown.right(room - 1);
    return head + (shown.isEmpty() ? QString() : QStringLiteral("  ") + shown) + tail;
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, int total)
    : stream_(stream), enabled_(enabled), total_(total) {
    if (!enabled_) return;
    lineFd = fileno(stream_);
}

void endCleanlyOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, clearLineAndEnd);
}

void ProgressLine::show(int done, const QString& current) {
    done_ = done;
    current_ = current;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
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
    const QString text = progressText(done_, total_, current_, elapsed, terminalColumns(stream_));
    std::fprintf(stream_, "\r%s\033[K", qUtf8Printable(text));
    std::fflush(stream_);
    drawn_ = true;
    lineShown = 1;
}

void ProgressLine::clear() {
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    lineShown = 0;
}

}  // namespace lumora
