#pragma once
// lumora-fx's progress line on a terminal: files done / total, the current name, files per
// second and the time left, rewritten in place.
#include <QString>
#include <chrono>
#include <cstdio>

namespace lumora {

// The line's text (no carriage return), at most `columns` characters: the name is shortened
// from the left when the line would not fit. Speed and time left appear once a file is done.
QString progressText(int done, int total, const QString& name, double elapsedSeconds, int columns);

// SIGINT, SIGTERM and SIGHUP end the program as they would, but first remove the hidden
// temporaries of writes in progress and clear a progress line that shows.
void endCleanlyOnSignals();

class ProgressLine {
  public:
    // Writes to stream only when enabled (a terminal, several inputs, not --quiet).
    ProgressLine(std::FILE* stream, bool enabled, int total);
    void show(int done, const QString& current);  // at most ten times a second, and the last
    void printAbove(const QString& line);         // a message, the progress line kept below it
    void finish();                                // clears the line

  private:
    void draw();
    void clear();
    std::FILE* stream_;
    bool enabled_;
    int total_;
    int done_ = 0;
    QString current_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace lumora
