#pragma once
// The scan as the runner's steps describe it, to the letter and one pixel at a time: copy the
// drawn image into an off-screen bitmap, visit each position of the region with the scan cursor
// set, GetPixel, transform, SetPixelV. The fast scans must match it pixel for pixel.
#include <cmath>

#include "effects/effect_commands.h"
#include "model/offscreen_bitmap.h"
#include "support/bitmap_calls.h"
#include "transforms/transforms.h"

namespace lumora::testing {

struct ReferenceResult {
    Picture image;
    std::uint64_t draws = 0;  // random values consumed
    std::uint64_t visited = 0;
};

inline ReferenceResult referenceScan(const EffectCommand& command, const Picture& drawn,
                                     const TransformFields& circle, std::uint64_t randomBase) {
    auto bitmap = OffscreenBitmap::create(drawn.width(), drawn.height());
    bitBlt(*bitmap, drawn);
    RandomStream random(randomBase);
    TransformFields f = circle;
    ReferenceResult result;
    auto visit = [&](int x) {
        const ColourWord w = getPixel(*bitmap, x, f.lngCountY);
        setPixelV(*bitmap, x, f.lngCountY, command.function(w, f, random));
        ++result.visited;
    };
    if (command.region == ScanRegion::WholeCanvas) {
        for (f.lngCountY = 0; f.lngCountY < drawn.height(); ++f.lngCountY)
            for (int x = 0; x < drawn.width(); ++x) {
                f.lngCountX = x;
                visit(x);
            }
    } else {
        const int firstRow = int(std::nearbyint(circle.Y1 - circle.rl));
        const int lastRow = int(std::nearbyint(circle.Y1 + circle.rl - 1.0f));
        for (f.lngCountY = firstRow; f.lngCountY <= lastRow; ++f.lngCountY) {
            const float first = circle.X1 - circle.rl;
            const float last = circle.X1 + circle.rl - 1.0f;
            for (f.lngCountX = first; f.lngCountX <= last; f.lngCountX += 1.0)
                visit(int(std::nearbyint(f.lngCountX)));
        }
    }
    result.image = bitmap->image();
    result.draws = random.position() - randomBase;
    return result;
}

}  // namespace lumora::testing
