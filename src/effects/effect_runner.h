#pragma once
// The frame every effect command runs: clear the canvas, show progress, copy the drawn image off
// screen, pass the scan region through the command's transform, copy back, commit the result as
// the canvas's persistent picture, end the progress.
#include <QString>

#include "effects/effect_commands.h"
#include "effects/run_feedback.h"
#include "model/offscreen_bitmap.h"
#include "model/picture_box.h"
#include "model/process_random.h"
#include "model/selection.h"
#include "system/picture.h"

namespace lumora {

inline const QString kCaptionWorking = QStringLiteral("------変換中-------");
inline const QString kCaptionDone = QStringLiteral("------終了-------");

class EffectRunner {
  public:
    EffectRunner(PictureBox& canvas, PictureBox& scratch, Selection& selection, ScanCursor& cursor,
                 ProcessRandom& random, RunFeedback& feedback);

    void setClipPath(const QString& path) { clipPath_ = path; }
    void setThreadCount(int threads) { threads_ = threads; }
    // For tests: stands in for the memory the off-screen copy is made from.
    void setBitmapAllocator(BitmapAllocator allocate) { allocate_ = std::move(allocate); }

    // False when the off-screen copy could not be made (no memory for it): the canvas is left
    // as it was and the feedback still ends.
    bool run(const EffectCommand& command);
    // Readies the off-screen copy's memory for a canvas of its present size, its pages already
    // cleared by the kernel (the allocator populates them on the worker pool), so that the next
    // run does not wait for that (most of a first effect's time on a large photo). Without memory
    // nothing is readied: the run then allocates as before.
    void prepareBuffer();

  private:
    Picture takeBuffer(int width, int height);
    void commit();

    PictureBox& canvas_;
    PictureBox& scratch_;
    Selection& selection_;
    ScanCursor& cursor_;
    ProcessRandom& random_;
    RunFeedback& feedback_;
    QString clipPath_;
    int threads_;
    BitmapAllocator allocate_ = allocateBitmap;
    Picture spare_;  // the buffer of the picture two runs back, reused to spare page faults
};

}  // namespace lumora
