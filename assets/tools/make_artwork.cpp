// Makes the program's artwork: the splash picture, the stamp picture, the window icon, the
// desktop's icons in their sizes and the progress clip.
// Run from the build: lumora-make-artwork <assets-dir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

#include "artwork_writers.h"

using namespace lumora::artwork;

namespace {

// True only if the file opens and takes every byte, so a short write counts as a failure. Truncate
// empties an older file first; the folder must already exist, since QFile creates none.
bool save(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// With no table Qt picks the palette and diffuses the rounding error between pixels; with one,
// each pixel must settle on the given colours.
QImage toIndexed(const QImage& image, QList<QRgb> table = {}) {
    QImage indexed =
        table.isEmpty()
            ? image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither)
            : image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
    // Qt may return fewer than 256 colours. Black entries fill the rest at the end, so existing
    // indices keep their meaning.
    QList<QRgb> colours = indexed.colorTable();
    colours.resize(256, qRgb(0, 0, 0));
    indexed.setColorTable(colours);
    return indexed;
}

// A blue disc on a navy ground with the name in cyan letters across it.
QImage splash() {
    QImage image(447, 209, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 96));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The light sits up and left of the disc's centre (223.5, 104.5). The disc's farthest point is
    // about 126 from it, inside the radius of 150, so the rim never quite reaches the darkest
    // blue.
    QRadialGradient disc(QPointF(200, 80), 150);
    disc.setColorAt(0, QColor(90, 140, 255));
    disc.setColorAt(1, QColor(0, 40, 200));
    p.setBrush(disc);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(223.5, 104.5), 92, 92);
    QFont font(QStringLiteral("DejaVu Sans"), 54, QFont::Bold);
    // A size in pixels replaces the 54 points above, so the lettering does not depend on the
    // screen's resolution.
    font.setPixelSize(64);
    p.setFont(font);
    p.setPen(QColor(0, 255, 255));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Lumora"));
    p.end();
    return image;
}

// A small grey ball with a white highlight; everything around it is palette index 89.
QImage stamp() {
    QImage image(20, 20, QImage::Format_Indexed8);
    QList<QRgb> table(256, qRgb(0, 0, 0));
    // Greys run from 40 at index 0 to 216 at index 88, so a higher index is lighter.
    for (int i = 0; i < 89; ++i)
        table[i] = qRgb(40 + i * 2, 40 + i * 2, 40 + i * 2);  // greys
    table[89] = qRgb(255, 0, 255);                            // transparent
    for (int i = 90; i < 256; ++i)
        table[i] = qRgb(255, 255, 255);
    image.setColorTable(table);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Pixels 0 to 19 have their middle at 9.5, which keeps the ball symmetric.
            const double dx = x - 9.5, dy = y - 9.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            int index = 89;
            if (r <= 9.0) {
                const double hx = x - 6.0, hy = y - 6.0;
                const double highlight = std::sqrt(hx * hx + hy * hy);
                // Darkens towards the rim and towards the lower right. At (9, 9) shade is about
                // 0.967, giving index 85 and grey 210; at (15, 15) it is about 0.329, giving index
                // 28 and grey 96.
                const double shade = 1.0 - 0.6 * (r / 9.0) - 0.25 * ((dx + dy) / 18.0);
                // Index 200 is one of the white entries. The clamp keeps shading off 89, which
                // would punch a transparent hole in the ball.
                index = highlight < 2.2 ? 200 : std::clamp(int(shade * 88), 0, 88);
            }
            image.setPixel(x, y, uint(index));
        }
    return image;
}

QList<QRgb> sixteenColours() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// 32 x 32, 16 colours: the splash in small, a blue disc with a cyan ring on navy.
QImage icon() {
    // Painted in RGB32 because QPainter cannot draw on an Indexed8 image.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 128));
    QPainter p(&image);
    p.setBrush(QColor(0, 0, 255));
    p.setPen(QPen(QColor(0, 255, 255), 2));
    p.drawEllipse(QRectF(5, 5, 22, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(10, 10, 5, 5));
    p.end();
    QImage indexed =
        image.convertToFormat(QImage::Format_Indexed8, sixteenColours(), Qt::ThresholdDither);
    return indexed;
}

// The same icon for launchers and software centres, drawn smooth at any size in full colour:
// 16 to 256 pixels for the desktop's hicolor theme (the 32-pixel one is the window's icon).
QImage themeIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 128));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    p.setBrush(QColor(0, 0, 255));
    p.setPen(QPen(QColor(0, 255, 255), 2));
    p.drawEllipse(QRectF(5, 5, 22, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(10, 10, 5, 5));
    p.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

// A magnifier sweeping over a row of dots, 64 x 32, 16 frames, looping.
QList<QImage> searchClip() {
    QList<QImage> frames;
    for (int i = 0; i < 16; ++i) {
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(QColor(185, 185, 185));
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 128));
        for (int d = 0; d < 8; ++d)
            p.drawRect(4 + d * 8, 22, 3, 3);
        // Sixteen steps of 22.5 degrees; a seventeenth would repeat frame 0, so the loop closes
        // without a jump.
        const double angle = i * 2 * M_PI / 16;
        const QPointF centre(32 + 18 * std::cos(angle), 14 + 5 * std::sin(angle));
        p.setBrush(QColor(255, 255, 255));
        p.setPen(QPen(QColor(0, 0, 0), 2));
        p.drawEllipse(centre, 7, 7);
        p.drawLine(centre + QPointF(5, 5), centre + QPointF(10, 10));
        p.end();
        // Every frame gets the same table in the same order, which aviClip needs because it stores
        // only the first frame's. The background 185 lands on the nearest entry, 192.
        frames << image.convertToFormat(QImage::Format_Indexed8, sixteenColours(),
                                        Qt::ThresholdDither);
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-make-artwork ASSETS-DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = save(dir + "splash.gif", gif(toIndexed(splash()), false));
    ok = save(dir + "stamp.gif", gif(stamp(), true, 89)) && ok;
    ok = icon().save(dir + "lumora.png", "PNG") && ok;
    ok = save(dir + "Search.AVI", aviClip(searchClip(), 80000)) && ok;
    for (const int size : {16, 24, 48, 64, 128, 256})
        ok = themeIcon(size).save(dir + QString("icons/lumora-%1.png").arg(size), "PNG") && ok;
    return ok ? 0 : 1;
}
