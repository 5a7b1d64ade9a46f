/*
 * Keeps a box's persistent picture, made opaque, and the drawn image derived from it. Setting,
 * emptying, clearing or resizing only marks the drawn image stale and tells the listener; the next
 * read rebuilds it, which is why a const read may write those members. The drawing methods force
 * that rebuild first, clip to the drawn image, change its pixels in place and then report just the
 * rectangle they touched.
 */
#include "model/picture_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/circle_raster.h"
#include "model/rounding.h"

namespace lumora {
namespace {

// a x b / 255, rounded as the toolkit's blending rounds it.
int times255(int a, int b) {
    // Division by 255 to nearest without dividing: 100 x 128 gives t = 12928, plus 50 is 12978,
    // and the shift leaves 50 (12800 / 255 is 50.2).
    const int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// A straight-alpha pixel laid over an opaque one.
Rgb over(Rgb top, Rgb under) {
    const int a = alphaOf(top);
    if (a == 255) return top | 0xFF000000u;
    if (a == 0) return under;
    // The two products are rounded separately, yet their sum cannot pass 255: they are at most a
    // and 255 - a.
    const auto channel = [&](int t, int u) { return times255(t, a) + times255(u, 255 - a); };
    return rgbOf(channel(redOf(top), redOf(under)), channel(greenOf(top), greenOf(under)),
                 channel(blueOf(top), blueOf(under)));
}

// The picture as the boxes hold it: opaque, an Argb32 picture's colours as they are.
Picture opaqueOf(const Picture& picture) {
    if (picture.format() == PixelFormat::Rgb32) return picture;
    if (picture.format() != PixelFormat::Argb32) return {};
    Picture opaque = picture.copy();
    // Only the format label changes here, so the old alpha bytes remain until the loop sets each
    // to 255.
    if (!opaque.reinterpretAsFormat(PixelFormat::Rgb32)) return {};
    for (int y = 0; y < opaque.height(); ++y) {
        auto* row = reinterpret_cast<Rgb*>(opaque.scanLine(y));
        for (int x = 0; x < opaque.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    return opaque;
}

}  // namespace

PictureBox::PictureBox(QSize innerSize, Rgb background, bool autoSize)
    : inner_(innerSize.expandedTo(QSize(0, 0))), background_(background), autoSize_(autoSize) {}

void PictureBox::setPicture(const Picture& picture) {
    if (picture.isNull()) {
        emptyPicture();
        return;
    }
    picture_ = opaqueOf(picture);
    if (picture_.isNull()) {  // no memory for an opaque copy, or no colours
        emptyPicture();
        return;
    }
    // The size must be settled before the reset, which reports the whole inner area.
    if (autoSize_) inner_ = picture_.size();
    resetDrawnImage();
}

void PictureBox::emptyPicture() {
    picture_ = Picture();
    resetDrawnImage();
}

void PictureBox::clear() {
    resetDrawnImage();
}

void PictureBox::setDrawnImage(const Picture& image) {
    if (image.size() != inner_ || image.format() != PixelFormat::Rgb32) return;
    drawn_ = image;
    // Left stale, the next read would replace this image with one rebuilt from the picture.
    drawnStale_ = false;
    changed(drawn_.rect());
}

void PictureBox::setOuterSize(QSize outer) {
    inner_ = (outer - QSize(2 * kBorder, 2 * kBorder)).expandedTo(QSize(0, 0));
    resetDrawnImage();
}

void PictureBox::resetDrawnImage() {
    // Both fields are set before the listener is called, so a listener that reads the drawn image
    // at once gets the new state.
    drawn_ = Picture();
    drawnStale_ = true;
    changed(QRect(QPoint(0, 0), inner_));
}

const Picture& PictureBox::drawnImage() const {
    if (!drawnStale_) return drawn_;
    // Cleared before the rebuild, so after a failed allocation reads give the null image until the
    // next reset.
    drawnStale_ = false;
    if (!picture_.isNull() && picture_.size() == inner_) {
        drawn_ = picture_;  // shared, no copy
    } else if (!inner_.isEmpty()) {
        drawn_ = Picture(inner_, PixelFormat::Rgb32);
        if (drawn_.isNull()) return drawn_;  // out of memory: nothing to show
        drawn_.fill(background_);
        const QRect shared = drawn_.rect().intersected(picture_.rect());
        for (int y = 0; y < shared.height(); ++y)  // the picture's top-left part that fits
            std::memcpy(drawn_.scanLine(y), picture_.constScanLine(y), size_t(shared.width()) * 4);
    }
    return drawn_;
}

Picture& PictureBox::writableDrawnImage() {
    drawnImage();
    return drawn_;
}

void PictureBox::drawPicture(const Picture& picture, QPointF at, QRect source) {
    Picture& drawn = writableDrawnImage();
    if (picture.isNull() || picture.format() == PixelFormat::Alpha8 || drawn.isNull()) return;
    const QRect from = source.intersected(picture.rect());
    if (from.isEmpty()) return;
    // Written as a negated "less than" so that NaN is refused too.
    if (!(std::abs(at.x()) < 1e9 && std::abs(at.y()) < 1e9)) return;
    const QPoint to(roundHalfEven32(at.x()), roundHalfEven32(at.y()));
    const QRect target = QRect(to, from.size()).intersected(drawn.rect());
    if (target.isEmpty()) return;
    const bool opaque = picture.format() == PixelFormat::Rgb32;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        // Shifted so that canvas column x indexes the source directly: with from.left() 10 and
        // to.x() -3, column 0 reads source column 13.
        const auto* in =
            reinterpret_cast<const Rgb*>(picture.constScanLine(from.top() + (y - to.y()))) +
            (from.left() - to.x());
        auto* out = reinterpret_cast<Rgb*>(drawn.scanLine(y));
        for (int x = target.left(); x <= target.right(); ++x)
            out[x] = opaque ? in[x] | 0xFF000000u : over(in[x], out[x]);
    }
    changed(target);
}

void PictureBox::drawCircleOutline(QPointF centre, float radius, DrawMode mode) {
    Picture& drawn = writableDrawnImage();
    if (drawn.isNull()) return;
    const double r = std::floor(double(radius));
    if (!(r >= 0 && r <= 1e7) || !(std::abs(centre.x()) < 1e9 && std::abs(centre.y()) < 1e9))
        return;
    const QPoint c(roundHalfEven32(centre.x()), roundHalfEven32(centre.y()));
    QRect area;
    // Each point comes once; a repeated one would be complemented back.
    for (const QPoint p : circleOutline(c, int(r))) {
        if (!drawn.rect().contains(p)) continue;
        auto* row =
            reinterpret_cast<Rgb*>(drawn.scanLine(p.y()));  // detaches a shared picture once
        // The mask spares the alpha byte: 0xFF102030 becomes 0xFFEFDFCF.
        if (mode == DrawMode::NotXorPen)
            row[p.x()] ^= 0x00FFFFFFu;  // a black pen under NOT-XOR: the pixel's complement
        else
            row[p.x()] = 0xFF000000u;
        area = area.united(QRect(p, QSize(1, 1)));
    }
    // An outline wholly outside leaves the area null, and nothing is reported.
    if (!area.isNull()) changed(area);
}

void PictureBox::changed(QRect area) const {
    if (listener_) listener_(area);
}

}  // namespace lumora
