#pragma once
// The selection circle, the last drag point and the scan cursor: the fields that tie the mouse,
// the effects and the transforms together. All start zero or empty and nothing resets them.
#include <cstdint>
#include <optional>

namespace lumora {

// An optional number: empty until first written; an empty value counts as 0 in arithmetic.
template <typename T>
inline T valueOf(const std::optional<T>& v) {
    return v.value_or(T{});
}

// Before the first press and drag the centre and X2 are empty, while rl and Y2 are plain numbers
// that start at 0 (the gesture's rules say so: a first click without a move measures from the
// drag point (0, 0)). An empty value counts as 0 in arithmetic; keeping it optional lets the
// code and the tests tell "never written" from 0.
struct Selection {
    std::optional<float> X1;  // centre x, canvas pixels
    std::optional<float> Y1;  // centre y
    float rl = 0;             // radius, always a whole number of pixels
    std::optional<float> X2;  // last drag point x
    float Y2 = 0;             // last drag point y
};

// lngCountX is a double, not an integer: the square scan steps it from the circle's left edge,
// which need not be a whole number, and the transforms compute the distance from it as it is;
// the pixel written is the rounded column. lngCountY is always a whole row.
struct ScanCursor {
    std::optional<double> lngCountX;  // column of the pixel being transformed
    std::int32_t lngCountY = 0;       // row of the pixel being transformed
};

}  // namespace lumora
