#pragma once
// The main window's own surface (its client area): the background colour, the window's
// persistent drawn image (the only thing ever drawn on it is the thumbnail frame) and the two
// image controls painted on it beneath every other control, the splash picture Image2 and the
// preview Image1. Everything drawn here counts in device pixels, the window's pixel unit.
#include <QImage>
#include <QWidget>
#include <optional>

namespace lumora {

struct ImageControl {
    QImage picture;
    QRect geometry;  // device pixels, on the surface
    bool stretch = false;
    bool visible = true;
};

class FormSurface : public QWidget {
    Q_OBJECT
  public:
    explicit FormSurface(QWidget* parent);

    void setBackground(QColor colour);
    QColor background() const { return background_; }
    void drawThumbnailFrame(QRect frame, int penWidth);  // a navy outline, penWidth pixels wide
    void clearDrawing();                                 // the window's Cls
    std::optional<QRect> thumbnailFrame() const { return frame_; }

    ImageControl& image1() { return image1_; }
    ImageControl& image2() { return image2_; }
    void imagesChanged();  // repaint after changing an image control

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paintImage(QPainter& painter, const ImageControl& control, QImage& cache);

    QColor background_;
    std::optional<QRect> frame_;
    int framePen_ = 1;
    ImageControl image1_, image2_;
    QImage image1Scaled_, image2Scaled_;  // the stretched pictures, made once per change
};

}  // namespace lumora
