// Form1's browser: the directory change and the file click.
#include <optional>
#include <utility>

#include "codecs/image_loader.h"
#include "model/design_sizes.h"
#include "ui/background_loader.h"
#include "ui/browser_lists.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"
#include "ui/form_surface.h"
#include "ui/picture_image.h"

namespace lumora {

void Form1::Dir1_Change() {
    dropPendingPreview();
    masterLoader_->cancel();
    file1_->setPath(dir1_->path());
    surface_->image1().picture = QImage();
    surface_->imagesChanged();
    picture1_.emptyPicture();
    picture2_.emptyPicture();
    canvas_->move(units_.toLogical(kEmptyCanvasOffset), units_.toLogical(kEmptyCanvasOffset));
    picture2_.setOuterSize(kEmptyCanvasPixels);
}

void Form1::File1_Click() {
    file1_->setCursor(Qt::WaitCursor);
    QString fullPath = file1_->path();
    if (!fullPath.endsWith(QLatin1Char('/'))) fullPath += QLatin1Char('/');
    fullPath += file1_->fileName();
    // The newest click wins: the thumbnail of an earlier one not shown yet never shows.
    if (masterLoader_->pending()) masterDroppedByClick_ = true;
    masterLoader_->cancel();
    previewLoader_->start(fullPath);
}

void Form1::dropPendingPreview() {
    if (!previewLoader_->pending()) return;
    previewLoader_->cancel();
    file1_->unsetCursor();
    if (std::exchange(masterDroppedByClick_, false)) {
        // The thumbnail showing lost its master copy to the dropped click: back to the one kept.
        surface_->image1().picture = previousPreview_.picture;
        surface_->image1().geometry = previousPreview_.geometry;
        surface_->imagesChanged();
    }
}

void Form1::previewLoaded(const QString& fullPath, const LoadedImage& loaded) {
    surface_->update();
    picture1_.clear();
    picture2_.clear();
    // The preview comes first, small where the format decodes small cheaply (a JPEG); then the
    // full picture is decoded for the master copy while the thumbnail shows. Where the preview
    // is the full picture, that one decode serves both. A file that is not a readable picture
    // leaves the preview and the master copy as they were: where this click stopped the master
    // copy of the thumbnail showing, the thumbnail goes back to that of the master copy kept.
    const bool masterDropped = std::exchange(masterDroppedByClick_, false);
    std::optional<QSize> pendingMaster;
    if (loaded.ok()) {
        if (!masterDropped)
            previousPreview_ = {surface_->image1().picture, surface_->image1().geometry};
        surface_->image1().picture = imageOf(loaded.image);
        if (loaded.image.size() != loaded.fullSize) {
            pendingMaster = loaded.fullSize;
            masterLoader_->start(fullPath);
        } else {
            picture1_.setPicture(loaded.image);
        }
    } else if (masterDropped) {
        surface_->image1().picture = previousPreview_.picture;
    }
    picture2_.setPicture(picture1_.picture());
    const QSize master =
        pendingMaster ? *pendingMaster + QSize(2 * PictureBox::kBorder, 2 * PictureBox::kBorder)
                      : picture1_.outerSize();
    const ThumbnailPlace place = fitThumbnail(float(master.width()), float(master.height()));
    surface_->image1().geometry = QRect(place.left, place.top, place.width, place.height);
    surface_->image1().stretch = true;
    surface_->image1().visible = true;
    surface_->imagesChanged();
    file1_->unsetCursor();
}

void Form1::masterLoaded(const LoadedImage& result) {
    if (result.ok()) {
        picture1_.setPicture(result.image);
        picture2_.setPicture(picture1_.picture());
        return;
    }
    // Broken after all: as for any broken file, the previous preview and master copy stay.
    surface_->image1().picture = previousPreview_.picture;
    surface_->image1().geometry = previousPreview_.geometry;
    surface_->imagesChanged();
}

void Form1::finishMasterLoad() {
    if (!previewLoader_->pending() && !masterLoader_->pending()) return;
    setCursor(Qt::WaitCursor);
    previewLoader_->finish();  // which may start the master copy's decode
    masterLoader_->finish();
    unsetCursor();
}

}  // namespace lumora
