#include "ui/canvas_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace lumora {

int buttonCode(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 2;
        case Qt::MiddleButton:
            return 4;
        default:
            return 0;
    }
}

int buttonsCode(Qt::MouseButtons buttons) {
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
           (buttons & Qt::MiddleButton ? 4 : 0);
}

int shiftCode(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

namespace {
// Canvas pixels, whole numbers, from the inner area's corner.
float canvasX(const QMouseEvent* e) {
    return float(std::floor(e->position().x())) - PictureBox::kBorder;
}
float canvasY(const QMouseEvent* e) {
    return float(std::floor(e->position().y())) - PictureBox::kBorder;
}
}  // namespace

CanvasWidget::CanvasWidget(PictureBox& box, QWidget* parent) : QWidget(parent), box_(box) {
    setObjectName("Picture2");
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(box_.outerSize());
    box_.setChangeListener([this](QRect area) { boxChanged(area); });
}

void CanvasWidget::boxChanged(QRect area) {
    if (size() != box_.outerSize()) {
        resize(box_.outerSize());
        update();
        return;
    }
    update(area.translated(PictureBox::kBorder, PictureBox::kBorder));
}

void CanvasWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect inner(PictureBox::kBorder, PictureBox::kBorder, box_.innerSize().width(),
                      box_.innerSize().height());
    const QRect exposed = event->rect();
    const QImage& drawn = box_.drawnImage();
    const QRect source =
        exposed.intersected(inner).translated(-PictureBox::kBorder, -PictureBox::kBorder);
    if (!drawn.isNull() && !source.isEmpty())
        painter.drawImage(source.topLeft() + inner.topLeft(), drawn, source);
    else if (!source.isEmpty())
        painter.fillRect(source.translated(inner.topLeft()), QColor::fromRgb(box_.background()));
    // The single sunken border.
    const QRect all = rect();
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(all.topLeft(), all.topRight());
    painter.drawLine(all.topLeft(), all.bottomLeft());
    painter.setPen(QColor(105, 105, 105));
    painter.drawLine(all.topLeft() + QPoint(1, 1), all.topRight() + QPoint(-1, 1));
    painter.drawLine(all.topLeft() + QPoint(1, 1), all.bottomLeft() + QPoint(1, -1));
    painter.setPen(QColor(255, 255, 255));
    painter.drawLine(all.bottomLeft(), all.bottomRight());
    painter.drawLine(all.topRight(), all.bottomRight());
    painter.setPen(QColor(227, 227, 227));
    painter.drawLine(all.bottomLeft() + QPoint(1, -1), all.bottomRight() + QPoint(-1, -1));
    painter.drawLine(all.topRight() + QPoint(-1, 1), all.bottomRight() + QPoint(-1, -1));
}

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
    if (onMouseDown)
        onMouseDown(buttonCode(event->button()), shiftCode(event->modifiers()), canvasX(event),
                    canvasY(event));
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event) {
    if (onMouseMove)
        onMouseMove(buttonsCode(event->buttons()), shiftCode(event->modifiers()), canvasX(event),
                    canvasY(event));
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (onMouseUp)
        onMouseUp(buttonCode(event->button()), shiftCode(event->modifiers()), canvasX(event),
                  canvasY(event));
}

void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace lumora
