// A photo's thumbnail shows from a small decode; the full picture follows for the master copy,
// and the steps that need it wait for it.
#include <QImageWriter>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "codecs/image_loader.h"
#include "form1_fixture.h"
#include "support/test_main.h"
#include "ui/background_loader.h"
#include "ui/form_surface.h"
#include "ui/geometry_rules.h"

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
    Picture full(const char* name) const {
        return loadImage(pictures.filePath(QString::fromLatin1(name))).image;
    }
};

// Holds each decode until the test opens its file's gate: a file as slow as the test wants. The
// decode then runs for real, and hands its result back even when it was cancelled, so that only
// the window can drop it. Declared after the window, the gates all open when the test ends
// (a failed check included), so that the window's end does not wait on a decode held forever.
class Gates {
  public:
    ~Gates() { state_->release({}); }
    void release(const QString& name) { state_->release(name); }
    bool isWaiting(const QString& name) const {
        const std::lock_guard lock(state_->mutex);
        return state_->waiting.count(name) != 0;
    }
    BackgroundLoader::Decode decode(BackgroundLoader::Decode real) const {
        return [state = state_, real](const QString& path, const std::atomic<bool>*) {
            const QString name = QFileInfo(path).fileName();
            {
                const std::lock_guard lock(state->mutex);
                state->waiting.insert(name);
            }
            while (!state->isOpen(name))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return real(path, nullptr);  // never stopped early: a whole result
        };
    }

  private:
    struct State {
        std::mutex mutex;
        std::set<QString> open;
        std::set<QString> waiting;
        bool all = false;
        void release(const QString& name) {  // an empty name opens every gate
            const std::lock_guard lock(mutex);
            if (name.isEmpty()) all = true;
            open.insert(name);
        }
        bool isOpen(const QString& name) {
            const std::lock_guard lock(mutex);
            return all || open.count(name) != 0;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

LoadedImage realPreview(const QString& path, const std::atomic<bool>* cancel) {
    return loadPreview(path, kThumbnailSide, cancel);
}

LoadedImage realMaster(const QString& path, const std::atomic<bool>* cancel) {
    return loadImage(path, cancel);
}

// Every decode the window started has ended and reported back.
void waitForThreads(const Window& w) {
    QVERIFY(QTest::qWaitFor(
        [&] {
            return w.form->previewLoader()->threadsAlive() == 0 &&
                   w.form->masterLoader()->threadsAlive() == 0;
        },
        20000));
    QTest::qWait(20);  // their results, posted, are handled now
}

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

    // A file that takes long to decode leaves the window's events running; its thumbnail
    // shows once it is there.
    void aSlowDecodeLeavesTheWindowResponsive() {
        PhotoWindow w;
        Gates gates;
        w.form->previewLoader()->setDecode(gates.decode(realPreview));
        const QImage before = w.form->surface()->image1().picture;
        w.clickOnly("photo.jpg");
        QVERIFY(QTest::qWaitFor([&] { return gates.isWaiting("photo.jpg"); }, 20000));
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        QCOMPARE(w.form->file1()->cursor().shape(), Qt::WaitCursor);
        QCOMPARE(w.form->surface()->image1().picture, before);
        QVERIFY(w.form->previewLoader()->pending());
        gates.release("photo.jpg");
        w.waitForPreview();
        QCOMPARE(w.form->surface()->image1().picture,
                 toImage(realPreview(w.pictures.filePath("photo.jpg"), nullptr).image));
        QCOMPARE(w.form->file1()->cursor().shape(), Qt::ArrowCursor);
        QTRY_COMPARE(w.form->picture1().picture(), w.full("photo.jpg"));
    }

    // Whichever decode ends first, the file clicked last is the one shown.
    void theNewestClickWins_data() {
        QTest::addColumn<bool>("olderEndsFirst");
        QTest::newRow("older ends first") << true;
        QTest::newRow("older ends last") << false;
    }
    void theNewestClickWins() {
        QFETCH(bool, olderEndsFirst);
        PhotoWindow w;
        Gates gates;
        w.form->previewLoader()->setDecode(gates.decode(realPreview));
        w.clickOnly("photo.jpg");
        w.clickOnly("tall.jpg");
        QVERIFY(QTest::qWaitFor(
            [&] { return gates.isWaiting("photo.jpg") && gates.isWaiting("tall.jpg"); }, 20000));
        gates.release(olderEndsFirst ? "photo.jpg" : "tall.jpg");
        gates.release(olderEndsFirst ? "tall.jpg" : "photo.jpg");
        waitForThreads(w);
        QCOMPARE(w.form->surface()->image1().picture,
                 toImage(realPreview(w.pictures.filePath("tall.jpg"), nullptr).image));
        QCOMPARE(w.form->surface()->image1().geometry.size(), QSize(int(160.0f * 604 / 1804), 160));
        QCOMPARE(w.form->picture1().picture(), w.full("tall.jpg"));
        QCOMPARE(w.form->picture2().picture(), w.full("tall.jpg"));
    }

    // A directory change, the browse mode chosen again or the window closed drop the click's
    // decode in flight: its result, when it comes, is never shown.
    void aCancelledDecodeNeverShows_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("directory") << "directory";
        QTest::newRow("mode") << "mode";
        QTest::newRow("close") << "close";
    }
    void aCancelledDecodeNeverShows() {
        QFETCH(QString, how);
        PhotoWindow w;
        w.click("photo.bmp");
        const ImageControl before = w.form->surface()->image1();
        Gates gates;
        w.form->previewLoader()->setDecode(gates.decode(realPreview));
        w.clickOnly("photo.jpg");
        QVERIFY(QTest::qWaitFor([&] { return gates.isWaiting("photo.jpg"); }, 20000));
        if (how == "directory") {
            QDir(w.pictures.path()).mkdir("empty");
            w.form->dir1()->setPath(w.pictures.filePath("empty"));
        } else if (how == "mode") {
            w.trigger(MenuItem::mnuOpen);
        } else {
            w.form->close();
        }
        QVERIFY(!w.form->previewLoader()->pending());
        QCOMPARE(w.form->file1()->cursor().shape(), Qt::ArrowCursor);
        gates.release("photo.jpg");
        waitForThreads(w);
        QVERIFY(!w.form->masterLoader()->pending());
        if (how == "directory") {
            QVERIFY(w.form->surface()->image1().picture.isNull());
            QVERIFY(!w.form->picture1().hasPicture());
        } else {
            QCOMPARE(w.form->surface()->image1().picture, before.picture);
            QCOMPARE(w.form->surface()->image1().geometry, before.geometry);
            QCOMPARE(w.form->picture1().picture(), noise(640, 480));
        }
    }

    // A click stops the master copy's decode of the file before it; when the new file turns
    // out broken, the thumbnail goes back to the master copy kept, never showing one file
    // while actual size would open another.
    void aBrokenFileAfterAPendingMasterShowsTheMasterKept_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("broken") << "broken.gif";
        QTest::newRow("broken, then a good one") << "photo.jpg";
    }
    void aBrokenFileAfterAPendingMasterShowsTheMasterKept() {
        QFETCH(QString, then);
        PhotoWindow w;
        w.click("photo.bmp");
        const ImageControl kept = w.form->surface()->image1();
        Gates gates;
        w.form->masterLoader()->setDecode(gates.decode(realMaster));
        w.click("tall.jpg");  // its thumbnail shows, its master copy is held
        QVERIFY(w.form->masterLoader()->pending());
        QVERIFY(w.form->surface()->image1().picture != kept.picture);
        w.click("broken.gif");
        QCOMPARE(w.form->surface()->image1().picture, kept.picture);
        QCOMPARE(w.form->surface()->image1().geometry, kept.geometry);
        QCOMPARE(w.form->picture2().picture(), noise(640, 480));
        if (then == "photo.jpg") {
            w.form->masterLoader()->setDecode(realMaster);
            w.click("photo.jpg");
            w.form->finishMasterLoad();
            QCOMPARE(w.form->picture1().picture(), w.full("photo.jpg"));
            // and should that master copy fail, the thumbnail goes back to photo.bmp's
            w.form->masterLoaded(refused(QStringLiteral("damaged: cannot decode")));
            QCOMPARE(w.form->surface()->image1().picture, kept.picture);
        }
        gates.release("tall.jpg");
        waitForThreads(w);
    }
};
LUMORA_REGISTER_TEST(PreviewFirstTest)

#include "test_preview_first.moc"
