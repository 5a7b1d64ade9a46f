#pragma once
// Drives the real Form1 on the offscreen platform, with only the desktop's edges replaced.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "platform/bmp_writer.h"
#include "support/images.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"

namespace lumora::testing {

class FakePlatform : public Form1Platform {
  public:
    QSizeF screen{15360, 11520};
    QString start;
    QString applicationDir;
    int ended = 0;
    QSizeF screenTwips(const QWidget&) const override { return screen; }
    QString applicationDirectory() const override { return applicationDir; }
    QString startDirectory() const override { return start; }
    void endProgram() override { ++ended; }
};

// A mouse event on the canvas at canvas pixel (x, y) (inside its 2-pixel border).
inline void sendMouse(QWidget* canvas, QEvent::Type type, Qt::MouseButton button,
                      Qt::MouseButtons held, int x, int y) {
    const QPointF local(x + PictureBox::kBorder, y + PictureBox::kBorder);
    QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

inline void press(QWidget* c, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    sendMouse(c, QEvent::MouseButtonPress, b, b, x, y);
}
inline void drag(QWidget* c, int x, int y, Qt::MouseButtons held = Qt::LeftButton) {
    sendMouse(c, QEvent::MouseMove, Qt::NoButton, held, x, y);
}
inline void release(QWidget* c, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    sendMouse(c, QEvent::MouseButtonRelease, b, Qt::NoButton, x, y);
}
inline void doubleClick(QWidget* c, int x, int y) {
    sendMouse(c, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, x, y);
}

inline void writeBmp(const QString& path, const QImage& image) {
    saveNewBmp(image, path);
}

}  // namespace lumora::testing
