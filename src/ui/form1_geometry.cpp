// Form1's geometry: twips, logical and device pixels, and the window's outer size and place in
// twips, which count the frame that the window manager adds and reports only once the window
// is shown.
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include "model/design_sizes.h"
#include "ui/form1.h"
#include "ui/form_surface.h"
#include "ui/window_backdrop.h"

namespace lumora {

int Form1::pixels(double twips) const {
    return int(roundHalfEven32(units_.toPixels(twips)));
}

int Form1::logical(double twips) const {
    // Rounded once, from twips: a length of whole logical pixels (the frame, the menu bar) then
    // takes exactly its pixels off any size, so an edge the layout puts at the client area's
    // edge lands there. Rounded to device pixels first, odd lengths at ratios like 1.5 came out
    // a pixel off.
    return units_.toLogical(units_.toPixels(twips));
}

QRect Form1::twipsToLogical(const QRectF& r) const {
    // By its edges, so that a rectangle ends where the next begins (rounding the width apart
    // could add a pixel).
    const int left = logical(r.left()), top = logical(r.top());
    return QRect(left, top, logical(r.left() + r.width()) - left,
                 logical(r.top() + r.height()) - top);
}

QRect Form1::twipsToPixels(const QRectF& r) const {
    return QRect(pixels(r.x()), pixels(r.y()), pixels(r.width()), pixels(r.height()));
}

QRect Form1::inFormPixels(const QRect& r) const {
    return unitTwips_ ? twipsToPixels(r) : r;
}

QSize Form1::deviceToLogical(QSize device) const {
    return toLogical(device, units_);
}

FrameAllowance Form1::frameAllowance() const {
    const int frameWidth = frameGeometry().width() - geometry().width();
    const int frameHeight = frameGeometry().height() - geometry().height();
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    return {float(units_.logicalToTwips(frameWidth)),
            float(units_.logicalToTwips(frameHeight + menu))};
}

QSizeF Form1::outerSizeTwips() const {
    return QSizeF(units_.logicalToTwips(frameGeometry().width()),
                  units_.logicalToTwips(frameGeometry().height()));
}

QPointF Form1::positionTwips() const {
    return QPointF(units_.logicalToTwips(x()), units_.logicalToTwips(y()));
}

void Form1::setOuterWidthTwips(float width) {
    const int frame = frameGeometry().width() - geometry().width();
    resize(std::max(1, logical(width) - frame), height());
    requestedOuter_ = QSizeF(width, outerSizeTwips().height());
}

void Form1::setOuterHeightTwips(float outer) {
    const int frame = frameGeometry().height() - geometry().height();
    resize(width(), std::max(1, logical(outer) - frame));
    requestedOuter_ = QSizeF(outerSizeTwips().width(), outer);
}

void Form1::setPositionTwips(int left, int top) {
    requestedPosition_ = QPoint(logical(left), logical(top));
    placeFromDesignSize_ = false;
    move(requestedPosition_);
}

void Form1::applyFrameWhenKnown() {
    const QMargins frame(geometry().left() - frameGeometry().left(),
                         geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    if (frame == knownFrame_ || requestedOuter_.isEmpty()) return;
    knownFrame_ = frame;
    resize(std::max(1, logical(requestedOuter_.width()) - frame.left() - frame.right()),
           std::max(1, logical(requestedOuter_.height()) - frame.top() - frame.bottom()));
    if (placeFromDesignSize_) {
        // The splash keeps the place that centres the design-size window, whose outer size
        // includes the frame that is known only now.
        placeFromDesignSize_ = false;
        centreDesignSizeWindow(frame);
    }
    move(requestedPosition_);
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    applyFrameWhenKnown();
    // The program's only window takes the keyboard when it appears; on an X server without a
    // window manager nobody else would give it, and the menu bar's keys need an active window.
    if (!event->spontaneous()) activateWindow();
}

void Form1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    applyFrameWhenKnown();
}

void Form1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window manager may keep the window larger than asked: the part beyond is the window's
    // background, not what the screen showed there before.
    paintBeyondKnownSize(*this, surface_->background());
}

void Form1::centreDesignSizeWindow(QMargins frame) {
    const QSizeF screen = platform_->screenTwips(*this);
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    const QSizeF outer(
        kDesignClientTwips.width() + units_.logicalToTwips(frame.left() + frame.right()),
        kDesignClientTwips.height() + units_.logicalToTwips(menu + frame.top() + frame.bottom()));
    setPositionTwips(centredPosition(float(screen.width()), float(outer.width())),
                     centredPosition(float(screen.height()), float(outer.height())));
}

void Form1::centreWindow() {
    const QSizeF screen = platform_->screenTwips(*this);
    const QSizeF outer = outerSizeTwips();
    setPositionTwips(centredPosition(float(screen.width()), float(outer.width())),
                     centredPosition(float(screen.height()), float(outer.height())));
}

}  // namespace lumora
