#pragma once
// Floating values that become integers are rounded to nearest with halves to even, unless a rule
// says rounded down or truncated.
#include <cmath>
#include <cstdint>
#include <limits>

namespace lumora {

inline std::int64_t roundHalfEven(double v) {
    // nearbyint honours the default rounding mode, round-to-nearest-even.
    const double r = std::nearbyint(v);
    if (!(r > -9.2e18 && r < 9.2e18))
        return r > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

inline std::int32_t roundHalfEven32(double v) {
    const std::int64_t r = roundHalfEven(v);
    if (r > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (r < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace lumora
