// What the user waits for in the real window, timed from the X input to the change on screen:
// a file click until its thumbnail shows, 実寸表示で実行 until the picture shows, an effect until
// its result shows. Run under a virtual X screen:
//   tests/desktop/with_x.sh --wm --size 1920x1080 -- build/bench/gui_timing PHOTO.jpg
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "x_session.h"

using namespace lumora::desktop;

namespace {

struct Window {
    XSession& x;
    TopLevel main;
    bool find() {
        const std::optional<TopLevel> found = x.mainWindow("lumora");
        if (found) main = *found;
        return found.has_value();
    }
    QRgb at(QPoint p) const { return x.pixel(main.client.topLeft() + p); }
};

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Waits on the screen with looks 1 ms apart (waitUntil's 15 ms steps are too coarse to time by).
bool pollUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QThread::usleep(1000);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_timing PHOTO\n");
        return 2;
    }
    XSession x;
    if (!x.ok()) return 1;
    std::vector<double> click, actual, effect;
    // What one look at the screen costs: each time below includes up to one such look after the
    // change (the polls run back to back).
    double pollMs = 0;
    {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 200; ++i)
            x.pixel(QPoint(0, 0));
        pollMs = msSince(t) / 200;
    }
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir home;
        QDir(home.path()).mkpath("Pictures");
        QFile::copy(QString::fromLocal8Bit(argv[1]), home.filePath("Pictures/photo.jpg"));
        QProcess lumora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        lumora.setProcessEnvironment(env);
        lumora.start(QStringLiteral(LUMORA_PROGRAM), {});
        Window w{x, {}};
        if (!waitUntil([&] { return w.find(); })) return 1;
        QThread::msleep(500);  // the window settles (placed again once framed)
        w.find();
        // Browse mode by the keyboard, then a click on the file list's first row.
        x.key("F10");
        QThread::msleep(100);
        x.key("Down");
        QThread::msleep(100);
        x.key("Return");
        QThread::msleep(500);
        w.find();
        const QPoint thumbnail(96, 100 + 19);  // below the menu bar
        const QRgb grey = w.at(thumbnail);
        QElapsedTimer t;
        t.start();
        x.click(w.main.client.topLeft() + QPoint(360 + 40, 8 + 9 + 19));
        pollUntil([&] { return w.at(thumbnail) != grey; }, 10000);
        click.push_back(msSince(t));
        // 実寸表示で実行: the window grows to the picture.
        QThread::msleep(300);
        const QRect before = w.main.client;
        x.key("F10");
        QThread::msleep(100);
        t.start();
        x.key("Right");
        x.key("Return");
        waitUntil([&] { return w.find() && w.main.client != before; }, 10000);
        const QPoint middle(w.main.client.width() / 2, w.main.client.height() / 2);
        const QRgb shown = w.at(middle);
        waitUntil([&] { return w.at(middle) != qRgb(240, 240, 240); }, 10000);
        actual.push_back(msSince(t));
        // An effect with no circle marked (radius 0): the whole picture darkens.
        QThread::msleep(300);
        const QRgb plain = w.at(middle);
        x.key("F10");
        QThread::msleep(100);
        x.key("Right");
        x.key("Down");
        QThread::msleep(300);
        t.start();
        x.key("Return");
        pollUntil([&] { return w.at(middle) != plain; }, 10000);
        effect.push_back(msSince(t));
        Q_UNUSED(shown);
        lumora.kill();
        lumora.waitForFinished();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "one look at the screen       %.2f ms (each time below holds up to one look and a\n"
        "                             1 ms pause after the change)\n",
        pollMs);
    std::printf("file click -> thumbnail      %.0f ms\n", median(click));
    std::printf("actual size -> picture shown %.0f ms\n", median(actual));
    std::printf("Lumora normal -> result      %.0f ms\n", median(effect));
    return 0;
}
