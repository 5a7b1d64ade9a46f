#pragma once
// A client of the test's X server: it reads the screen and sends real input through XTest, as a
// user's mouse and keyboard would, and finds the program's windows.
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "screen_search.h"

typedef struct _XDisplay Display;
typedef unsigned long XWindow;

namespace lumora::desktop {

struct TopLevel {
    XWindow id = 0;
    QRect client;        // the window's own area on the screen, menu bar included
    QMargins frame;      // the window manager's frame around it (none on a bare server)
    bool popup = false;  // override-redirect: a menu's popup
    QString title;
};

class XSession {
  public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool ok() const { return display_ != nullptr; }

    QSize screenSize() const;
    // The screen's own background (what shows where no window paints) in one colour.
    void fillScreen(QRgb colour);
    QImage grab() const;          // the whole screen, RGB32
    QRgb pixel(QPoint at) const;  // one pixel of the screen, read alone (cheap enough to poll)

    void moveTo(QPoint at);
    void press(int button);
    void release(int button);
    void click(QPoint at, int button = 1);
    void wheel(QPoint at, int button);  // 4 up, 5 down, 6 left, 7 right
    void key(const char* keysym);       // press and release, e.g. "Escape", "F10", "Alt_L"
    void keyWith(const char* modifier, const char* keysym);
    void holdKey(const char* keysym, bool down);

    // The window that has the keyboard, or 0.
    XWindow focusedWindow() const;

    // The program's mapped windows (its WM_CLASS), largest first.
    std::vector<TopLevel> windows(const QString& windowClass) const;
    // Its main window (the largest that is not a popup), and its open popup menu.
    std::optional<TopLevel> mainWindow(const QString& windowClass) const;
    std::optional<TopLevel> popup(const QString& windowClass) const;

  private:
    Display* display_ = nullptr;
};

}  // namespace lumora::desktop
