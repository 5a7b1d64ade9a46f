/*
 * Turns the calls a run makes on its feedback into short strings in one list, which tests compare
 * with the expected sequence. The scan handed over is also carried out, so a run under test still
 * produces its image.
 */
#pragma once
#include <QStringList>

#include "effects/run_feedback.h"

namespace lumora::testing {

// Records what a run shows, in order.
class RecordingFeedback : public RunFeedback {
  public:
    QStringList events;
    void setCaption(const QString& text) override { events << "caption " + text; }
    void setMousePointer(MousePointer pointer) override {
        events << "pointer " + QString::number(int(pointer));
    }
    void showClip() override { events << "show clip"; }
    void openClip(const QString& path) override { events << "open " + path; }
    void playClip() override { events << "play"; }
    void refreshCanvas() override { events << "refresh"; }
    void stopClip() override { events << "stop"; }
    void hideClip() override { events << "hide clip"; }
    // The scan runs on the calling thread and is finished when this returns; the entry goes in
    // before it starts.
    void runScan(const std::function<void()>& scan) override {
        events << "scan";
        scan();
    }
};

}  // namespace lumora::testing
