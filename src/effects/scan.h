#pragma once
// The effect scans. Each reads the drawn image (source) and writes the off-screen copy (target,
// the same size): every pixel of the scan region passes through the command's transform, every
// other pixel is copied. Because a transform sees only its own position's colour and each
// position is visited once, reading the source instead of an in-place copy gives the same
// pixels, in one pass instead of a copy and a pass. The result does not depend on the number
// of threads.
#include <QImage>
#include <cstdint>
#include <optional>
#include <utility>

#include "effects/effect_commands.h"
#include "transforms/transforms.h"

namespace lumora {

// Which build of the lit kernels runs: the baseline one, or the AVX2 one where the processor
// has it (the default there). Tests force each in turn; forcing AVX2 on a processor without it
// gives the baseline.
enum class KernelIsa { Portable, Avx2 };
bool avx2Available();
KernelIsa kernelIsa();
void forceKernelIsa(std::optional<KernelIsa> isa);  // nullopt: back to the processor's choice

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

// Columns [first, last] of row y that lie inside a lit circle (rl >= d), clipped to [0, width);
// first > last when none does. Exact: it agrees with the per-pixel zone test.
std::pair<int, int> litInsideColumns(const TransformFields& circle, int y, int width);

// randomBase: the generator's position at the first visited position; visited position i (in
// scan order, rows from the top, columns from the left) draws value randomBase + i when the
// transform draws at all.
void scanWholeCanvas(TransformId transform, const QImage& source, QImage& target,
                     const TransformFields& circle, std::uint64_t randomBase, int threads);

void scanSquare(TransformId transform, const QImage& source, QImage& target,
                const TransformFields& circle, std::uint64_t randomBase, int threads);

}  // namespace lumora
