#pragma once
// What both desktop sessions share: waiting on a condition, and finding a picture on screen.
#include <QImage>
#include <QPoint>
#include <functional>
#include <optional>

namespace lumora::desktop {

// Polls until the condition holds or the time is up; true when it held.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 15000);

// Where the patch lies in the picture, searched pixel for pixel.
std::optional<QPoint> findPatch(const QImage& haystack, const QImage& patch);

}  // namespace lumora::desktop
