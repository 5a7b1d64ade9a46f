#pragma once
// Small pictures built in code for the tests.
#include <QImage>
#include <QRandomGenerator>

#include "model/colour_word.h"

namespace lumora::testing {

inline QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Every pixel a different, reproducible colour.
inline QImage noise(int width, int height, quint32 seed = 7) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

inline Channels channelsAt(const QImage& image, int x, int y) {
    return channelsOfRgb(image.pixel(x, y));
}

}  // namespace lumora::testing

namespace lumora {
inline char* toString(const Channels& c) {
    return qstrdup(QByteArray("(" + QByteArray::number(c.red) + ", " + QByteArray::number(c.green) +
                              ", " + QByteArray::number(c.blue) + ")")
                       .constData());
}
}  // namespace lumora
