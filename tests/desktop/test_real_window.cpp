// The real program in a real window, driven by real input: what a user sees and does. Built
// twice: for X (XTest input), which CTest runs on a bare X server and under window managers,
// and once more at a device pixel ratio of 2 on a 1920 x 1080 screen (LUMORA_RATIO=2); and for
// Wayland (LUMORA_WAYLAND: virtual pointer and keyboard), which it runs beside headless sway,
// floating, tiled, and floating at an output scale of 2.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <string_view>

#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "effects/effect_runner.h"
#include "model/design_sizes.h"
#include "support/images.h"
#include "support/test_main.h"
#include "system/native_path.h"
#include "ui/geometry_rules.h"
#ifdef LUMORA_WAYLAND
#include "wayland_session.h"
using Session = lumora::desktop::WaylandSession;
constexpr const char* kPlatform = "wayland";
#else
#include "x_session.h"
using Session = lumora::desktop::XSession;
constexpr const char* kPlatform = "xcb";
#endif

using namespace lumora;
using namespace lumora::desktop;
using namespace lumora::testing;

namespace {

double ratio() {
    const QByteArray r = qgetenv("LUMORA_RATIO");
    return r.isEmpty() ? 1.0 : r.toDouble();
}

bool underWindowManager() {
    return qgetenv("LUMORA_WM") != "none";
}

bool sameColour(QRgb a, QRgb b) {
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

// The pixels of the area that are none of the colours, at most a few, as a message.
QString otherThan(const QImage& screen, QRect area, const QList<QRgb>& colours) {
    QStringList found;
    const auto allowed = [&](QRgb pixel) {
        return std::any_of(colours.begin(), colours.end(),
                           [&](QRgb colour) { return sameColour(pixel, colour); });
    };
    for (int y = area.top(); y <= area.bottom() && found.size() < 3; ++y)
        for (int x = area.left(); x <= area.right() && found.size() < 3; ++x)
            if (!allowed(screen.pixel(x, y)))
                found << QString("(%1, %2) is #%3")
                             .arg(x)
                             .arg(y)
                             .arg(screen.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return found.join(", ");
}

// The engine's own result for a circle, as the window's runner computes it.
QImage engineResult(const Picture& picture, TransformId id, float x, float y, float r) {
    PictureBox canvas(kEmptyCanvasPixels, kBoxBackground);
    PictureBox scratch(QSize(41, 49), kBoxBackground);
    Selection selection;
    ScanCursor cursor;
    ProcessRandom random;
    RunFeedback feedback;
    EffectRunner runner(canvas, scratch, selection, cursor, random, feedback);
    canvas.setPicture(picture);
    selection.X1 = x;
    selection.Y1 = y;
    selection.rl = r;
    runner.run(effectCommand(id));
    return toImage(canvas.drawnImage());
}

// The engine's result of several effects in turn on one circle, with one random stream from the
// start, as the program's effects draw from theirs.
QImage engineResults(const Picture& picture, const QList<TransformId>& ids, float x, float y,
                     float r) {
    PictureBox canvas(kEmptyCanvasPixels, kBoxBackground);
    PictureBox scratch(QSize(41, 49), kBoxBackground);
    Selection selection;
    ScanCursor cursor;
    ProcessRandom random;
    RunFeedback feedback;
    EffectRunner runner(canvas, scratch, selection, cursor, random, feedback);
    canvas.setPicture(picture);
    selection.X1 = x;
    selection.Y1 = y;
    selection.rl = r;
    for (TransformId id : ids)
        runner.run(effectCommand(id));
    return toImage(canvas.drawnImage());
}

// The program with a home of its own holding the given pictures in ~/Pictures.
struct Program {
    QTemporaryDir home;
    QProcess process;
    Session x;
    TopLevel window;

    QString pictures() const { return home.filePath("Pictures"); }

    explicit Program(const QList<std::pair<QString, QImage>>& files) {
        QDir(home.path()).mkpath("Pictures");
        for (const auto& [name, image] : files)
            saveNewBmp(toPicture(image), QDir(pictures()).filePath(name));
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        env.insert("QT_QPA_PLATFORM", kPlatform);
        env.remove("QT_SCALE_FACTOR");
#ifndef LUMORA_WAYLAND  // on Wayland the ratio is the compositor's output scale
        if (ratio() != 1.0) env.insert("QT_SCALE_FACTOR", QString::number(ratio()));
#endif
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(LUMORA_PROGRAM), {});
        if (!process.waitForStarted(10000)) return false;
        return waitUntil([&] { return refresh(); }) && settle();
    }

    // After a dialog: the window has the keyboard again.
    bool waitForKeyboardBack() {
        return waitUntil([&] { return x.focusedWindow() == window.id; });
    }

    // The window stands still: a window manager may move it once it has framed it, and the
    // program places it again then.
    bool settle() {
        QRect last;
        QImage lastShown;
        int still = 0;
        return waitUntil([&] {
            if (!refresh()) return false;
            // A Wayland compositor shows a window's new size only when the program has drawn
            // it, and does not say so: the window's pixels stand still too.
            QImage shown;
            if (std::string_view(kPlatform) == "wayland") shown = x.grab().copy(window.client);
            still = window.client == last && shown == lastShown ? still + 1 : 0;
            last = window.client;
            lastShown = shown;
            QTest::qWait(40);
            return still >= 4;
        });
    }

    // The main window as it is now.
    bool refresh() {
        const std::optional<TopLevel> found = x.mainWindow("lumora");
        if (found) window = *found;
        return found.has_value();
    }
    bool running() {
        return process.state() == QProcess::Running;
    }
    bool ended() {
        return process.state() == QProcess::NotRunning || process.waitForFinished(10);
    }
    bool popupOpen() const {
        return popup().has_value();
    }
    std::optional<TopLevel> popup() const {
        return x.popup("lumora");
    }

    // Points of the client area in device pixels.
    QPoint at(int dx, int dy) const {
        return window.client.topLeft() + QPoint(dx, dy);
    }
    QPoint fileTitle() const {
        return at(int(18 * ratio()), int(10 * ratio()));
    }
    QImage titleArea() const {
        return x.grab().copy(
            QRect(window.client.topLeft(), QSize(int(60 * ratio()), int(18 * ratio()))));
    }

    // The open popup's pixels, once it has drawn its items.
    std::optional<QImage> popupImage() const {
        const std::optional<TopLevel> menu = popup();
        if (!menu) return std::nullopt;
        const QImage shown = x.grab().copy(menu->client);
        for (int y = 0; y < shown.height(); ++y)
            for (int x0 = 0; x0 < shown.width(); ++x0)
                if (qGray(shown.pixel(x0, y)) < 80) return shown;  // some text is drawn
        return std::nullopt;
    }
    // Browse mode by the mouse: File, then its first item, once the popup shows it.
    bool openBrowseByMouse() {
        settle();
        x.click(fileTitle());
        if (!waitUntil([&] { return popupImage().has_value(); })) return false;
        const TopLevel menu = *popup();
        x.click(menu.client.topLeft() + QPoint(menu.client.width() / 2, int(12 * ratio())));
        return waitUntil([&] { return centralOrigin().has_value(); });
    }
    // The client area below the menu bar, found by the thumbnail frame at (6, 6) in browse mode.
    std::optional<QPoint> centralOrigin() {
        refresh();
        const QImage screen = x.grab();
        const QRect client = window.client;
        for (int y = client.top(); y < client.top() + int(80 * ratio()); ++y) {
            const QPoint p(client.left() + 6, y);
            if (!screen.rect().contains(p)) continue;
            if (sameColour(screen.pixel(p), qRgb(0, 0, 128)) &&
                sameColour(screen.pixel(p + QPoint(1, 0)), qRgb(0, 0, 128)))
                return p - QPoint(6, 6);
        }
        return std::nullopt;
    }
    QRgb thumbnailPixel() {
        const std::optional<QPoint> origin = centralOrigin();
        return origin ? x.grab().pixel(*origin + QPoint(96, 100)) : 0;
    }
    // The file list's first row, from its place in twips.
    QPoint firstFile(QPoint central) const {
        const double pixelsPerTwip = ratio() / 15.0;
        return central + QPoint(int((2880 + 2520) * pixelsPerTwip + 40 * ratio()),
                                int(120 * pixelsPerTwip + 9 * ratio()));
    }
    // Menu commands by the keyboard: F10, then Right to the title, then Down into its popup.
    // Each key waits until the one before has shown its effect: a key sent while a popup is
    // opening or closing would go to a window that is on its way out.
    // False when a key showed no effect: the steps after it would go to the wrong place.
    bool menuCommand(int title, int itemDowns) {
        const QImage idle = titleArea();
        x.key("F10");
        if (!waitUntil([&] { return titleArea() != idle; })) return false;
        for (int i = 0; i < title; ++i)
            x.key("Right");
        if (itemDowns < 0) {
            x.key("Return");  // a command on the menu bar itself
            return true;
        }
        x.key("Down");
        std::optional<QImage> shown;
        if (!waitUntil([&] { return (shown = popupImage()).has_value(); })) return false;
        // Each Down moves the highlight; the next key waits until it has.
        for (int i = 0; i < itemDowns; ++i) {
            x.key("Down");
            if (!waitUntil([&] {
                    const std::optional<QImage> now = popupImage();
                    if (!now || *now == *shown) return false;
                    shown = now;
                    return true;
                }))
                return false;
        }
        x.key("Return");
        return waitUntil([&] { return !popupOpen(); });
    }
    // Where the picture's top-left corner shows on the screen.
    std::optional<QPoint> pictureAt(const QImage& picture, QPoint from = {0, 0}) const {
        const std::optional<QPoint> found =
            findPatch(x.grab(), picture.copy(QRect(from, QSize(24, 24))));
        if (!found) return std::nullopt;
        return *found - from;
    }
    bool shows(const QImage& picture, QPoint origin, QRect part) const {
        const QImage screen = x.grab();
        const QImage shown = screen.copy(QRect(origin + part.topLeft(), part.size()));
        return shown == picture.copy(part).convertToFormat(QImage::Format_RGB32);
    }
};

}  // namespace

class RealWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsSet("LUMORA_NO_COMPOSITOR"))
            QSKIP(qPrintable(qEnvironmentVariable("LUMORA_NO_COMPOSITOR")));
        Session x;
        if (!x.ok()) QFAIL("no X server: run through tests/desktop/with_x.sh");
    }

    void escapeInAMenuLeavesItOneLevelAPress() {
        Program p({{"a.bmp", toImage(filled(64, 48, qRgb(255, 0, 0)))}});
        QVERIFY(p.start());
        QVERIFY(p.settle());
        const QImage idle = p.titleArea();
        p.x.click(p.fileTitle());
        QVERIFY(waitUntil([&] { return p.popupOpen(); }));
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return !p.popupOpen(); }));
        const bool active = waitUntil([&] { return p.titleArea() != idle; });  // File stays active
        QVERIFY(active);
        QVERIFY(p.running());
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return p.titleArea() == idle; }));
        QVERIFY(p.running());
        // Alt: the bar holds the keyboard with File shown active; one Escape leaves it.
        p.x.key("Alt_L");
        QVERIFY(waitUntil([&] { return p.titleArea() != idle; }));
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return p.titleArea() == idle; }));
        QVERIFY(p.running());
        // F10 does what Alt does.
        p.x.key("F10");
        QVERIFY(waitUntil([&] { return p.titleArea() != idle; }));
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return p.titleArea() == idle; }));
        QVERIFY(p.running());
        // With no menu active, Escape ends the program.
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return p.ended(); }));
        QCOMPARE(p.process.exitCode(), 0);
    }

    void focusIntoTheFileListLoadsNothing() {
        Program p({{"a.bmp", toImage(filled(64, 48, qRgb(255, 0, 0)))},
                   {"b.bmp", toImage(filled(64, 48, qRgb(0, 255, 0)))}});
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        const QPoint central = *p.centralOrigin();
        p.x.key("Tab");
        p.x.key("Tab");
        // Nothing to wait for when nothing may happen: give the program a moment, then look.
        QTest::qWait(400);
        QVERIFY(sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)));
        p.x.click(p.firstFile(central));
        QVERIFY(waitUntil([&] { return sameColour(p.thumbnailPixel(), qRgb(255, 0, 0)); }));
        p.x.key("Down");
        QVERIFY(waitUntil([&] { return sameColour(p.thumbnailPixel(), qRgb(0, 255, 0)); }));
    }

    void theSplashSitsWhereTheDesignSizeWindowIsCentred() {
#ifdef LUMORA_WAYLAND
        QSKIP("Wayland lets no program place its window: the compositor does");
#endif
        Program p({});
        QVERIFY(p.start());
        QImage splash(QStringLiteral(LUMORA_ASSETS "/splash.gif"));
        QVERIFY(!splash.isNull());
        splash = splash.convertToFormat(QImage::Format_RGB32);
        std::optional<QPoint> central;
        QVERIFY(waitUntil([&] {
            central = findPatch(p.x.grab(), splash.copy(0, 0, 32, 32));
            return central.has_value() && p.refresh() &&
                   (!underWindowManager() || !p.window.frame.isNull());
        }));
        QTest::qWait(300);  // the frame is known: the place may still be redone once
        QVERIFY(p.refresh());
        central = findPatch(p.x.grab(), splash.copy(0, 0, 32, 32));
        QVERIFY(central);
        const QMargins frame = p.window.frame;
        const int menu = central->y() - p.window.client.top();
        const QSize screen = p.x.screenSize();
        const double twips = 15.0 / ratio();
        const int left = centredPosition(float(screen.width() * twips),
                                         float(7665 + (frame.left() + frame.right()) * twips));
        const int top =
            centredPosition(float(screen.height() * twips),
                            float(5820 + (menu + frame.top() + frame.bottom()) * twips));
        const QPoint outer = p.window.client.topLeft() - QPoint(frame.left(), frame.top());
        QVERIFY2(std::abs(outer.x() - left / twips) <= 1 && std::abs(outer.y() - top / twips) <= 1,
                 qPrintable(QString("at (%1, %2), the rule gives (%3, %4)")
                                .arg(outer.x())
                                .arg(outer.y())
                                .arg(left / twips)
                                .arg(top / twips)));
    }

    // A camera photo: both bars, the corner button and the window's right edge on the screen;
    // the bars reach the last row and column; the wheel scrolls.
    void aCameraPhotoScrollsToItsLastPixel() {
        if (ratio() != 1.0) QSKIP("the ratio run checks the picture's size on screen instead");
        const QImage photo = toImage(noise(6000, 4000, 11));
        Program p({{"photo.bmp", photo}});
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(
            waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }, 30000));
        QVERIFY(p.menuCommand(1, -1));  // 実寸表示で実行
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }, 30000));
        QVERIFY(p.settle());
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }));
        const QRect screen(QPoint(0, 0), p.x.screenSize());
        const QRect client = p.window.client;
#ifdef LUMORA_WAYLAND
        // sway centres a new floating window by its client area, its title bar above that: the
        // title may reach past the output's top, the client area with its bars may not.
        const QRect outer = client;
#else
        const QRect outer = client.marginsAdded(p.window.frame);
#endif
        QVERIFY2(screen.contains(outer), qPrintable(QString("window %1,%2 %3x%4")
                                                        .arg(outer.x())
                                                        .arg(outer.y())
                                                        .arg(outer.width())
                                                        .arg(outer.height())));
        // The wheel: a notch down moves the picture up, Shift+wheel moves it left.
        const QPoint middle = client.center();
        p.x.wheel(middle, 5);
        QVERIFY(waitUntil([&] {
            const std::optional<QPoint> now = p.pictureAt(photo, QPoint(0, 400));
            return now && now->x() == origin->x() && now->y() < origin->y();
        }));
        p.x.holdKey("Shift_L", true);
        p.x.wheel(middle, 5);
        p.x.holdKey("Shift_L", false);
        QVERIFY(waitUntil([&] {
            const std::optional<QPoint> now = p.pictureAt(photo, QPoint(400, 400));
            return now && now->x() < origin->x();
        }));
        // The bars' tracks, just short of their far arrows: a click there moves by the large
        // change, which is the whole range.
        // Clicked again while the far corner is not in view: a click at the end changes nothing.
        const int bar = int(std::lround(250 / 15.0));
        const QPoint corner(5976, 3976);
        std::optional<QPoint> end;
        QVERIFY(waitUntil([&] {
            if ((end = p.pictureAt(photo, corner))) return true;
            p.x.click(QPoint(client.right() - bar / 2, client.bottom() - 2 * bar - 6));
            p.x.click(QPoint(client.right() - 2 * bar - 6, client.bottom() - bar / 2));
            QTest::qWait(100);
            return false;
        }));
        // The last column and row are in view, left of and above the bars.
        const QPoint last = *end + QPoint(5999, 3999);
        QVERIFY(last.x() < client.right() - bar + 1 && last.y() < client.bottom() - bar + 1);
        QVERIFY(screen.contains(last));
    }

    // A camera photo at actual size: the first press and a drag on the canvas leave the bars
    // and the corner button as they were, pixel for pixel, and so does the release's outline.
    void aSelectionLeavesTheBarsDrawn() {
        const QImage photo = toImage(noise(6000, 4000, 13));
        Program p({{"photo.bmp", photo}});
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(
            waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }, 30000));
        QVERIFY(p.menuCommand(1, -1));  // 実寸表示で実行
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }, 30000));
        QVERIFY(p.settle());
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }));
        // The bars' strips along the client area's right and bottom edges, the corner between:
        // from where the screen stops showing the picture to the client area's edge.
        const QRect client = p.window.client;
        const QImage shown = p.x.grab();
        const auto picture = [&](int x, int y) {
            const QPoint in = QPoint(x, y) - *origin;
            return photo.rect().contains(in) && sameColour(shown.pixel(x, y), photo.pixel(in));
        };
        int barLeft = client.right() + 1, barTop = client.bottom() + 1;
        const QPoint probe = *origin + QPoint(100, 100);
        while (barLeft > probe.x() && !picture(barLeft - 1, probe.y()))
            --barLeft;
        while (barTop > probe.y() && !picture(probe.x(), barTop - 1))
            --barTop;
        QVERIFY(barLeft < client.right() - 5 && barTop < client.bottom() - 5);  // both bars
        const QRect right(barLeft, origin->y(), client.right() - barLeft + 1,
                          client.bottom() - origin->y() + 1);
        const QRect bottom(client.left(), barTop, client.width(), client.bottom() - barTop + 1);
        const auto strips = [&] {
            const QImage screen = p.x.grab();
            return std::pair(screen.copy(right), screen.copy(bottom));
        };
        const auto before = strips();
        const QPoint centre = *origin + QPoint(300, 200);
        p.x.moveTo(centre);
        p.x.press(1);
        p.x.moveTo(centre + QPoint(20, 20));
        p.x.moveTo(centre + QPoint(30, 40));
        QTest::qWait(300);  // nothing to wait for: the bars must simply stay
        QVERIFY2(strips() == before, "the press or the drag painted over the bars");
        p.x.release(1);
        const QPoint rim = *origin + QPoint(350, 200);
        QVERIFY(
            waitUntil([&] { return sameColour(p.x.grab().pixel(rim), ~photo.pixel(350, 200)); }));
        QVERIFY2(strips() == before, "the release painted over the bars");
        // An outline that runs on under the vertical bar and off the visible part: the canvas
        // changes under the bar, the bar stays as it was.
        const QPoint nearBar(right.left() - 10, origin->y() + 200);
        p.x.moveTo(nearBar);
        p.x.press(1);
        p.x.moveTo(nearBar + QPoint(0, 60));
        p.x.release(1);
        const QPoint top = nearBar - QPoint(0, 60);
        const QPoint inPicture = top - *origin;
        QVERIFY(
            waitUntil([&] { return sameColour(p.x.grab().pixel(top), ~photo.pixel(inPicture)); }));
        QVERIFY2(strips() == before, "the outline reached over the bars");
    }

    // Every effect in turn on a photo larger than the screen: each shows its result, the
    // bars, the corner button and the menu bar stay as they were, and when all have run the
    // canvas shows exactly the engine's result (no trace of the progress clip or an outline).
    void everyEffectKeepsToTheCanvas() {
        const QImage photo = toImage(noise(2000, 1500, 17));
        Program p({{"photo.bmp", photo}});
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }));
        QVERIFY(p.menuCommand(1, -1));  // 実寸表示で実行
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }));
        QVERIFY(p.settle());
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }));
        const QPoint centre = *origin + QPoint(300, 200);
        p.x.moveTo(centre);
        p.x.press(1);
        p.x.moveTo(centre + QPoint(30, 40));
        p.x.moveTo(centre + QPoint(60, 80));
        p.x.release(1);
        QVERIFY(waitUntil([&] {
            return sameColour(p.x.grab().pixel(centre + QPoint(100, 0)), ~photo.pixel(400, 200));
        }));
        // Around the visible picture: the menu bar above it, the bars right of and below it.
        const QRect client = p.window.client;
        const QImage first = p.x.grab();
        const auto picture = [&](int x, int y) {
            const QPoint in = QPoint(x, y) - *origin;
            return photo.rect().contains(in) && sameColour(first.pixel(x, y), photo.pixel(in));
        };
        int barLeft = client.right() + 1, barTop = client.bottom() + 1;
        const QPoint probe = *origin + QPoint(100, 100);
        while (barLeft > probe.x() && !picture(barLeft - 1, probe.y()))
            --barLeft;
        while (barTop > probe.y() && !picture(probe.x(), barTop - 1))
            --barTop;
        const QList<QRect> around{
            QRect(client.left(), client.top(), client.width(), origin->y() - client.top()),
            QRect(barLeft, origin->y(), client.right() - barLeft + 1,
                  client.bottom() - origin->y() + 1),
            QRect(client.left(), barTop, client.width(), client.bottom() - barTop + 1)};
        const auto aroundNow = [&] {
            const QImage screen = p.x.grab();
            QList<QImage> parts;
            for (const QRect& r : around)
                parts << screen.copy(r);
            return parts;
        };
        const QList<QImage> before = aroundNow();
        const QRect visible(*origin, QSize(barLeft - origin->x(), barTop - origin->y()));
        struct Step {
            int title, item;
            TransformId id;
        };
        const QList<Step> steps{{1, 0, TransformId::LitNormal}, {1, 1, TransformId::LitRed},
                                {1, 2, TransformId::LitBlue},   {1, 3, TransformId::LitGreen},
                                {2, 0, TransformId::TintRed},   {2, 1, TransformId::TintBlue},
                                {2, 2, TransformId::TintIris},  {1, 4, TransformId::CutCircle}};
        QList<TransformId> done;
        for (const Step& step : steps) {
            const QImage shown = p.x.grab().copy(visible);
            QVERIFY(p.menuCommand(step.title, step.item));
            done << step.id;
            QVERIFY2(waitUntil([&] { return p.x.grab().copy(visible) != shown; }, 30000),
                     qPrintable(QString("effect %1 showed nothing").arg(done.size())));
            QVERIFY(waitUntil([&] {
                p.refresh();
                return p.window.title == QStringLiteral("------終了-------");
            }));
            QVERIFY2(waitUntil([&] { return aroundNow() == before; }, 10000),
                     qPrintable(QString("effect %1 drew outside the canvas").arg(done.size())));
        }
        const QImage expected = engineResults(toPicture(photo), done, 300, 200, 100);
        QVERIFY(waitUntil(
            [&] { return p.shows(expected, *origin, QRect(QPoint(0, 0), visible.size())); }));
    }

    // A window manager that gives the window a size of its own (ratpoison: the whole screen)
    // and ignores the sizes the program asks for: every mode paints the whole window, the
    // background colour beyond the controls, nothing of the screen or of an earlier mode.
    void aWindowTheManagerSizesIsPaintedThroughout() {
        if (qgetenv("LUMORA_WM") != "ratpoison") QSKIP("for a manager that sizes the window");
        const QImage photo = toImage(noise(64, 48, 3));
        Program p({{"photo.bmp", photo}});
        const QRgb magenta = qRgb(255, 0, 255), grey = qRgb(185, 185, 185);
        p.x.fillScreen(magenta);
        QVERIFY(p.start());
        const auto beyond = [&](QPoint from) {
            p.refresh();
            return QRect(from, p.window.client.bottomRight())
                .intersected(QRect({}, p.x.screenSize()));
        };
        // The splash: blue beyond the splash picture.
        QString wrong;
        const auto only = [&](QRect area, const QList<QRgb>& colours) {
            return waitUntil(
                [&] { return (wrong = otherThan(p.x.grab(), area, colours)).isEmpty(); }, 5000);
        };
        QVERIFY2(only(beyond(p.at(int(460 * ratio()), int(240 * ratio()))), {qRgb(0, 0, 255)}),
                 qPrintable("splash: " + wrong));
        QVERIFY(p.openBrowseByMouse());
        const QPoint central = *p.centralOrigin();
        QVERIFY2(only(beyond(central + QPoint(0, int(200 * ratio()))), {grey}),
                 qPrintable("browse: " + wrong));
        p.x.click(p.firstFile(central));
        QVERIFY(waitUntil([&] { return !sameColour(p.thumbnailPixel(), grey); }));
        QVERIFY(
            p.menuCommand(1, -1));  // 実寸表示で実行: a small window, were it the program's to size
        std::optional<QPoint> shownAt;
        QVERIFY(waitUntil([&] { return (shownAt = p.pictureAt(photo)).has_value(); }));
        const QPoint origin = *shownAt;
        // The browser's lists showed here; now it is the window's grey, or the edit frame's
        // colour where the frame (larger than the client area) reaches, as the window manager
        // may have told the program its size by now.
        const QRgb frame = p.x.grab().pixel(origin + QPoint(photo.width() + 10, 10));
        QVERIFY2(only(beyond(origin + QPoint(0, int(140 * ratio()))), {grey, frame}),
                 qPrintable("edit: " + wrong));
        QVERIFY(p.menuCommand(0, 0));  // 画像を開く: back to browse mode
        QVERIFY(waitUntil([&] { return p.centralOrigin().has_value(); }));
        QVERIFY2(only(beyond(central + QPoint(0, int(200 * ratio()))), {grey}),
                 qPrintable("browse again: " + wrong));
    }

    // Each mode keeps its window's size through the version box and the Save dialog, whatever
    // the window system says when the window has the keyboard back (a Wayland compositor may
    // send the size it last chose itself, the first window's).
    void eachModeKeepsItsSizeThroughDialogs() {
        const QImage photo = toImage(noise(640, 480, 7));
        Program p({{"photo.bmp", photo}});
        QVERIFY(p.start());
        const auto sizeAfter = [&](const std::function<void()>& dialog) {
            QVERIFY(p.settle());
            const QSize before = p.window.client.size();
            dialog();
            QVERIFY(waitUntil([&] { return p.x.windows("lumora").size() == 1; }));
            QVERIFY(p.waitForKeyboardBack());
            QTest::qWait(300);  // a late answer of the window system would come now
            QVERIFY(p.settle());
            QCOMPARE(p.window.client.size(), before);
        };
        const auto dialogHasKeyboard = [&] {
            return waitUntil([&] {
                const std::vector<TopLevel> windows = p.x.windows("lumora");
                return windows.size() == 2 &&
                       std::any_of(windows.begin(), windows.end(), [&](const TopLevel& w) {
                           return w.id != p.window.id && w.id == p.x.focusedWindow();
                       });
            });
        };
        int help = 1;  // Help's place on the menu bar: File, Help in the splash
        const auto versionBox = [&] {
            QVERIFY(p.menuCommand(help, 1));  // バージョン
            QVERIFY(dialogHasKeyboard());
            p.x.key("Return");
        };
        sizeAfter(versionBox);
        QVERIFY(p.openBrowseByMouse());
        help = 2;  // after 実寸表示で実行
        sizeAfter(versionBox);
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }));
        QVERIFY(p.menuCommand(1, -1));  // 実寸表示で実行
        QVERIFY(waitUntil([&] { return p.pictureAt(photo).has_value(); }));
        sizeAfter([&] {
            QVERIFY(p.menuCommand(0, 2));  // 画像を保存, then cancelled
            QVERIFY(dialogHasKeyboard());
            p.x.key("Escape");
        });
        help = 3;  // after Lumora and 画像に色付け
        sizeAfter(versionBox);
        // The picture still shows whole, at actual size.
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] {
            origin = p.pictureAt(photo);
            return origin && p.shows(photo, *origin, QRect(0, 0, 640, 480));
        }));
    }

    // A name from a Latin-1 system: the file list has it, and it opens at actual size.
    void aNameThatIsNotUtf8IsListedAndOpens() {
        const QImage photo = toImage(noise(200, 150, 21));
        Program p({{pathFromNative("caf\xe9.bmp"), photo}});
        QVERIFY(QFile::exists(p.pictures()));
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }));
        QVERIFY(p.menuCommand(1, -1));  // 実寸表示で実行
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] {
            origin = p.pictureAt(photo);
            return origin && p.shows(photo, *origin, QRect(0, 0, 200, 150));
        }));
    }

    // Open, mark, apply, compare with the engine, revert, save, check the file, end.
    void theWholeRoad() {
        const QImage photo = toImage(noise(640, 480, 5));
        Program p({{"photo.bmp", photo}});
        QVERIFY(p.start());
        QVERIFY(p.openBrowseByMouse());
        p.x.click(p.firstFile(*p.centralOrigin()));
        QVERIFY(waitUntil([&] { return !sameColour(p.thumbnailPixel(), qRgb(185, 185, 185)); }));
        QVERIFY(p.menuCommand(1, -1));
        std::optional<QPoint> origin;
        QVERIFY(waitUntil([&] { return (origin = p.pictureAt(photo)).has_value(); }));
        // One picture pixel is one screen pixel, at any ratio, once the window has its size.
        QVERIFY(p.settle());
        QVERIFY(waitUntil([&] {
            origin = p.pictureAt(photo);
            return origin && p.shows(photo, *origin, QRect(0, 0, 640, 480));
        }));
        // Press at the centre, drag to the rim, release: a radius of 50 picture pixels.
        const QPoint centre = *origin + QPoint(320, 240);
        p.x.moveTo(centre);
        p.x.press(1);
        p.x.moveTo(centre + QPoint(15, 20));
        p.x.moveTo(centre + QPoint(30, 40));
        p.x.release(1);
        const QPoint rim = *origin + QPoint(370, 240);
        QVERIFY(
            waitUntil([&] { return sameColour(p.x.grab().pixel(rim), ~photo.pixel(370, 240)); }));
        QVERIFY(p.menuCommand(1, 0));  // Lumora　ノーマル
        const QImage expected =
            engineResult(toPicture(photo), TransformId::LitNormal, 320, 240, 50);
        QVERIFY(waitUntil([&] { return p.shows(expected, *origin, QRect(0, 0, 640, 480)); }));
        QVERIFY(p.menuCommand(0, 1));  // 原画像に戻す
        QVERIFY(waitUntil([&] { return p.shows(photo, *origin, QRect(0, 0, 640, 480)); }));
        QVERIFY(p.menuCommand(0, 2));  // 画像を保存
        // The dialog, once it has the keyboard.
        QVERIFY(waitUntil([&] {
            const std::vector<TopLevel> windows = p.x.windows("lumora");
            return windows.size() >= 2 &&
                   std::any_of(windows.begin(), windows.end(), [&](const TopLevel& w) {
                       return w.id != p.window.id && w.id == p.x.focusedWindow();
                   });
        }));
        // Qt's own texts in the program's language: the dialog's title, from Qt's catalogue.
        QVERIFY(waitUntil([&] {
            const std::vector<TopLevel> windows = p.x.windows("lumora");
            return std::any_of(windows.begin(), windows.end(), [&](const TopLevel& w) {
                return w.id != p.window.id && w.title == QStringLiteral("名前を付けて保存");
            });
        }));
        p.x.key("Return");  // the proposed name, in the browser's folder
        const QString saved = QDir(p.pictures()).filePath("photo.BMP");
        const bool saveDone = waitUntil([&] { return loadImage(saved).ok(); });
        QVERIFY(saveDone);
        QCOMPARE(loadImage(saved).image, toPicture(photo));
        QVERIFY(waitUntil([&] { return p.x.windows("lumora").size() == 1; }));
        QVERIFY(p.waitForKeyboardBack());
        // The version box: Help, its second item; Enter presses its OK.
        QVERIFY(p.menuCommand(3, 1));
        QVERIFY(waitUntil([&] { return p.x.windows("lumora").size() == 2; }));
        QVERIFY(waitUntil([&] {
            const std::vector<TopLevel> windows = p.x.windows("lumora");
            return std::any_of(windows.begin(), windows.end(), [&](const TopLevel& w) {
                return w.id != p.window.id && w.id == p.x.focusedWindow();
            });
        }));
        p.x.key("Return");
        QVERIFY(waitUntil([&] { return p.x.windows("lumora").size() == 1; }));
        QVERIFY(p.waitForKeyboardBack());
        QVERIFY(p.menuCommand(3, 0));  // Readme: handed to the desktop's viewer, whatever it does
        p.x.key("Escape");
        QVERIFY(waitUntil([&] { return p.ended(); }));
        QCOMPARE(p.process.exitCode(), 0);
        // Nothing but the picture the user saved was written under HOME and the XDG folders.
        QStringList written;
        QDirIterator all(p.home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
        while (all.hasNext())
            written << QDir(p.home.path()).relativeFilePath(all.next());
        written.sort();
        QCOMPARE(written.join(", "),
                 QStringLiteral("Pictures, Pictures/photo.BMP, Pictures/photo.bmp"));
    }
};

LUMORA_REGISTER_TEST(RealWindowTest)

int main(int argc, char** argv) {
    return lumora::testing::runAll<QCoreApplication>(argc, argv);
}
#include "test_real_window.moc"
