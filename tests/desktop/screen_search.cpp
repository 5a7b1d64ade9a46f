// What both desktop sessions share: waiting on a condition, and finding a picture on screen.
#include "screen_search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace lumora::desktop {

// Polls a condition while Qt events keep being processed, and finds a patch in a screenshot by
// exact colour comparison; a search put inside a polled condition waits for a picture to appear.
bool waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Checked only after the condition has failed, so even a limit of 0 tries it once.
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(15);
    }
    return true;
}

std::optional<QPoint> findPatch(const QImage& haystack, const QImage& patch) {
    if (haystack.isNull() || patch.isNull()) return std::nullopt;
    const QImage hay = haystack.convertToFormat(QImage::Format_RGB32);
    const QImage needle = patch.convertToFormat(QImage::Format_RGB32);
    const int w = needle.width(), h = needle.height();
    const auto* first = reinterpret_cast<const quint32*>(needle.constScanLine(0));
    // A patch 10 high in a picture 12 high is tried at y 0 to 2; a larger patch is never tried.
    for (int y = 0; y + h <= hay.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(hay.constScanLine(y));
        for (int x = 0; x + w <= hay.width(); ++x) {
            // The top byte holds no colour in RGB32, so it is forced equal on both sides.
            if ((row[x] | 0xFF000000u) != (first[0] | 0xFF000000u)) continue;
            bool same = true;
            for (int j = 0; j < h && same; ++j) {
                const auto* a = reinterpret_cast<const quint32*>(hay.constScanLine(y + j)) + x;
                const auto* b = reinterpret_cast<const quint32*>(needle.constScanLine(j));
                for (int i = 0; i < w; ++i)
                    if ((a[i] | 0xFF000000u) != (b[i] | 0xFF000000u)) {
                        same = false;
                        break;
                    }
            }
            // With several matches, the topmost wins, then the leftmost.
            if (same) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

}  // namespace lumora::desktop
