#pragma once
// What an effect run shows while it works: the caption, the mouse pointer, the progress clip and
// the canvas's refresh. The window implements it; lumora-fx uses the silent default; tests
// record it.
#include <QString>
#include <functional>

namespace lumora {

// The mouse pointer, by the design's numbers.
enum class MousePointer : int { Default = 0, Hourglass = 11 };

class RunFeedback {
  public:
    virtual ~RunFeedback() = default;
    virtual void setCaption(const QString&) {}
    virtual void setMousePointer(MousePointer) {}
    virtual void showClip() {}
    virtual void openClip(const QString&) {}  // a missing or broken clip is skipped silently
    virtual void playClip() {}
    virtual void refreshCanvas() {}
    virtual void stopClip() {}
    virtual void hideClip() {}
    // Runs the scan and returns when it is done; a window keeps its clip moving meanwhile.
    virtual void runScan(const std::function<void()>& scan) { scan(); }
};

}  // namespace lumora
