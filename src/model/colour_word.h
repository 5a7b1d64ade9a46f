#pragma once
// Colour words: the 32-bit pixel value shared by the runner and the transforms, laid out as
// 0x00BBGGRR (red in the lowest byte). A read outside a bitmap gives 0xFFFFFFFF, which splits
// as white because the top byte is ignored.
#include <algorithm>
#include <cstdint>

#include "system/picture.h"

namespace lumora {

using ColourWord = std::uint32_t;

inline constexpr ColourWord kInvalidColour = 0xFFFFFFFFu;

struct Channels {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    friend bool operator==(const Channels&, const Channels&) = default;
};

// The masked values are exact multiples of the divisors, so this is a plain byte split.
constexpr Channels splitColour(ColourWord w) {
    return {static_cast<std::int32_t>(w & 0xFFu), static_cast<std::int32_t>((w & 0xFF00u) / 256u),
            static_cast<std::int32_t>((w & 0xFF0000u) / 65536u)};
}

// Channels above 255 count as 255; no transform produces a negative channel.
constexpr ColourWord packColour(std::int32_t red, std::int32_t green, std::int32_t blue) {
    auto limit = [](std::int32_t c) { return static_cast<ColourWord>(std::clamp(c, 0, 255)); };
    return limit(red) + 256u * limit(green) + 65536u * limit(blue);
}

constexpr ColourWord packColour(Channels c) {
    return packColour(c.red, c.green, c.blue);
}

// Pictures are held as PixelFormat::Rgb32 (0xFFRRGGBB); these convert at the buffer's edge.
constexpr Channels channelsOfRgb(Rgb p) {
    return {static_cast<std::int32_t>((p >> 16) & 0xFFu),
            static_cast<std::int32_t>((p >> 8) & 0xFFu), static_cast<std::int32_t>(p & 0xFFu)};
}

constexpr Rgb rgbOfChannels(Channels c) {
    auto limit = [](std::int32_t v) { return static_cast<Rgb>(std::clamp(v, 0, 255)); };
    return 0xFF000000u | (limit(c.red) << 16) | (limit(c.green) << 8) | limit(c.blue);
}

constexpr ColourWord colourWordOfRgb(Rgb p) {
    return packColour(channelsOfRgb(p));
}
constexpr Rgb rgbOfColourWord(ColourWord w) {
    return rgbOfChannels(splitColour(w));
}

}  // namespace lumora
