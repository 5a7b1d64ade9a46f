#pragma once
// lumora-fx's progress line on a terminal: files done / total, the current name, files per
// second and the time left, rewritten in place.
#include <QString>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace lumora {

struct ProgressEstimate {
    double filesPerSecond = 0;
    double secondsLeft = 0;
};

// The speed and the time left of a batch whose jobs start in order on `lanes` lanes and are
// reported in order: `done` reported so far, `now` seconds since the start, and `recent` the
// times of the last reports (the last min(lanes, done) of them, oldest first). Each picture in
// flight is taken to have started when the report `lanes` before it came (the first `lanes` at
// the start), and a picture to take the mean lane time of those done (the sum of the last
// reports' times over `done`, every lane busy since the start); so the pictures in flight count
// for what they have had, and the first estimate is not `lanes` times too long. Nothing before
// the first report.
std::optional<ProgressEstimate> estimateProgress(int done, int total, int lanes, double now,
                                                 const std::vector<double>& recent);

// The line's text (no carriage return), at most `columns` characters: the name is shortened
// from the left when the line would not fit. Speed and time left appear when estimated.
QString progressText(int done, int total, const QString& name,
                     std::optional<ProgressEstimate> estimate, int columns);

// SIGINT, SIGTERM and SIGHUP end the program as they would, but first remove the hidden
// temporaries of writes in progress and clear a progress line that shows. Called on the thread
// that draws the line, before other threads start: the signal is handled there, wherever it lands.
void endCleanlyOnSignals();

class ProgressLine {
  public:
    // Writes to stream only when enabled (a terminal, several inputs, not --quiet); the jobs
    // run on `lanes` lanes (estimateProgress).
    ProgressLine(std::FILE* stream, bool enabled, int total, int lanes = 1);
    void show(int done, const QString& current);  // at most ten times a second, and the last
    void printAbove(const QString& line);         // a message, the progress line kept below it
    void finish();                                // clears the line

  private:
    void draw();
    void clear();
    std::FILE* stream_;
    bool enabled_;
    int total_;
    int lanes_;
    int done_ = 0;
    std::vector<double> recent_;  // the last reports' times (estimateProgress)
    QString current_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace lumora
