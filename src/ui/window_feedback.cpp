#include "ui/window_feedback.h"

#include <QEventLoop>
#include <QMetaObject>
#include <thread>

#include "ui/animation_widget.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"

namespace lumora {

void WindowFeedback::setCaption(const QString& text) {
    form_.setWindowTitle(text);
}

void WindowFeedback::setMousePointer(MousePointer pointer) {
    if (pointer == MousePointer::Hourglass)
        form_.setCursor(Qt::WaitCursor);
    else
        form_.unsetCursor();
}

void WindowFeedback::showClip() {
    form_.animation1()->show();
    form_.animation1()->raise();
}

void WindowFeedback::openClip(const QString& path) {
    form_.animation1()->open(path);
}

void WindowFeedback::playClip() {
    form_.animation1()->play();
}

void WindowFeedback::refreshCanvas() {
    form_.canvas()->setFrozen(false);
    form_.canvas()->repaint();
}

void WindowFeedback::stopClip() {
    form_.animation1()->stop();
}

void WindowFeedback::hideClip() {
    form_.animation1()->hide();
}

void WindowFeedback::runScan(const std::function<void()>& scan) {
    QEventLoop loop;
    std::thread worker([&] {
        scan();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

}  // namespace lumora
