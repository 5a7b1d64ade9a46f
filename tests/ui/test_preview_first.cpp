// A photo's thumbnail shows from a small decode; the full picture follows for the master copy,
// and the steps that need it wait for it.
#include <QImageWriter>

#include "codecs/image_loader.h"
#include "form1_fixture.h"
#include "support/test_main.h"
#include "ui/form_surface.h"
#include "ui/master_loader.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x + y) % 256));
    return image;
}

void writeJpeg(const QString& path, const QImage& image) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    QVERIFY(writer.write(image));
}

struct PhotoWindow : Window {
    PhotoWindow() {
        writeJpeg(pictures.filePath("photo.jpg"), gradient(1600, 1200));
        writeJpeg(pictures.filePath("tall.jpg"), gradient(600, 1800));
        form->file1()->setPath(form->dir1()->path());
        trigger(MenuItem::mnuOpen);
    }
    QImage full(const char* name) const {
        return loadImage(pictures.filePath(QString::fromLatin1(name))).image;
    }
};

}  // namespace

class PreviewFirstTest : public QObject {
    Q_OBJECT
  private slots:
    void theThumbnailComesFromASmallDecode() {
        PhotoWindow w;
        w.click("photo.jpg");
        const ImageControl& preview = w.form->surface()->image1();
        // 1600 x 1200 at 1/8 would be 200 x 150, the smallest scale still 160 wide.
        QCOMPARE(preview.picture.size(), QSize(200, 150));
        // Placed from the full picture's size, as the master copy will measure.
        QCOMPARE(preview.geometry,
                 QRect(16, 100 - int(160.0f * 1204 / 1604) / 2, 160, int(160.0f * 1204 / 1604)));
        QVERIFY(w.form->masterLoader()->pending() || w.form->picture1().hasPicture());
        QTRY_COMPARE(w.form->picture1().picture(), w.full("photo.jpg"));
        QCOMPARE(w.form->picture2().picture(), w.full("photo.jpg"));
    }

    void actualSizeWaitsForTheFullPicture() {
        PhotoWindow w;
        w.click("photo.jpg");
        w.trigger(MenuItem::mnuReal);  // at once, before the decode has reported
        QCOMPARE(w.form->picture2().picture(), w.full("photo.jpg"));
        QCOMPARE(w.form->canvas()->size(), QSize(1604, 1204));
    }

    void anotherClickCancelsThePendingDecode() {
        PhotoWindow w;
        w.click("photo.jpg");
        w.click("tall.jpg");
        w.form->finishMasterLoad();
        QCOMPARE(w.form->picture1().picture(), w.full("tall.jpg"));
        QTest::qWait(50);  // a stale result, if any were posted, would land now
        QCOMPARE(w.form->picture1().picture(), w.full("tall.jpg"));
        QCOMPARE(w.form->surface()->image1().geometry.size(), QSize(int(160.0f * 604 / 1804), 160));
    }

    void aDirectoryChangeDropsThePendingDecode() {
        PhotoWindow w;
        w.click("photo.jpg");
        QDir(w.pictures.path()).mkdir("empty");
        w.form->dir1()->setPath(w.pictures.filePath("empty"));
        QTest::qWait(50);
        QVERIFY(!w.form->masterLoader()->pending());
        QVERIFY(!w.form->picture1().hasPicture());
        QVERIFY(!w.form->picture2().hasPicture());
    }

    // Found broken by the full decode, the file leaves everything as a broken file does: the
    // previous preview and master copy.
    void aFileBrokenAfterItsThumbnailChangesNothing() {
        PhotoWindow w;
        w.click("photo.bmp");
        const ImageControl before = w.form->surface()->image1();
        w.click("photo.jpg");
        w.form->masterLoader()->cancel();
        w.form->masterLoaded(refused(QStringLiteral("damaged: cannot decode")));
        QCOMPARE(w.form->surface()->image1().picture, before.picture);
        QCOMPARE(w.form->surface()->image1().geometry, before.geometry);
        QCOMPARE(w.form->picture1().picture(), noise(640, 480));
    }
};
LUMORA_REGISTER_TEST(PreviewFirstTest)

#include "test_preview_first.moc"
