#pragma once
// Picture2 on screen: a picture box with the single sunken 2-pixel border, showing the model's
// drawn image and signalling mouse presses, moves and releases with the design's button codes
// (input_codes.h) and positions in canvas pixels. One picture pixel is one device
// pixel at every device pixel ratio; the widget's logical size is the box's outer size over it.
#include <QWidget>
#include "model/picture_box.h"
#include "ui/input_codes.h"

namespace lumora {

class CanvasWidget : public QWidget {
    Q_OBJECT
  public:
    CanvasWidget(PictureBox& box, QWidget* parent);

    // Follows the box's outer size and repaints what changed.
    void boxChanged(QRect area);
    // While frozen the canvas keeps showing what it showed when frozen, whatever happens to the
    // box; thawing shows the box again.
    void setFrozen(bool frozen);

  signals:
    void mousePressed(MouseButton button, ShiftState shift, float x, float y);
    void mouseMoved(MouseButton buttons, ShiftState shift, float x, float y);
    void mouseReleased(MouseButton button, ShiftState shift, float x, float y);
    // The wheel turned over the canvas, in whole notches (positive: away from the user, or to
    // the left); Shift turns a vertical wheel into a horizontal one.
    void wheelTurned(Qt::Orientation orientation, int notches);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A double click has no handler on the canvas: its second press neither clears nor sets a
    // centre (Qt would otherwise send it to the press handler).
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    QSize logicalSize() const;
    QRect toLogical(QRect device) const;

    PictureBox& box_;
    bool frozen_ = false;
    QImage shown_;
    QSize shownOuter_;
    QPoint wheelRemainder_;  // eighths of a degree not yet making a notch
};

}  // namespace lumora
