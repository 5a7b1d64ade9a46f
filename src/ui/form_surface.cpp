/*
 * Paints the window's client area from stored state. Setters record a colour, frame or image and
 * ask for a repaint; paintEvent then draws background, images and frame, in that order. Stretched
 * images are scaled once and cached until their size changes or imagesChanged is called.
 */
#include "ui/form_surface.h"

#include <QPaintEvent>
#include <QPainter>

#include "ui/window_backdrop.h"

namespace lumora {

FormSurface::FormSurface(QWidget* parent) : QWidget(parent) {
    setObjectName("Form1Surface");
    // Qt skips clearing the widget, so paintEvent must fill the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FormSurface::setBackground(QColor colour) {
    background_ = colour;
    update();
    paintBeyondKnownSize(*window(), colour);
}

void FormSurface::drawThumbnailFrame(QRect frame, int penWidth) {
    frame_ = frame;
    framePen_ = std::max(1, penWidth);
    update();
}

void FormSurface::clearDrawing() {
    frame_.reset();
    update();
}

// Needed after a picture is replaced: paintImage compares only sizes, so a new picture in the same
// rectangle would otherwise show the old scaled copy.
void FormSurface::imagesChanged() {
    image1Scaled_ = QImage();
    image2Scaled_ = QImage();
    update();
}

void FormSurface::paintImage(QPainter& painter, const ImageControl& control, QImage& cache) {
    if (!control.visible || control.picture.isNull() || control.geometry.isEmpty()) return;
    if (!control.stretch) {
        painter.save();
        painter.setClipRect(control.geometry);
        painter.drawImage(control.geometry.topLeft(), control.picture);
        painter.restore();
        return;
    }
    if (cache.size() != control.geometry.size())
        cache = control.picture.scaled(control.geometry.size(), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
    painter.drawImage(control.geometry.topLeft(), cache);
}

void FormSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), background_);
    const double ratio = devicePixelRatioF();
    // At ratio 2, 100 device pixels span 50 logical units. The background fill comes earlier
    // because event->rect() is logical.
    painter.scale(1.0 / ratio, 1.0 / ratio);
    paintImage(painter, image2_, image2Scaled_);
    paintImage(painter, image1_, image1Scaled_);
    if (frame_) {
        // The outline as four strips of the pen's width, inside the rectangle.
        const QRect r = *frame_;
        const int w = framePen_;
        const QColor navy(0, 0, 128);
        painter.fillRect(QRect(r.left(), r.top(), r.width(), w), navy);
        // bottom() is the last row inside: top 10, height 20 and w 3 give rows 27 to 29.
        painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), navy);
        painter.fillRect(QRect(r.left(), r.top(), w, r.height()), navy);
        painter.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), navy);
    }
}

}  // namespace lumora
