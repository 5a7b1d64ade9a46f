#pragma once
// The window's side of an effect run: the caption, the wait cursor, Animation1 playing the
// progress clip and the canvas's refresh. The scan runs on a worker thread while the GUI thread
// waits in a local event loop that keeps timers and painting alive but holds back user input,
// which is handled after the run, as it would be on a thread blocked by the scan.
#include "effects/run_feedback.h"

class QWidget;

namespace lumora {

class AnimationWidget;
class CanvasWidget;

class WindowFeedback : public RunFeedback {
  public:
    // window takes the caption and the cursor, clip plays, canvas is refreshed.
    WindowFeedback(QWidget& window, AnimationWidget& clip, CanvasWidget& canvas)
        : window_(window), clip_(clip), canvas_(canvas) {}
    void setCaption(const QString& text) override;
    void setMousePointer(MousePointer pointer) override;
    void showClip() override;
    void openClip(const QString& path) override;
    void playClip() override;
    void refreshCanvas() override;
    void stopClip() override;
    void hideClip() override;
    void runScan(const std::function<void()>& scan) override;

  private:
    QWidget& window_;
    AnimationWidget& clip_;
    CanvasWidget& canvas_;
};

}  // namespace lumora
