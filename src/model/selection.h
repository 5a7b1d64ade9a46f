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

struct Selection {
    std::optional<float> X1;  // centre x, canvas pixels
    std::optional<float> Y1;  // centre y
    float rl = 0;             // radius, always a whole number of pixels
    std::optional<float> X2;  // last drag point x
    float Y2 = 0;             // last drag point y
};

struct ScanCursor {
    std::optional<double> lngCountX;  // column of the pixel being transformed
    std::int32_t lngCountY = 0;       // row of the pixel being transformed
};

}  // namespace lumora
