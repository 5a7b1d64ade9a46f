// What the user waits for in the real window, timed from the X input to the change on screen:
// a file click until its thumbnail shows, 実寸表示で実行 until the picture shows, an effect until
// its result shows. Run under a virtual X screen:
//   tests/desktop/with_x.sh --wm --size 1920x1080 -- build/bench/gui_timing PHOTO.jpg
//   LUMORA_CPUS=0-8      runs the program on those CPUs only (taskset); run this one elsewhere
//   LUMORA_PROGRAM=PATH  times another build of the program (an older one, to compare)
//   LUMORA_PERF=FILE     records the program with perf during the first round's effect
//                        (LUMORA_PERF_ALL=1: the whole machine, X server and window manager too;
//                        LUMORA_PERF_TRACE=1: system calls and their times instead of samples)
// The change is watched one pixel at a time, read straight from the server and polled every
// millisecond: the cost of one look is measured first and printed, and a time is late by at most
// one look and one pause.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "x_session.h"

// Xlib last: its macros (Bool, Status ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace lumora::desktop;

namespace {

struct MainWindow {
    XSession& x;
    TopLevel main;
    bool find() {
        const std::optional<TopLevel> found = x.mainWindow("lumora");
        if (found) main = *found;
        return found.has_value();
    }
    QRgb at(QPoint p) const { return x.grab().pixel(main.client.topLeft() + p); }
};

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// One pixel of the screen from a connection of its own: a 1 x 1 image, where a whole-screen grab
// moves megabytes.
class PixelProbe {
  public:
    PixelProbe() : display_(XOpenDisplay(nullptr)) {}
    ~PixelProbe() {
        if (display_) XCloseDisplay(display_);
    }
    PixelProbe(const PixelProbe&) = delete;
    PixelProbe& operator=(const PixelProbe&) = delete;
    QRgb at(QPoint p) const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), p.x(), p.y(), 1, 1,
                                  AllPlanes, ZPixmap);
        if (!image) return 0;
        const QRgb pixel = 0xFF000000u | QRgb(XGetPixel(image, 0, 0));
        XDestroyImage(image);
        return pixel;
    }

  private:
    Display* display_;
};

// Waits until the pixel at p is no longer `from`; false after the time limit.
bool waitForChange(const PixelProbe& probe, QPoint p, QRgb from, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (probe.at(p) == from) {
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
    PixelProbe probe;
    if (!x.ok()) return 1;
    const QByteArray cpus = qgetenv("LUMORA_CPUS"), perfFile = qgetenv("LUMORA_PERF");
    // The cost of one look, over a few hundred.
    QElapsedTimer looks;
    looks.start();
    for (int i = 0; i < 300; ++i)
        probe.at(QPoint(i % 100, 0));
    const double lookMs = msSince(looks) / 300;
    std::vector<double> click, actual, effect;
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir home;
        QDir(home.path()).mkpath("Pictures");
        QFile::copy(QString::fromLocal8Bit(argv[1]), home.filePath("Pictures/photo.jpg"));
        QProcess lumora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        lumora.setProcessEnvironment(env);
        const QString program = qEnvironmentVariable("LUMORA_PROGRAM", LUMORA_PROGRAM);
        if (cpus.isEmpty())
            lumora.start(program, {});
        else
            lumora.start("taskset", {"-c", QString::fromLatin1(cpus), program});
        MainWindow w{x, {}};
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
        const QPoint thumbnail = w.main.client.topLeft() + QPoint(96, 100 + 19);  // below the bar
        const QRgb grey = probe.at(thumbnail);
        QElapsedTimer t;
        t.start();
        x.click(w.main.client.topLeft() + QPoint(360 + 40, 8 + 9 + 19));
        waitForChange(probe, thumbnail, grey);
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
        const QPoint middle =
            w.main.client.topLeft() + QPoint(w.main.client.width() / 2, w.main.client.height() / 2);
        waitForChange(probe, middle, qRgb(240, 240, 240));
        actual.push_back(msSince(t));
        // An effect with no circle marked (radius 0): the whole picture darkens.
        QThread::msleep(300);
        const QRgb plain = probe.at(middle);
        x.key("F10");
        QThread::msleep(100);
        x.key("Right");
        x.key("Down");
        QProcess perf;
        if (round == 0 && !perfFile.isEmpty()) {
            // LUMORA_PERF_ALL=1: every process, the X server and the window manager too.
            const QStringList target = qEnvironmentVariableIsSet("LUMORA_PERF_ALL")
                                           ? QStringList{"-a"}
                                           : QStringList{"-p", QString::number(lumora.processId())};
            // LUMORA_PERF_TRACE=1: the program's system calls with their times, not samples.
            const QStringList how = qEnvironmentVariableIsSet("LUMORA_PERF_TRACE")
                                        ? QStringList{"trace", "-T"}
                                        : QStringList{"record", "-F", "4000", "-g"};
            perf.start("perf", how + QStringList{"-o", QString::fromLocal8Bit(perfFile)} + target);
            perf.waitForStarted();
            QThread::msleep(1500);  // perf attaches to every thread
        }
        QThread::msleep(300);
        t.start();
        x.key("Return");
        waitForChange(probe, middle, plain);
        effect.push_back(msSince(t));
        if (perf.state() != QProcess::NotRunning) {
            QThread::msleep(50);
            ::kill(pid_t(perf.processId()), SIGINT);
            perf.waitForFinished();
        }
        lumora.kill();
        lumora.waitForFinished();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("one look at a pixel          %.2f ms (and 1 ms between looks)\n", lookMs);
    std::printf("file click -> thumbnail      %.0f ms\n", median(click));
    std::printf("actual size -> picture shown %.0f ms\n", median(actual));
    std::printf("Lumora normal -> result      %.0f ms\n", median(effect));
    return 0;
}
