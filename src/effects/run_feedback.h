#pragma once
// What an effect run shows while it works: the caption, the mouse pointer, the progress clip and
// the canvas's refresh. The window implements it; lumora-fx uses the silent default; tests
// record it.
#include <QString>
#include <functional>

namespace lumora {

inline constexpr int kWaitCursor = 11;    // hourglass
inline constexpr int kDefaultCursor = 0;  // default arrow

class RunFeedback {
  public:
    virtual ~RunFeedback() = default;
    virtual void setCaption(const QString&) {}
    virtual void setMousePointer(int) {}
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
