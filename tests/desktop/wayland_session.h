#pragma once
// A client of the test's sway compositor, with what the X tier's session offers: it reads the
// output (grim), sends real input through a virtual pointer and a virtual keyboard of its own,
// as a user's mouse and keyboard would, and finds the program's windows (sway's tree).
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screen_search.h"

namespace lumora::desktop {

struct TopLevel {
    quint64 id = 0;      // sway's container id
    QRect client;        // the window's own area on the output, menu bar included
    QMargins frame;      // the compositor's title bar and borders around it
    bool popup = false;  // never set: sway's tree has no popups (see popup())
    QString title;
};

class WaylandSession {
  public:
    WaylandSession();
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;
    bool ok() const;

    QSize screenSize() const;
    void fillScreen(QRgb colour);  // sway's background behind every window
    QImage grab() const;           // the whole output, RGB32
    QRgb pixel(QPoint at) const;

    void moveTo(QPoint at);
    void press(int button);
    void release(int button);
    void click(QPoint at, int button = 1);
    void wheel(QPoint at, int button);  // 4 up, 5 down, 6 left, 7 right
    void key(const char* keysym);       // press and release, e.g. "Escape", "F10", "Alt_L"
    void keyWith(const char* modifier, const char* keysym);
    void holdKey(const char* keysym, bool down);

    // The window that has the keyboard, or 0.
    quint64 focusedWindow() const;

    // The program's windows (its app_id) that sway shows, largest first.
    std::vector<TopLevel> windows(const QString& appId) const;
    std::optional<TopLevel> mainWindow(const QString& appId) const;
    // A menu popup of the main window: sway does not list popups, so it is found by its
    // pixels, a menu's frame hanging from the main window's menu bar.
    std::optional<TopLevel> popup(const QString& appId) const;

    // A command to sway (swaymsg), e.g. "floating disable"; true when sway took it.
    bool command(const QString& command) const;

    struct Wayland;  // the connection and the devices

  private:
    std::unique_ptr<Wayland> w_;
    void roundtrip();
};

}  // namespace lumora::desktop
