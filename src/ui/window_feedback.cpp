/*
 * Passes the steps of an effect run on to the window, the clip and the canvas, and moves the scan
 * itself to a worker thread.
 */
#include "ui/window_feedback.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>
#include <system_error>
#include <thread>

#include "ui/animation_widget.h"
#include "ui/canvas_widget.h"

namespace lumora {

void WindowFeedback::setCaption(const QString& text) {
    window_.setWindowTitle(text);
}

void WindowFeedback::setMousePointer(MousePointer pointer) {
    if (pointer == MousePointer::Hourglass)
        window_.setCursor(Qt::WaitCursor);
    else
        window_.unsetCursor();
}

void WindowFeedback::showClip() {
    clip_.show();
    clip_.raise();
}

void WindowFeedback::openClip(const QString& path) {
    clip_.open(path);
}

void WindowFeedback::playClip() {
    clip_.play();
}

void WindowFeedback::refreshCanvas() {
    canvas_.setFrozen(false);
    // Paints before returning, where update() would wait for the event loop.
    canvas_.repaint();
}

void WindowFeedback::stopClip() {
    clip_.stop();
}

void WindowFeedback::hideClip() {
    clip_.hide();
}

void WindowFeedback::runScan(const std::function<void()>& scan) {
    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&] {
            scan();
            // Queued, the quit waits as an event for the loop: a scan that ends before exec()
            // begins still ends it.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the scan runs here, the clip standing still until it ends.
        scan();
        return;
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker refers to the local loop and to scan, so it must have ended before this returns.
    worker.join();
}

}  // namespace lumora
