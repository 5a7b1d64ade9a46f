#pragma once
// The effect scans. Each reads the drawn image (source) and writes the off-screen copy (target,
// the same size): every pixel of the scan region passes through the command's transform, every
// other pixel is copied. Because a transform sees only its own position's colour and each
// position is visited once, reading the source instead of an in-place copy gives the same
// pixels, in one pass instead of a copy and a pass. The result does not depend on the number
// of threads.
#include <cstdint>
#include <optional>
#include <utility>

#include "effects/effect_commands.h"
#include "model/selection.h"
#include "system/kernel_isa.h"  // the lit kernels' build
#include "system/picture.h"
#include "transforms/transforms.h"

namespace lumora {

// The circle the transforms read: the selection's centre (an empty one counts as 0) and radius.
inline TransformFields scanCircle(const Selection& selection) {
    return {valueOf(selection.X1), valueOf(selection.Y1), selection.rl, 0, 0};
}

// The rows and columns the square scan visits: 2 rl rows of 2 rl columns around the centre.
struct SquareRange {
    std::int32_t firstRow = 0;
    std::int32_t lastRow = -1;  // inclusive
    double firstColumn = 0;     // lngCountX's first value; the column is it rounded
    std::int64_t columnCount = 0;
    std::int64_t rowCount() const {
        return lastRow >= firstRow ? std::int64_t(lastRow) - firstRow + 1 : 0;
    }
    std::int64_t positions() const { return rowCount() * columnCount; }
};
SquareRange squareRange(const TransformFields& circle);

// The positions a command's scan visits on a picture of `size`, each drawing one random value
// when the command draws at all: every pixel of the canvas, or the square's positions (on the
// picture or not).
inline std::uint64_t visitedPositions(ScanRegion region, const TransformFields& circle,
                                      QSize size) {
    if (region == ScanRegion::WholeCanvas)
        return std::uint64_t(size.width()) * std::uint64_t(size.height());
    return std::uint64_t(squareRange(circle).positions());
}

// Columns [first, last] of row y that lie inside a lit circle (rl >= d), clipped to [0, width);
// first > last when none does. Exact: it agrees with the per-pixel zone test.
std::pair<int, int> litInsideColumns(const TransformFields& circle, int y, int width);

// Runs transform over region of the picture: every position of the region (in scan order, rows
// from the top, columns from the left) through transform, every other pixel copied. A fast
// kernel runs where one is made for the pair (the lit rules over the canvas, the tints over the
// square), else one call a pixel: the same pixels.
// randomBase: the generator's position at the whole picture's first visited position; visited
// position i draws value randomBase + i when the transform draws at all.
// firstRow: source and target hold the picture's rows [firstRow, firstRow + height), a strip of
// it; the rows, the circle and the random positions are the whole picture's, so any split of the
// picture into strips gives the pixels of one scan over it. Source and target may be one image
// (the scan then works in place); the picture's width is the images' width.
void scanWith(Transform transform, ScanRegion region, const Picture& source, Picture& target,
              const TransformFields& circle, std::uint64_t randomBase, int threads,
              int firstRow = 0);

// A command's scan: the effect table's row says what runs, its function over its region.
inline void runScan(const EffectCommand& command, const Picture& source, Picture& target,
                    const TransformFields& circle, std::uint64_t randomBase, int threads,
                    int firstRow = 0) {
    scanWith(command.function, command.region, source, target, circle, randomBase, threads,
             firstRow);
}

}  // namespace lumora
