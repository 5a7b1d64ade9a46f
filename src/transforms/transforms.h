#pragma once
// The eight colour transforms. Each maps the colour word of the pixel at the scan cursor to a new
// colour word by its distance from the selection circle's centre. Arithmetic is 32-bit signed,
// every division rounds down and a product is formed before the division that follows it.
// The functions are inline because the scan calls them hundreds of millions of times.
#include <cmath>
#include <cstdint>

#include "model/colour_word.h"
#include "model/process_random.h"
#include "model/rounding.h"

namespace lumora {

// What a transform reads: the selection circle (an empty centre counts as 0) and the scan
// cursor, filled by the runner before each call.
struct TransformFields {
    float X1 = 0;
    float Y1 = 0;
    float rl = 0;
    double lngCountX = 0;
    std::int32_t lngCountY = 0;
};

using Transform = ColourWord (*)(ColourWord, const TransformFields&, RandomStream&);

// d: the distance from the centre, square root taken in double precision and rounded down.
inline std::int32_t centreDistance(const TransformFields& f) {
    const double dx = double(f.X1) - f.lngCountX;
    const double dy = double(f.Y1) - double(f.lngCountY);
    // The root is never negative, so truncation rounds it down (and needs no call to floor).
    return static_cast<std::int32_t>(std::sqrt(dx * dx + dy * dy));
}

// The lit-circle rules, one struct per transform: inside (rl >= d) and outside (rl < d).
// Each channel's rule is also given as a factor over 512, for the scan's fast path: for every
// channel value v from 0 to 255, v * factor / 512 rounded down is what the rule gives (a test
// checks every value).
namespace rules {

struct Factors {
    int red, green, blue;
};

struct LitNormal {
    static Channels inside(Channels c) { return c; }
    static Channels outside(Channels c) { return {c.red / 3, c.green / 3, c.blue / 3}; }
    static constexpr Factors insideFactors{512, 512, 512};
    static constexpr Factors outsideFactors{171, 171, 171};
};
struct LitRed {
    static Channels inside(Channels c) { return {c.red, 3 * c.green / 4, 3 * c.blue / 4}; }
    static Channels outside(Channels c) { return {c.red / 2, c.green / 4, c.blue / 4}; }
    static constexpr Factors insideFactors{512, 384, 384};
    static constexpr Factors outsideFactors{256, 128, 128};
};
struct LitBlue {
    static Channels inside(Channels c) { return {3 * c.red / 4, 3 * c.green / 4, c.blue}; }
    static Channels outside(Channels c) { return {c.red / 4, c.green / 4, c.blue / 2}; }
    static constexpr Factors insideFactors{384, 384, 512};
    static constexpr Factors outsideFactors{128, 128, 256};
};
struct LitGreen {
    static Channels inside(Channels c) { return {3 * c.red / 4, c.green, 3 * c.blue / 4}; }
    static Channels outside(Channels c) { return {c.red / 4, c.green / 2, c.blue / 4}; }
    static constexpr Factors insideFactors{384, 512, 384};
    static constexpr Factors outsideFactors{128, 256, 128};
};
struct CutCircle {
    static Channels inside(Channels c) {
        if (c.red == 0 && c.green == 0 && c.blue == 0) return {1, 1, 1};
        return c;
    }
    static Channels outside(Channels) { return {0, 0, 0}; }
    static constexpr Factors insideFactors{512, 512, 512};
    static constexpr Factors outsideFactors{0, 0, 0};
    static constexpr bool liftsBlack = true;  // the one rule the factors do not tell
};

// A pixel with d equal to rl is inside.
inline bool litInside(const TransformFields& f, std::int32_t d) {
    return double(f.rl) >= double(d);
}

template <typename Rule>
inline ColourWord lit(ColourWord w, const TransformFields& f) {
    const Channels c = splitColour(w);
    const std::int32_t d = centreDistance(f);
    return packColour(litInside(f, d) ? Rule::inside(c) : Rule::outside(c));
}

// The draw of a tint: k = floor(11 u), strong when k <= 3.
inline bool strongDraw(double u) {
    return static_cast<std::int32_t>(11.0 * u) <= 3;
}
// The same test on the draw's 53 bits k (u = k / 2^53), in integers: 11.0 * u, rounded to a
// double, stays below 4 exactly when 11k < 2^55 - 2 (from 2^55 - 2 up it rounds to 4).
inline bool strongDrawBits(std::uint64_t k) {
    return 11 * k < (std::uint64_t(1) << 55) - 2;
}

enum class TintZone { Ring, InnerDisc, Unchanged };

inline TintZone tintZone(float rl, std::int32_t d) {
    const double r = rl;
    if (r > d && r < 2.0 * d) return TintZone::Ring;
    if (r >= 2.0 * d) return TintZone::InnerDisc;
    return TintZone::Unchanged;
}

// The tint of one channel. The rule is written three times, for speed: here (the reference, what
// the per-pixel path and tests/effects/reference_scan.h run), in effects/scan.cpp's tintRow
// (integer form for whole-number centres) and in its AVX2 tintedChannel (four pixels a step).
// ScanTest's tintsMatchTheLiteralScanOnLargeCircles and matchesTheLiteralScan hold all three
// equal pixel for pixel, on every kernel build; change them together.
inline std::int32_t tintChannel(std::int32_t v, TintZone zone, bool strong, std::int32_t d,
                                std::int32_t R) {
    if (zone == TintZone::Ring)
        return strong ? 2 * v / 3 + (v * d / R) / 3 : 3 * v / 4 + (v * d / R) / 4;
    return strong ? 5 * v / 6 : 7 * v / 8;
}

enum class TintedPair { GreenBlue, RedGreen };

template <TintedPair pair>
inline ColourWord tint(ColourWord w, const TransformFields& f, RandomStream& random) {
    Channels c = splitColour(w);
    const std::int32_t d = centreDistance(f);
    const bool strong = strongDraw(random.next());  // drawn on every call, whatever the zone
    const TintZone zone = tintZone(f.rl, d);
    if (zone == TintZone::Unchanged) return packColour(c);
    const std::int32_t R = roundHalfEven32(f.rl);
    if constexpr (pair == TintedPair::GreenBlue) {
        c.green = tintChannel(c.green, zone, strong, d, R);
        c.blue = tintChannel(c.blue, zone, strong, d, R);
    } else {
        c.red = tintChannel(c.red, zone, strong, d, R);
        c.green = tintChannel(c.green, zone, strong, d, R);
    }
    return packColour(c);
}

inline bool irisZone(float rl, std::int32_t d) {
    const std::int32_t R = roundHalfEven32(rl);
    return double(rl) > d && R / 3 < d;
}

inline Channels irisRule(Channels c) {
    if (c.red < 100 && c.green < 100 && c.blue < 100) {
        c.blue = (c.blue + 10) * 3;
    } else if (c.red > 2 * c.blue && c.blue < 100) {
        c.blue = (c.blue + 10) * 3;
        c.red = c.red / 2;
    }
    return c;
}

}  // namespace rules

inline ColourWord LitNormal(ColourWord w, const TransformFields& f, RandomStream&) {
    return rules::lit<rules::LitNormal>(w, f);
}
inline ColourWord LitRed(ColourWord w, const TransformFields& f, RandomStream&) {
    return rules::lit<rules::LitRed>(w, f);
}
inline ColourWord LitBlue(ColourWord w, const TransformFields& f, RandomStream&) {
    return rules::lit<rules::LitBlue>(w, f);
}
inline ColourWord LitGreen(ColourWord w, const TransformFields& f, RandomStream&) {
    return rules::lit<rules::LitGreen>(w, f);
}
inline ColourWord CutCircle(ColourWord w, const TransformFields& f, RandomStream&) {
    return rules::lit<rules::CutCircle>(w, f);
}
// Red tint: green and blue change, red stays.
inline ColourWord TintRed(ColourWord w, const TransformFields& f, RandomStream& random) {
    return rules::tint<rules::TintedPair::GreenBlue>(w, f, random);
}
// Blue tint: red and green change, blue stays.
inline ColourWord TintBlue(ColourWord w, const TransformFields& f, RandomStream& random) {
    return rules::tint<rules::TintedPair::RedGreen>(w, f, random);
}
inline ColourWord TintIris(ColourWord w, const TransformFields& f, RandomStream&) {
    const Channels c = splitColour(w);
    const std::int32_t d = centreDistance(f);
    if (!rules::irisZone(f.rl, d)) return packColour(c);
    return packColour(rules::irisRule(c));
}

}  // namespace lumora
