/*
 * Blends a picture's pixels into white in place, row by row, taking their colours as not
 * premultiplied by alpha.
 */
#include "codecs/lay_on_white.h"

namespace lumora {

void layOnWhite(Picture& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* p = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = alphaOf(p[x]);
            if (a == 255) continue;
            // Adding 127 rounds to nearest: black at alpha 128 gives (0 + 32385 + 127) / 255 =
            // 127.
            const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            p[x] = rgbOf(over(redOf(p[x])), over(greenOf(p[x])), over(blueOf(p[x])));
        }
    }
}

}  // namespace lumora
