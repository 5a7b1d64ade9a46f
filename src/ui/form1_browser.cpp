// Form1's browser: the directory change and the file click.
#include "platform/image_loader.h"
#include "ui/browser_lists.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"
#include "ui/form_surface.h"

namespace lumora {

void Form1::Dir1_Change() {
    file1_->setPath(dir1_->path());
    surface_->image1().picture = QImage();
    surface_->imagesChanged();
    picture1_.emptyPicture();
    picture2_.emptyPicture();
    canvas_->move(units_.toLogical(50), units_.toLogical(50));
    picture2_.setOuterSize(QSize(50, 50));
}

void Form1::File1_Click() {
    file1_->setCursor(Qt::WaitCursor);
    QString fullPath = file1_->path();
    if (!fullPath.endsWith(QLatin1Char('/'))) fullPath += QLatin1Char('/');
    fullPath += file1_->fileName();
    surface_->update();
    picture1_.clear();
    picture2_.clear();
    // One decode serves the preview and the master copy; a file that is not a readable picture
    // leaves both as they were.
    const LoadedImage loaded = loadImage(fullPath);
    if (loaded.ok()) {
        surface_->image1().picture = loaded.image;
        picture1_.setPicture(loaded.image);
    }
    picture2_.setPicture(picture1_.picture());
    const QSize master = picture1_.outerSize();
    const ThumbnailPlace place = fitThumbnail(float(master.width()), float(master.height()));
    surface_->image1().geometry = QRect(place.left, place.top, place.width, place.height);
    surface_->image1().stretch = true;
    surface_->image1().visible = true;
    surface_->imagesChanged();
    file1_->unsetCursor();
}

}  // namespace lumora
