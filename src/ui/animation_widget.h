#pragma once
// Animation1: plays an AVI clip in a loop at the clip's own rate, from first to last frame, until
// stopped. Driven by a timer on the GUI thread, so it keeps moving while the GUI thread waits for
// an effect's scan in a local event loop. A clip that cannot be opened leaves it blank.
#include <QTimer>
#include <QWidget>

#include "codecs/avi_clip.h"

namespace lumora {

class AnimationWidget : public QWidget {
    Q_OBJECT
  public:
    explicit AnimationWidget(QWidget* parent);
    bool open(const QString& path);  // false when the clip is missing or unreadable
    void play();
    void stop();
    int currentFrame() const { return frame_; }
    int frameCount() const { return int(clip_.frames.size()); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    AviClip clip_;
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace lumora
