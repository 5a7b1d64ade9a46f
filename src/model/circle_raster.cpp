/*
 * Walks one eighth of the circle with integer arithmetic, mirrors each step into the other seven,
 * then sorts and removes the repeats.
 */
#include "model/circle_raster.h"

#include <algorithm>

namespace lumora {

std::vector<QPoint> circleOutline(QPoint centre, int radius) {
    std::vector<QPoint> points;
    if (radius < 0) return points;
    if (radius == 0) return {centre};
    points.reserve(size_t(radius) * 8 + 8);
    int x = radius;
    int y = 0;
    int error = 1 - radius;
    while (y <= x) {
        for (const QPoint p : {QPoint(x, y), QPoint(y, x), QPoint(-y, x), QPoint(-x, y),
                               QPoint(-x, -y), QPoint(-y, -x), QPoint(y, -x), QPoint(x, -y)})
            points.push_back(centre + p);
        ++y;
        // Negative means the midpoint lies inside the circle, so x stays: radius 2 visits (2, 0),
        // (2, 1), then stops.
        if (error < 0) {
            error += 2 * y + 1;
        } else {
            --x;
            error += 2 * (y - x) + 1;
        }
    }
    auto rowThenColumn = [](QPoint a, QPoint b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    };
    // Mirrors coincide where y is 0 or equals x; unique drops only neighbours, so sorting comes
    // first.
    std::sort(points.begin(), points.end(), rowThenColumn);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace lumora
