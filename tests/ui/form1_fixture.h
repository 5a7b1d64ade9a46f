#pragma once
// Drives the real Form1 on the offscreen platform, with only the desktop's edges replaced.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "codecs/bmp_writer.h"
#include "support/images.h"
#include "ui/background_loader.h"
#include "ui/browser_lists.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"

namespace lumora::testing {

class FakePlatform : public Form1Platform {
  public:
    QSizeF screen{15360, 11520};
    QString start;
    QString applicationDir;
    int ended = 0;
    // The scripted Save dialog: each showing takes the next answer (nullopt: cancel).
    QList<std::optional<QString>> saveAnswers;
    QList<SaveDialogRequest> saveRequests;
    QStringList messages;  // "title|text"
    QList<QStringList> started;
    bool viewerStarts = true;
    bool places = true;  // false: as on Wayland, the compositor places the window
    std::optional<QString> saveFileName(QWidget*, const SaveDialogRequest& request) override {
        saveRequests << request;
        return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
    }
    void message(QWidget*, const QString& title, const QString& text) override {
        messages << title + "|" + text;
    }
    bool startDetached(const QString& program, const QStringList& arguments) override {
        started << (QStringList{program} + arguments);
        return viewerStarts;
    }
    QSizeF screenTwips(const QWidget&) const override { return screen; }
    bool placesWindows() const override { return places; }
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
// The whole gesture: press at the centre, drag to the rim, release there.
inline void markCircle(QWidget* c, int x, int y, int rimX, int rimY) {
    press(c, x, y);
    drag(c, rimX, rimY);
    release(c, rimX, rimY);
}
inline void doubleClick(QWidget* c, int x, int y) {
    sendMouse(c, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, x, y);
}

inline void writeBmp(const QString& path, const Picture& image) {
    saveNewBmp(image, path);
}

// A Form1 on a fake desktop, its pictures directory holding photo.bmp (640 x 480),
// big.bmp (2000 x 1500) and broken.gif (not a picture).
struct Window {
    QTemporaryDir pictures;
    QTemporaryDir program;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::unique_ptr<Form1> form;

    // placesWindows false: as on Wayland, where the compositor places and sizes the window.
    explicit Window(bool withClip = true, bool placesWindows = true) {
        platform->places = placesWindows;
        platform->start = pictures.path();
        platform->applicationDir = program.path();
        if (withClip)
            QFile::copy(QStringLiteral(LUMORA_ASSETS "/Search.AVI"),
                        program.filePath("Search.AVI"));
        writeBmp(pictures.filePath("photo.bmp"), noise(640, 480));
        writeBmp(pictures.filePath("big.bmp"), noise(2000, 1500, 3));
        QFile text(pictures.filePath("broken.gif"));
        text.open(QIODevice::WriteOnly);
        text.write("not a picture");
        form = std::make_unique<Form1>(platform);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    QAction* item(MenuItem which) const { return form->menuItem(which); }
    void trigger(MenuItem which) const { item(which)->trigger(); }
    // A click in the file list; the thumbnail decodes off the window's thread.
    void clickOnly(const QString& file) const {
        const QList<QListWidgetItem*> found = form->file1()->findItems(file, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        form->file1()->setCurrentItem(found.first());
    }
    // The click and the event loop run until its thumbnail (or its refusal) has landed.
    void click(const QString& file) const {
        clickOnly(file);
        waitForPreview();
    }
    void waitForPreview() const {
        QVERIFY(QTest::qWaitFor([&] { return !form->previewLoader()->pending(); }, 20000));
    }
    void openEdit(const QString& file) const {
        trigger(MenuItem::mnuOpen);
        click(file);
        trigger(MenuItem::mnuReal);
    }
    QWidget* canvas() const { return form->canvas(); }
    // Outer size in pixels, as set through twips.
    QSize outerPixels() const { return form->frameGeometry().size(); }
};

}  // namespace lumora::testing
