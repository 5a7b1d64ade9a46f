#include "effects/effect_runner.h"

#include <optional>

#include "effects/scan.h"
#include "system/worker_pool.h"

namespace lumora {

EffectRunner::EffectRunner(PictureBox& canvas, PictureBox& scratch, Selection& selection,
                           ScanCursor& cursor, ProcessRandom& random, RunFeedback& feedback)
    : canvas_(canvas),
      scratch_(scratch),
      selection_(selection),
      cursor_(cursor),
      random_(random),
      feedback_(feedback),
      threads_(defaultThreadCount()) {}

Picture EffectRunner::takeBuffer(int width, int height) {
    Picture buffer = std::move(spare_);
    spare_ = Picture();
    if (!buffer.isNull() && buffer.size() == QSize(width, height) && buffer.isDetached() &&
        buffer.format() == PixelFormat::Rgb32)
        return buffer;
    buffer = Picture();  // a spare of another size is dropped before the new allocation
    return allocate_(width, height);
}

void EffectRunner::prepareBuffer() {
    const QSize size = canvas_.innerSize();
    if (size.isEmpty() || (!spare_.isNull() && spare_.size() == size)) return;
    spare_ = Picture();
    Picture buffer = allocate_(size.width(), size.height());
    // allocateBitmap populates a fresh large mapping on the worker pool, so the pages are
    // there when the run comes.
    if (buffer.isNull() || buffer.format() != PixelFormat::Rgb32) return;
    spare_ = std::move(buffer);
}

bool EffectRunner::run(const EffectCommand& command) {
    canvas_.clear();  // the outline and a stamp go before any pixel is read
    feedback_.setCaption(kCaptionWorking);
    feedback_.setMousePointer(MousePointer::Hourglass);
    feedback_.showClip();
    feedback_.openClip(clipPath_);
    feedback_.playClip();

    const int w = canvas_.innerSize().width();
    const int h = canvas_.innerSize().height();
    const TransformFields circle = scanCircle(selection_);
    std::optional<OffscreenBitmap> bitmap = OffscreenBitmap::create(
        w, h, [this](int width, int height) { return takeBuffer(width, height); });
    Picture source = canvas_.drawnImage();
    const bool copied = bitmap && source.size() == QSize(w, h);
    if (copied) {
        const std::uint64_t randomBase = random_.position();
        const bool whole = command.region == ScanRegion::WholeCanvas;
        feedback_.runScan(
            [&] { runScan(command, source, bitmap->image(), circle, randomBase, threads_); });
        // The scan cursor is left where counting loops leave their counters.
        const SquareRange range = squareRange(circle);
        const std::uint64_t visited = visitedPositions(command.region, circle, QSize(w, h));
        if (whole) {
            cursor_.lngCountX = w;
            cursor_.lngCountY = h;
        } else if (range.rowCount() > 0) {
            cursor_.lngCountX = range.firstColumn + double(range.columnCount);
            cursor_.lngCountY = range.lastRow + 1;
        } else {
            cursor_.lngCountY = range.firstRow;
        }
        if (command.drawsRandom) random_.advance(visited);
        source = Picture();
        canvas_.setDrawnImage(bitmap->image());  // the copy back, by sharing the pixels
        bitmap.reset();                          // release the off-screen copy
        feedback_.refreshCanvas();
        commit();
    } else {
        // Without an off-screen copy the canvas stays as it is; the feedback still ends.
        feedback_.refreshCanvas();
    }
    feedback_.stopClip();
    feedback_.hideClip();
    feedback_.setCaption(kCaptionDone);
    feedback_.setMousePointer(MousePointer::Default);
    return copied;
}

void EffectRunner::commit() {
    Picture previous = canvas_.picture();
    scratch_.setPicture(canvas_.snapshot());
    canvas_.emptyPicture();
    canvas_.setPicture(scratch_.picture());
    // The picture two runs back is referenced by nobody else now: keep its pages for the next run.
    if (previous.isDetached()) spare_ = std::move(previous);
}

}  // namespace lumora
