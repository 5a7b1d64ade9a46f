// Qt's headers come before Xlib's, whose macros (Bool, Status, None) would break them.
#include "x_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace lumora::desktop {

namespace {
// Windows come and go while the tree is read: a vanished one is skipped, not fatal.
int ignoreErrors(Display*, XErrorEvent*) {
    // Xlib's default handler would end the process. With this one the failed call returns its
    // failure value, which the tree walk tests for. Xlib ignores the value returned here.
    return 0;
}
}  // namespace

XSession::XSession() {
    display_ = XOpenDisplay(nullptr);
    // The handler is global to the process, not tied to this display, and stays installed after
    // the session is destroyed.
    XSetErrorHandler(ignoreErrors);
}

XSession::~XSession() {
    if (display_) XCloseDisplay(display_);
}

QSize XSession::screenSize() const {
    const int screen = DefaultScreen(display_);
    return QSize(DisplayWidth(display_, screen), DisplayHeight(display_, screen));
}

void XSession::fillScreen(QRgb colour) {
    const XWindow root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, colour & 0xFFFFFF);  // a 24-bit true-colour screen
    // A new background shows only when the window is next cleared, so the root is cleared
    // explicitly.
    XClearWindow(display_, root);
    // Xlib buffers requests; XSync sends them and waits until the server has processed them. The
    // input methods below end with it for the same reason.
    XSync(display_, False);
}

// Reads the root window, and so the screen with the windows on it. A failed read gives a null
// image.
QImage XSession::grab() const {
    const QSize size = screenSize();
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, unsigned(size.width()),
                              unsigned(size.height()), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
        if (image->bits_per_pixel == 32) {
            // With 32 bits to a pixel a row can be copied whole. The source row is found through
            // bytes_per_line, as X may pad its rows. X does not define the fourth byte, so alpha
            // is then forced to 255. Other depths go through XGetPixel, which is slower but
            // unpacks any layout.
            std::memcpy(row, image->data + y * image->bytes_per_line, size_t(size.width()) * 4);
            for (int x = 0; x < size.width(); ++x)
                row[x] |= 0xFF000000u;
        } else {
            for (int x = 0; x < size.width(); ++x)
                row[x] = 0xFF000000u | quint32(XGetPixel(image, x, y));
        }
    }
    // Frees the pixel data along with the structure, so it has to come after the last row is read.
    XDestroyImage(image);
    return out;
}

QRgb XSession::pixel(QPoint at) const {
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    // 0 marks a failed read; a black pixel comes back as 0xFF000000.
    if (!image) return 0;
    const QRgb value = 0xFF000000u | quint32(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return value;
}

void XSession::moveTo(QPoint at) {
    // Screen -1 means the one the pointer is on. XTest's last argument is a delay in milliseconds,
    // and CurrentTime is 0, so the event is sent at once.
    XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
    XSync(display_, False);
}

void XSession::press(int button) {
    XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
    XSync(display_, False);
}

void XSession::release(int button) {
    XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
    XSync(display_, False);
}

void XSession::click(QPoint at, int button) {
    moveTo(at);
    press(button);
    release(button);
}

void XSession::wheel(QPoint at, int button) {
    // X reports wheel notches as buttons 4 to 7, so one click of such a button is one notch.
    click(at, button);
}

void XSession::holdKey(const char* keysym, bool down) {
    // The key comes from the server's current mapping, and the symbol may sit on any level: "A"
    // finds the same key as "a" and adds no shift. The server tracks modifiers from the key events
    // itself, so none are sent here.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
}

void XSession::key(const char* keysym) {
    holdKey(keysym, true);
    holdKey(keysym, false);
}

void XSession::keyWith(const char* modifier, const char* keysym) {
    holdKey(modifier, true);
    key(keysym);
    holdKey(modifier, false);
}

namespace {

// Returns the instance name, the first of the two strings in WM_CLASS; the class name is only
// freed. Both strings are allocated by Xlib and belong to the caller.
QString windowClassOf(Display* display, XWindow window) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return {};
    const QString name = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

// A window property's items (8-bit bytes, or 32-bit items as longs), empty when absent.
template <typename Item>
std::vector<Item> property(Display* display, XWindow window, const char* name, Atom type,
                           long most) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Item> items;
    // The limit counts 32-bit units, so 1024 allows a title of up to 4096 bytes. A property of
    // another type succeeds with a count of 0 and gives an empty vector. Items of format 32 arrive
    // as C longs, even where long has 64 bits, so they must be read as long.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data)
        items.assign(reinterpret_cast<const Item*>(data),
                     reinterpret_cast<const Item*>(data) + count);
    if (data) XFree(data);
    return items;
}

QString titleOf(Display* display, XWindow window) {
    const std::vector<char> title = property<char>(
        display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), 1024);
    return QString::fromUtf8(title.data(), qsizetype(title.size()));
}

QMargins frameOf(Display* display, XWindow window) {
    const std::vector<long> v =
        property<long>(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    // The property's order is left, right, top, bottom, while QMargins takes left, top, right,
    // bottom: {2, 3, 24, 5} becomes QMargins(2, 24, 3, 5). Without four values, the window counts
    // as frameless.
    return v.size() == 4 ? QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])) : QMargins();
}

// Walks down from the given window and stops at a match, so the windows inside a match are not
// listed. The walk has to go deep because a window manager may put a program's window inside its
// own frame window.
void collect(Display* display, XWindow window, const QString& windowClass,
             std::vector<TopLevel>& out) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    if (attributes.map_state == IsViewable &&
        windowClassOf(display, window).compare(windowClass, Qt::CaseInsensitive) == 0) {
        int x = 0, y = 0;
        XWindow child = 0;
        // The attributes give a position relative to the parent, which may be such a frame;
        // translating the window's origin gives its place on the screen.
        if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                   &child))
            return;
        out.push_back({window, QRect(x, y, attributes.width, attributes.height),
                       frameOf(display, window), attributes.override_redirect != 0,
                       titleOf(display, window)});
        return;
    }
    XWindow root = 0, parent = 0;
    XWindow* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i)
        collect(display, children[i], windowClass, out);
    // The list of children is allocated by Xlib and is freed once the recursion is done with it.
    if (children) XFree(children);
}

}  // namespace

XWindow XSession::focusedWindow() const {
    XWindow focus = 0;
    int revert = 0;
    // Besides a window, X can report None (0) or PointerRoot (1) as the focus; either is returned
    // unchanged.
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

std::vector<TopLevel> XSession::windows(const QString& windowClass) const {
    std::vector<TopLevel> found;
    XSync(display_, False);
    collect(display_, DefaultRootWindow(display_), windowClass, found);
    std::sort(found.begin(), found.end(), [](const TopLevel& a, const TopLevel& b) {
        return qint64(a.client.width()) * a.client.height() >
               qint64(b.client.width()) * b.client.height();
    });
    return found;
}

std::optional<TopLevel> XSession::mainWindow(const QString& windowClass) const {
    // Menus and similar popups set override_redirect, which collect stores as popup, so a wide
    // menu is not taken for the main window.
    for (const TopLevel& w : windows(windowClass))
        if (!w.popup && w.client.width() > 100) return w;
    return std::nullopt;
}

std::optional<TopLevel> XSession::popup(const QString& windowClass) const {
    // With several popups open, the largest is returned, as the list is sorted by area.
    for (const TopLevel& w : windows(windowClass))
        if (w.popup) return w;
    return std::nullopt;
}

}  // namespace lumora::desktop
