#pragma once
// Small pictures built in code for the tests.
#include <QByteArray>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>

#include "model/colour_word.h"
#include "support/qimage_bridge.h"
#include "system/picture.h"

namespace lumora::testing {

inline Picture filled(int width, int height, Rgb colour) {
    Picture image(width, height);
    image.fill(colour);
    return image;
}

// Every pixel a different, reproducible colour.
inline Picture noise(int width, int height, quint32 seed = 7) {
    Picture image(width, height);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

// A JPEG marker segment (APPn and the like) inserted right after the SOI.
inline QByteArray withSegment(const QByteArray& jpeg, uchar marker, const QByteArray& payload) {
    QByteArray segment;
    segment.append(char(0xFF)).append(char(marker));
    char length[2];
    qToBigEndian(quint16(payload.size() + 2), length);
    segment.append(length, 2);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// An EXIF block saying "rotate 90 degrees clockwise to stand upright".
inline QByteArray withOrientation6(const QByteArray& jpeg) {
    const QByteArray tiff = QByteArray::fromHex(
        "49492a0008000000"
        "0100"
        "120103000100000006000000"
        "00000000");
    return withSegment(jpeg, 0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

// An ICC profile in one APP2 segment.
inline QByteArray withIccProfile(const QByteArray& jpeg, const QByteArray& profile) {
    return withSegment(jpeg, 0xE2, QByteArray("ICC_PROFILE\0\1\1", 14) + profile);
}

// The largest difference of any channel between two pictures; 256, more than any channel can
// differ by, when their sizes differ.
// For engine pictures and the toolkit's images alike.
template <typename A, typename B>
int largestDifference(const A& a, const B& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Rgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(redOf(p) - redOf(q)), std::abs(greenOf(p) - greenOf(q)),
                             std::abs(blueOf(p) - blueOf(q))});
        }
    return most;
}

template <typename Image>
Channels channelsAt(const Image& image, int x, int y) {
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
