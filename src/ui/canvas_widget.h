#pragma once
// Picture2 on screen: a picture box with the single sunken 2-pixel border, showing the model's
// drawn image and passing mouse presses, moves and releases on with the platform's button codes
// (1 left, 2 right, 4 middle) and positions in canvas pixels.
#include <QWidget>
#include <functional>

#include "model/picture_box.h"

namespace lumora {

class CanvasWidget : public QWidget {
    Q_OBJECT
  public:
    CanvasWidget(PictureBox& box, QWidget* parent);

    std::function<void(int button, int shift, float x, float y)> onMouseDown, onMouseMove,
        onMouseUp;

    // Follows the box's outer size and repaints what changed.
    void boxChanged(QRect area);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A double click has no handler on the canvas: its second press neither clears nor sets a
    // centre (Qt would otherwise send it to the press handler).
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    PictureBox& box_;
};

int buttonCode(Qt::MouseButton button);
int buttonsCode(Qt::MouseButtons buttons);
int shiftCode(Qt::KeyboardModifiers modifiers);

}  // namespace lumora
