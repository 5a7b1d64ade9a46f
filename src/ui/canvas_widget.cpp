#include "ui/canvas_widget.h"
#include "ui/picture_image.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace lumora {

namespace {
// Canvas pixels, whole numbers, from the inner area's corner. The picture is shown one picture
// pixel to one device pixel, so positions count in device pixels at every pixel ratio.
// A logical position is a device position over the ratio: the small allowance keeps 141.99999
// from becoming pixel 141.
float canvasX(const QMouseEvent* e, double ratio) {
    return float(std::floor(e->position().x() * ratio + 1e-3)) - PictureBox::kBorder;
}
float canvasY(const QMouseEvent* e, double ratio) {
    return float(std::floor(e->position().y() * ratio + 1e-3)) - PictureBox::kBorder;
}
}  // namespace

CanvasWidget::CanvasWidget(PictureBox& box, QWidget* parent) : QWidget(parent), box_(box) {
    setObjectName("Picture2");
    setFocusPolicy(Qt::ClickFocus);
    // Not declared opaque, though it paints every pixel: Qt moves an opaque widget by copying
    // its pixels and then takes it for not overlapped, so its next repaint (the first press of
    // a selection) would be painted alone, over the bars and the corner button that lie on it.
    resize(logicalSize());
    box_.setChangeListener([this](QRect area) { boxChanged(area); });
}

QSize CanvasWidget::logicalSize() const {
    const double ratio = devicePixelRatioF();
    const QSize outer = box_.outerSize();
    return QSize(int(std::ceil(outer.width() / ratio)), int(std::ceil(outer.height() / ratio)));
}

QRect CanvasWidget::toLogical(QRect device) const {
    const double ratio = devicePixelRatioF();
    const int left = int(std::floor(device.left() / ratio));
    const int top = int(std::floor(device.top() / ratio));
    const int right = int(std::ceil((device.right() + 1) / ratio));
    const int bottom = int(std::ceil((device.bottom() + 1) / ratio));
    return QRect(left, top, right - left, bottom - top);
}

void CanvasWidget::boxChanged(QRect area) {
    if (frozen_) return;  // an effect shows its result only when it refreshes the canvas
    if (size() != logicalSize()) {
        resize(logicalSize());
        update();
        return;
    }
    update(toLogical(area.translated(PictureBox::kBorder, PictureBox::kBorder)));
}

void CanvasWidget::setFrozen(bool frozen) {
    frozen_ = frozen;
    if (frozen) {
        shown_ = imageOf(box_.drawnImage());
        shownOuter_ = box_.outerSize();
        return;
    }
    shown_ = QImage();
    if (size() != logicalSize()) resize(logicalSize());
    update();
}

void CanvasWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    // Everything below counts in device pixels.
    painter.scale(1.0 / ratio, 1.0 / ratio);
    const QImage drawn = frozen_ ? shown_ : imageOf(box_.drawnImage());
    const QSize outer = frozen_ ? shownOuter_ : box_.outerSize();
    const QRect all(QPoint(0, 0), outer);
    const QRect inner = all.adjusted(PictureBox::kBorder, PictureBox::kBorder, -PictureBox::kBorder,
                                     -PictureBox::kBorder);
    const QRectF exposedF(event->rect().x() * ratio, event->rect().y() * ratio,
                          event->rect().width() * ratio, event->rect().height() * ratio);
    const QRect exposed = exposedF.toAlignedRect();
    const QRect source =
        exposed.intersected(inner).translated(-PictureBox::kBorder, -PictureBox::kBorder);
    if (!drawn.isNull() && !source.isEmpty())
        painter.drawImage(source.topLeft() + inner.topLeft(), drawn, source);
    else if (!source.isEmpty())
        painter.fillRect(source.translated(inner.topLeft()), QColor::fromRgb(box_.background()));
    // The single sunken border, one device pixel a line.
    const auto line = [&](QColor colour, QPoint from, QPoint to) {
        painter.fillRect(QRect(from, to).normalized(), colour);
    };
    const QPoint tl = all.topLeft(), tr = all.topRight(), bl = all.bottomLeft(),
                 br = all.bottomRight();
    line(QColor(160, 160, 160), tl, tr);
    line(QColor(160, 160, 160), tl, bl);
    line(QColor(105, 105, 105), tl + QPoint(1, 1), tr + QPoint(-1, 1));
    line(QColor(105, 105, 105), tl + QPoint(1, 1), bl + QPoint(1, -1));
    line(QColor(255, 255, 255), bl, br);
    line(QColor(255, 255, 255), tr, br);
    line(QColor(227, 227, 227), bl + QPoint(1, -1), br + QPoint(-1, -1));
    line(QColor(227, 227, 227), tr + QPoint(-1, 1), br + QPoint(-1, -1));
    // Right of and below the picture, where logical pixels round the size up.
    const QRect widget(0, 0, int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (widget.width() > all.width())
        painter.fillRect(QRect(all.width(), 0, widget.width() - all.width(), widget.height()),
                         palette().window());
    if (widget.height() > all.height())
        painter.fillRect(QRect(0, all.height(), all.width(), widget.height() - all.height()),
                         palette().window());
}

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
    emit mousePressed(buttonCode(event->button()), shiftCode(event->modifiers()),
                      canvasX(event, devicePixelRatioF()), canvasY(event, devicePixelRatioF()));
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(buttonsCode(event->buttons()), shiftCode(event->modifiers()),
                    canvasX(event, devicePixelRatioF()), canvasY(event, devicePixelRatioF()));
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) {
    emit mouseReleased(buttonCode(event->button()), shiftCode(event->modifiers()),
                       canvasX(event, devicePixelRatioF()), canvasY(event, devicePixelRatioF()));
}

void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void CanvasWidget::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0) delta = QPoint(delta.y(), 0);
    wheelRemainder_ += delta;
    const int across = wheelRemainder_.x() / 120;
    const int down = wheelRemainder_.y() / 120;
    wheelRemainder_ -= QPoint(across * 120, down * 120);
    if (down) emit wheelTurned(Qt::Vertical, down);
    if (across) emit wheelTurned(Qt::Horizontal, across);
    event->accept();
}

}  // namespace lumora
