#include "effects/strip_effects.h"

#include "effects/scan.h"

namespace lumora {
namespace {

// Whether every pixel of the picture is inside the circle, where the plain lit circle keeps
// every colour as it is. The inside is one run of columns a row, so the rows tell it exactly.
bool litInsideEverywhere(const TransformFields& circle, QSize size) {
    for (int y = 0; y < size.height(); ++y) {
        const auto [first, last] = litInsideColumns(circle, y, size.width());
        if (first != 0 || last != size.width() - 1) return false;
    }
    return true;
}

// Whether a command's scan can change no pixel of the picture, whatever its colours. Where
// that is not certain it counts as changing: the step is then run, which costs only time.
bool changesNoPixel(const EffectCommand& command, const TransformFields& circle, QSize size) {
    if (size.isEmpty()) return true;
    if (command.region == ScanRegion::Square) {
        const SquareRange range = squareRange(circle);
        if (range.positions() == 0) return true;
        if (range.lastRow < 0 || range.firstRow >= size.height()) return true;
        // A visited column is its lngCountX rounded: within a pixel of the square's span.
        const double lastColumn = range.firstColumn + double(range.columnCount - 1);
        return lastColumn < -1.0 || range.firstColumn > double(size.width()) + 1.0;
    }
    return command.function == LitNormal && litInsideEverywhere(circle, size);
}

}  // namespace

StripEffects::StripEffects(QSize pictureSize, const Selection& selection,
                           const std::vector<const EffectCommand*>& commands)
    : size_(pictureSize), circle_(scanCircle(selection)) {
    std::uint64_t position = 0;  // a fresh generator for each picture
    for (const EffectCommand* command : commands) {
        // A command that changes nothing still moves the random position by what it visited.
        if (!changesNoPixel(*command, circle_, size_)) steps_.push_back({command, position});
        if (command->drawsRandom) position += visitedPositions(command->region, circle_, size_);
    }
}

bool StripEffects::apply(Picture& strip, int firstRow, int threads) const {
    if (strip.isNull() || strip.format() != PixelFormat::Rgb32 || strip.width() != size_.width() ||
        firstRow < 0 || strip.height() > size_.height() - firstRow)
        return false;
    for (const Step& step : steps_)
        runScan(*step.command, strip, strip, circle_, step.randomBase, threads, firstRow);
    return true;
}

}  // namespace lumora
