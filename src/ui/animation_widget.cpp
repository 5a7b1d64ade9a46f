/*
 * A timer steps the frame index that painting reads; opening a clip halts the timer and rewinds,
 * so it moves only after a later play.
 */
#include "ui/animation_widget.h"
#include "ui/picture_image.h"

#include <QPainter>

namespace lumora {

AnimationWidget::AnimationWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("Animation1");
    connect(&timer_, &QTimer::timeout, this, [this] {
        // With no frames the remainder below would divide by zero.
        if (clip_.frames.isEmpty()) return;
        frame_ = (frame_ + 1) % int(clip_.frames.size());
        update();
    });
}

bool AnimationWidget::open(const QString& path) {
    stop();
    clip_ = loadAviClip(path);
    frame_ = 0;
    update();
    return clip_.ok();
}

void AnimationWidget::play() {
    if (!clip_.ok()) return;
    frame_ = 0;
    // Whole milliseconds, never under 10: 66667 microseconds give 66, while 5000 give 5 and are
    // raised to 10.
    timer_.start(std::max(10, clip_.microsecondsPerFrame / 1000));
    update();
}

void AnimationWidget::stop() {
    // The frame index is kept, so a repaint still draws the frame reached.
    timer_.stop();
}

void AnimationWidget::paintEvent(QPaintEvent*) {
    if (clip_.frames.isEmpty()) return;
    QPainter painter(this);
    const QImage frame = imageOf(clip_.frames[frame_]);
    // Centred at its own size, as the platform's control shows a clip.
    painter.drawImage(QPoint((width() - frame.width()) / 2, (height() - frame.height()) / 2),
                      frame);
}

}  // namespace lumora
