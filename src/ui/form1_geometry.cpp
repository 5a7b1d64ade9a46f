// Form1's geometry: twips, logical and device pixels, and the window's outer size and place in
// twips, which count the frame that the window manager adds and reports only once the window
// is shown.
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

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

QMargins Form1::windowFrame() const {
    const QMargins seen(geometry().left() - frameGeometry().left(),
                        geometry().top() - frameGeometry().top(),
                        frameGeometry().right() - geometry().right(),
                        frameGeometry().bottom() - geometry().bottom());
    if (!seen.isNull() || platform_->placesWindows()) return seen;
    // A Wayland compositor's own title bar and border are not reported to the window: the
    // classic frame (4-pixel borders, a 19-pixel caption) stands in for them, so that the
    // window with its frame still fits the screen.
    return QMargins(logical(kClassicBorder), logical(kClassicBorder + kClassicCaption),
                    logical(kClassicBorder), logical(kClassicBorder));
}

QSize Form1::frameExtent() const {
    // The outer size less the client size (at a fractional ratio not quite the margins' sum).
    const QSize seen = frameGeometry().size() - geometry().size();
    if (!seen.isNull() || platform_->placesWindows()) return seen;
    const QMargins frame = windowFrame();
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

FrameAllowance Form1::frameAllowance() const {
    const QSize frame = frameExtent();
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    return {float(units_.logicalToTwips(frame.width())),
            float(units_.logicalToTwips(frame.height() + menu))};
}

QSizeF Form1::outerSizeTwips() const {
    const QSize outer = size() + frameExtent();
    return QSizeF(units_.logicalToTwips(outer.width()), units_.logicalToTwips(outer.height()));
}

QPointF Form1::positionTwips() const {
    return QPointF(units_.logicalToTwips(x()), units_.logicalToTwips(y()));
}

// A resize clears the widget's state, not the platform window's, which Qt asks for again when
// it maps the window: both are read and both cleared.
bool Form1::isMaximised() const {
    const QWindow* window = windowHandle();
    return (windowState() | (window ? window->windowStates() : Qt::WindowNoState)) &
           Qt::WindowMaximized;
}

void Form1::clearMaximised() {
    if (QWindow* window = windowHandle())
        window->setWindowStates(window->windowStates() & ~Qt::WindowMaximized);
    setWindowState(windowState() & ~Qt::WindowMaximized);
}

void Form1::unmapIfMaximised() {
    // A maximised window must keep the compositor's size until the compositor says otherwise
    // (weston ends the connection over a buffer of another size): a mode that sets its own size
    // unmaps the window first, and placeByCompositor maps it again at that size.
    if (platform_->placesWindows() || !isVisible() || !isMaximised()) return;
    hide();
    clearMaximised();
    unmappedForMode_ = true;
}

void Form1::setOuterWidthTwips(float width) {
    unmapIfMaximised();
    holdRefused_ = false;
    resize(std::max(1, logical(width) - frameExtent().width()), height());
    askedSizes_ << size();
    requestedOuter_ = QSizeF(width, outerSizeTwips().height());
}

void Form1::setOuterHeightTwips(float outer) {
    unmapIfMaximised();
    holdRefused_ = false;
    resize(width(), std::max(1, logical(outer) - frameExtent().height()));
    askedSizes_ << size();
    requestedOuter_ = QSizeF(outerSizeTwips().width(), outer);
}

void Form1::setPositionTwips(int left, int top) {
    requestedPosition_ = QPoint(logical(left), logical(top));
    placeFromDesignSize_ = false;
    move(requestedPosition_);
}

QSize Form1::requestedClientSize() const {
    if (requestedOuter_.isEmpty()) return {};
    return (QSize(logical(requestedOuter_.width()), logical(requestedOuter_.height())) -
            frameExtent())
        .expandedTo(QSize(1, 1));
}

void Form1::holdModeSize() {
    if (platform_->placesWindows() || !isVisible()) return;
    const QSize wanted = requestedClientSize();
    // A maximised window has the compositor's size (mutter maximises a window that nearly
    // fills the screen of itself): its bars go to that area's edges, nothing is asked again.
    const bool maximised = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    switch (judgeGivenSize(size(), wanted, askedSizes_, !holdRefused_ && !maximised)) {
        case GivenSize::Kept:
            return;
        case GivenSize::Taken:
            placeBarsInClientArea();
            return;
        case GivenSize::AskAgain:
            break;
    }
    // Asked for again once the event is over.
    QTimer::singleShot(0, this, [this, wanted] {
        if (holdRefused_ || size() == wanted || requestedClientSize() != wanted) return;
        resize(wanted);
        holdRefused_ = size() != wanted;
    });
}

void Form1::placeByCompositor(bool maximise) {
    // Where the program cannot place its window, a mode's window is mapped anew once its size
    // is set, and the compositor places it as a new window: centred, on the screen.
    if (platform_->placesWindows() || (!isVisible() && !unmappedForMode_) || remapPending_) return;
    remapPending_ = true;
    QTimer::singleShot(0, this, [this, maximise] {
        remapPending_ = false;
        if (!isVisible() && !unmappedForMode_) return;
        unmappedForMode_ = false;
        QWidget* focus = focusWidget();
        hide();
        // An edit window as tall as the screen allows (its picture needs the vertical bar) is
        // asked for maximised: the compositor then fits it into the area its panels leave
        // (weston placed it below its panel, the bottom bar off the screen). Any other mode's
        // window is mapped unmaximised at its own size, also after the compositor maximised the
        // last one of itself (mutter does so for a window nearly the screen's size).
        if (maximise) {
            setWindowState(windowState() | Qt::WindowMaximized);
        } else if (isMaximised()) {
            clearMaximised();
            if (const QSize wanted = requestedClientSize(); !wanted.isEmpty()) resize(wanted);
        }
        askedSizes_ = {size()};
        show();
        if (focus) focus->setFocus();
    });
}

void Form1::applyFrameWhenKnown() {
    const QMargins frame = windowFrame();
    if (frame == knownFrame_ || requestedOuter_.isEmpty()) return;
    knownFrame_ = frame;
    // A size the compositor chose itself (a tile) stays; the place is the compositor's.
    if (!platform_->placesWindows() && !askedSizes_.contains(size())) return;
    resize(std::max(1, logical(requestedOuter_.width()) - frame.left() - frame.right()),
           std::max(1, logical(requestedOuter_.height()) - frame.top() - frame.bottom()));
    askedSizes_ << size();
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
    holdModeSize();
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
