/*
 * Keeps a box's two layers in step. A change of picture or size only marks the drawn image stale
 * and reports the whole inside; the next read rebuilds it. Drawing forces that rebuild first, then
 * paints on the result and reports just the touched area. The stale mark is set before the
 * listener is called, so a listener that reads the box at once gets the new content.
 */
#include "model/picture_box.h"

#include <QPainter>
#include <cmath>

#include "model/circle_raster.h"
#include "model/rounding.h"

namespace lumora {

PictureBox::PictureBox(QSize innerSize, QRgb background, bool autoSize)
    : inner_(innerSize.expandedTo(QSize(0, 0))), background_(background), autoSize_(autoSize) {}

void PictureBox::setPicture(const QImage& picture) {
    if (picture.isNull()) {
        emptyPicture();
        return;
    }
    picture_ = picture.format() == QImage::Format_RGB32
                   ? picture
                   : picture.convertToFormat(QImage::Format_RGB32);
    if (autoSize_) inner_ = picture_.size();
    resetDrawnImage();
}

void PictureBox::emptyPicture() {
    picture_ = QImage();
    resetDrawnImage();
}

void PictureBox::clear() {
    resetDrawnImage();
}

void PictureBox::setDrawnImage(const QImage& image) {
    // A mismatched image is dropped without a change report, which keeps the drawn image at
    // exactly the inner size.
    if (image.size() != inner_ || image.format() != QImage::Format_RGB32) return;
    drawn_ = image;
    drawnStale_ = false;
    changed(drawn_.rect());
}

void PictureBox::setOuterSize(QSize outer) {
    // An outer size of 3 x 3 would leave -1 x -1 inside the borders; it is raised to 0 x 0.
    inner_ = (outer - QSize(2 * kBorder, 2 * kBorder)).expandedTo(QSize(0, 0));
    resetDrawnImage();
}

void PictureBox::resetDrawnImage() {
    drawn_ = QImage();
    drawnStale_ = true;
    changed(QRect(QPoint(0, 0), inner_));
}

const QImage& PictureBox::drawnImage() const {
    if (!drawnStale_) return drawn_;
    drawnStale_ = false;
    // Only an exact fit can share the picture's buffer; otherwise the picture lies at the top left
    // of a background, cut off or with a margin.
    if (!picture_.isNull() && picture_.size() == inner_) {
        drawn_ = picture_;  // shared, no copy
    } else if (!inner_.isEmpty()) {
        drawn_ = QImage(inner_, QImage::Format_RGB32);
        if (drawn_.isNull()) return drawn_;  // out of memory: nothing to show
        drawn_.fill(background_);
        if (!picture_.isNull()) {
            QPainter painter(&drawn_);
            painter.drawImage(0, 0, picture_);
        }
    }
    return drawn_;
}

QImage& PictureBox::writableDrawnImage() {
    drawnImage();
    return drawn_;
}

void PictureBox::drawPicture(const QImage& picture, QPointF at, QRect source) {
    QImage& drawn = writableDrawnImage();
    if (picture.isNull() || drawn.isNull()) return;
    const QRect from = source.intersected(picture.rect());
    if (from.isEmpty()) return;
    // The negated comparison also refuses NaN, for which every comparison is false.
    if (!(std::abs(at.x()) < 1e9 && std::abs(at.y()) < 1e9)) return;
    const QPoint to(roundHalfEven32(at.x()), roundHalfEven32(at.y()));
    const QRect target = QRect(to, from.size()).intersected(drawn.rect());
    if (target.isEmpty()) return;
    QPainter painter(&drawn);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(to, picture, from);
    painter.end();
    changed(target);
}

void PictureBox::drawCircleOutline(QPointF centre, float radius, DrawMode mode) {
    QImage& drawn = writableDrawnImage();
    if (drawn.isNull()) return;
    const double r = std::floor(double(radius));
    if (!(r >= 0 && r <= 1e7) || !(std::abs(centre.x()) < 1e9 && std::abs(centre.y()) < 1e9))
        return;
    const QPoint c(roundHalfEven32(centre.x()), roundHalfEven32(centre.y()));
    QRect area;
    for (const QPoint p : circleOutline(c, int(r))) {
        if (!drawn.rect().contains(p)) continue;
        auto* row =
            reinterpret_cast<QRgb*>(drawn.scanLine(p.y()));  // detaches a shared picture once
        // Complementing twice restores a pixel: F0F0F0 becomes 0F0F0F and then F0F0F0 again, so
        // repeating a circle erases it.
        if (mode == DrawMode::NotXorPen)
            row[p.x()] ^= 0x00FFFFFFu;  // a black pen under NOT-XOR: the pixel's complement
        else
            row[p.x()] = 0xFF000000u;
        area = area.united(QRect(p, QSize(1, 1)));
    }
    if (!area.isNull()) changed(area);
}

void PictureBox::changed(QRect area) const {
    if (listener_) listener_(area);
}

}  // namespace lumora
