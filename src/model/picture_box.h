#pragma once
// A picture box with its two layers: the persistent picture (the picture last set, or none) and
// the drawn image (a bitmap of exactly the inner size, which is what the screen shows and what
// drawing, pixel work and saving act on). Clearing resets the drawn image to the persistent
// picture. Both layers are shared Pictures (system/picture.h), so setting, clearing and snapshots
// cost no copy; a copy is made only when something draws on a shared buffer.
#include <QPointF>
#include <QRect>
#include <QSize>
#include <functional>

#include "system/picture.h"

namespace lumora {

// How a pen combines with the pixels under it, by the design's numbers.
enum class DrawMode : int { NotXorPen = 10, CopyPen = 13 };

class PictureBox {
  public:
    static constexpr int kBorder = 2;  // single sunken border, in pixels, on each side

    PictureBox(QSize innerSize, Rgb background, bool autoSize = true);

    void setPicture(const Picture& picture);  // a null image empties the picture
    void emptyPicture();
    const Picture& picture() const { return picture_; }
    bool hasPicture() const { return !picture_.isNull(); }

    void clear();  // drawn image := persistent picture
    Picture snapshot() const { return drawnImage(); }
    const Picture& drawnImage() const;
    // Block copy into the drawn image: it takes the given pixels, which must be its size.
    void setDrawnImage(const Picture& image);

    QSize innerSize() const { return inner_; }
    QSize outerSize() const { return inner_ + QSize(2 * kBorder, 2 * kBorder); }
    void setOuterSize(QSize outer);  // sizing as a control; the drawn image is reset
    Rgb background() const { return background_; }

    // Draws the source rectangle of picture with its top-left corner at the given canvas pixel;
    // transparent pixels leave the drawn image unchanged, and what falls outside is cut off.
    void drawPicture(const Picture& picture, QPointF at, QRect source);
    // Draws a 1-pixel circle outline with a black pen on the drawn image: under NotXorPen every
    // pixel of it is complemented, under CopyPen it is black. What falls outside is cut off.
    void drawCircleOutline(QPointF centre, float radius, DrawMode mode = DrawMode::NotXorPen);

    // Told of every change to the drawn image, with the changed area (for repainting).
    void setChangeListener(std::function<void(QRect)> listener) { listener_ = std::move(listener); }

  private:
    void resetDrawnImage();
    void changed(QRect area) const;
    Picture& writableDrawnImage();

    QSize inner_;
    Rgb background_;
    bool autoSize_;
    Picture picture_;
    // The drawn image is rebuilt from the picture only when read, so that emptying and setting
    // the picture in a row (an effect's commit) never paints a whole background in between.
    mutable Picture drawn_;
    mutable bool drawnStale_ = true;
    std::function<void(QRect)> listener_;
};

}  // namespace lumora
