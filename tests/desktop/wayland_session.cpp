/*
 * Drives a sway desktop from a test process over two routes. Input goes through virtual devices on
 * the session's own Wayland connection, while screenshots and window lists come from running grim
 * and swaymsg and parsing what they print. The constructor must get through its whole chain before
 * input can work: bind globals, create devices, upload the keymap, read the output's size and
 * scale; ok() tells whether it did. Sway's logical coordinates are multiplied by the scale, so
 * callers deal in device pixels throughout. Popups, absent from sway's tree, are searched for in a
 * screenshot.
 */
#include "wayland_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <ctime>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace lumora::desktop {

// Filled step by step by the constructor, which returns at the first failure, so a member can
// still be null; the destructor and ok() test for that.
struct WaylandSession::Wayland {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keys = nullptr;  // the keyboard's modifiers, which the compositor takes as sent
    QSize output;               // the output in the compositor's logical pixels
    double scale = 1;  // device pixels to a logical one; the session counts in device pixels

    // Protocol objects go before the connection they live on: destroying one after
    // wl_display_disconnect would touch a freed display. The xkb objects do not depend on the
    // connection, and each holds its own reference to what it was made from.
    ~Wayland() {
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
        if (keys) xkb_state_unref(keys);
        if (keymap) xkb_keymap_unref(keymap);
        if (xkb) xkb_context_unref(xkb);
    }
};

namespace {

// Called once for each global the compositor announces, during the constructor's first round trip.
// Globals that match none of the three interfaces are ignored.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* w = static_cast<WaylandSession::Wayland*>(data);
    const auto bind = [&](const wl_interface& wanted) {
        // Version 1 is requested whatever the compositor offers, so only requests and events of
        // version 1 may be used on these objects.
        return wl_registry_bind(registry, name, &wanted, 1);
    };
    // The first seat wins; both virtual devices are created on it.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !w->seat)
        w->seat = static_cast<wl_seat*>(bind(wl_seat_interface));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        w->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            bind(zwlr_virtual_pointer_manager_v1_interface));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        w->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bind(zwp_virtual_keyboard_manager_v1_interface));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

// libwayland keeps a pointer to the listener instead of copying it, so it has to outlive the
// registry.
const wl_registry_listener registryListener{global, globalRemove};

// Milliseconds for event timestamps: 12 s and 345678901 ns give 12345. The cast wraps after about
// 49 days, which suits Wayland's 32-bit times.
uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Runs swaymsg to its end and returns what it printed. A missing program, a timeout of ten seconds
// or a non-zero exit all give empty bytes, which parse to an empty JSON array or object, so
// callers see "nothing found" instead of an error.
QByteArray swaymsg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    if (!process.waitForFinished(10000)) return {};
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

QImage readPpm(const QByteArray& bytes) {
    // P6, width, height, 255, one white-space byte, then RGB triples.
    int fields[3] = {};
    // Parsing starts behind the two magic bytes, and each loop checks the size, so short input
    // merely leaves fields at 0 and is rejected below. For "P6\n2 1\n255\n" the digits end at
    // offset 10, and the step over one white-space byte puts the pixels at 11. Skipping more would
    // eat pixels whose value happens to be a white-space code.
    qsizetype at = 2;
    for (int& field : fields) {
        while (at < bytes.size() && std::isspace(uchar(bytes[at])))
            ++at;
        while (at < bytes.size() && std::isdigit(uchar(bytes[at])))
            field = field * 10 + (bytes[at++] - '0');
    }
    ++at;
    const int width = fields[0], height = fields[1];
    // The product is taken in qsizetype so that a large image cannot overflow int. A 2 by 1 image
    // needs 6 bytes after the header.
    if (!bytes.startsWith("P6") || width <= 0 || height <= 0 ||
        bytes.size() - at < qsizetype(width) * height * 3)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData() + at);
    for (int y = 0; y < height; ++y) {
        // Each row is fetched through scanLine, while the source pointer runs on across rows, as
        // PPM rows have no padding.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, data += 3)
            row[x] = qRgb(data[0], data[1], data[2]);
    }
    return image;
}

QImage grim(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("grim"), arguments + QStringList{"-t", "ppm", "-"});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
    return readPpm(process.readAllStandardOutput());
}

// A missing rectangle or member reads as 0, so a node without the entry gives an empty rectangle
// at the origin.
QRect rectOf(const QJsonObject& node, const char* name) {
    const QJsonObject r = node.value(QLatin1String(name)).toObject();
    return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                 r.value("height").toInt());
}

// Position and size are rounded separately: at a scale of 1.5, a rectangle at (3, 5) of 101 by 50
// becomes one at (5, 8) of 152 by 75.
QRect scaled(const QRect& r, double scale) {
    return QRect(QPoint(qRound(r.x() * scale), qRound(r.y() * scale)),
                 QSize(qRound(r.width() * scale), qRound(r.height() * scale)));
}

// Walks the tree depth first and appends each matching node, in tree order; windows() sorts
// afterwards. Children are visited even below a match. A node without a "visible" entry counts as
// visible.
void collect(const QJsonObject& node, const QString& appId, double scale,
             std::vector<TopLevel>& out) {
    if (node.value("app_id").toString() == appId && node.value("visible").toBool(true)) {
        const QRect outer = rectOf(node, "rect");
        const QRect inner = rectOf(node, "window_rect");
        // The title bar lies above the container's rectangle, or at its top.
        QRect whole = outer;
        // window_rect is relative to rect. An inner top smaller than the title's height means the
        // title bar is not inside rect, so the top moves up while the bottom stays. With rect (0,
        // 24) 800 by 576, a title of 24 and window_rect (2, 0) 796 by 574, the whole starts at y
        // 0, the client at (2, 24), and the margins are left 2, top 24, right 2, bottom 2.
        const int title = rectOf(node, "deco_rect").height();
        if (title > 0 && inner.top() < title) whole.setTop(outer.top() - title);
        // (sway's tree does not say where a window smaller than its tile lies in it: the
        // program takes its tile's size, and the tests check that it does.)
        const QRect client(outer.topLeft() + inner.topLeft(), inner.size());
        // Both rectangles are scaled before they are subtracted, so the margins are in device
        // pixels like the client area.
        const QRect shown = scaled(client, scale);
        const QRect framed = scaled(whole, scale);
        out.push_back({quint64(node.value("id").toInteger()), shown,
                       QMargins(shown.left() - framed.left(), shown.top() - framed.top(),
                                framed.right() - shown.right(), framed.bottom() - shown.bottom()),
                       false, node.value("name").toString()});
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            collect(child.toObject(), appId, scale, out);
}

std::optional<quint64> focusedIn(const QJsonObject& node) {
    // The suffix accepts both "con" and "floating_con" and leaves out workspaces and outputs,
    // which can carry the focus when no window has it.
    if (node.value("focused").toBool() && node.value("type").toString().endsWith("con"))
        return quint64(node.value("id").toInteger());
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            if (const std::optional<quint64> found = focusedIn(child.toObject())) return found;
    return std::nullopt;
}

}  // namespace

WaylandSession::WaylandSession() : w_(std::make_unique<Wayland>()) {
    w_->display = wl_display_connect(nullptr);
    if (!w_->display) return;
    w_->registry = wl_display_get_registry(w_->display);
    wl_registry_add_listener(w_->registry, &registryListener, w_.get());
    // The registry's announcements arrive only when events are dispatched; without this wait all
    // three globals would still be null at the check below.
    wl_display_roundtrip(w_->display);
    if (!w_->seat || !w_->pointerManager || !w_->keyboardManager) return;
    w_->pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(w_->pointerManager, w_->seat);
    w_->keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(w_->keyboardManager, w_->seat);
    // A US keyboard, given to the compositor as the keyboard's own keymap.
    w_->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    w_->keymap = xkb_keymap_new_from_names(w_->xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!w_->keymap) return;
    w_->keys = xkb_state_new(w_->keymap);
    // The text is allocated with malloc and belongs to the caller, hence the free once it is in
    // the file. The size counts the terminating zero, which the compositor expects in the mapped
    // keymap.
    char* text = xkb_keymap_get_as_string(w_->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("lumora-test-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == ssize_t(size);
    std::free(text);
    if (!written) {
        if (fd >= 0) close(fd);
        return;
    }
    // The keymap has to reach the compositor before the first key event, which the protocol
    // otherwise treats as an error. libwayland duplicates the descriptor while queueing the
    // request, so it can be closed at once.
    zwp_virtual_keyboard_v1_keymap(w_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   uint32_t(size));
    close(fd);
    const QJsonArray outputs =
        QJsonDocument::fromJson(swaymsg({"-t", "get_outputs", "-r"})).array();
    // Only the first output is used. The size is set nowhere else, so it stays empty if any
    // earlier step returned.
    if (!outputs.isEmpty()) {
        w_->output = rectOf(outputs.first().toObject(), "rect").size();
        w_->scale = outputs.first().toObject().value("scale").toDouble(1);
    }
    roundtrip();
}

WaylandSession::~WaylandSession() = default;

// The output's size stands for the last steps too: it is known only after the keymap was sent and
// sway answered.
bool WaylandSession::ok() const {
    return w_->display && w_->pointer && w_->keyboard && w_->keys && !w_->output.isEmpty();
}

// Sends the queued requests and blocks until the compositor has handled them. The input methods
// end with it, so a later one cannot overtake an earlier one and a screenshot is not taken before
// the input arrived.
void WaylandSession::roundtrip() {
    if (w_->display) wl_display_roundtrip(w_->display);
}

QSize WaylandSession::screenSize() const {
    // An output of 1280 by 720 logical pixels at a scale of 2 gives 2560 by 1440.
    return (QSizeF(w_->output) * w_->scale).toSize();
}

void WaylandSession::fillScreen(QRgb colour) {
    // The mask drops alpha and the padding keeps leading zeros: qRgb(0, 128, 255) becomes
    // "0080ff".
    command(QString("output * background #%1 solid_color")
                .arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')));
}

QImage WaylandSession::grab() const {
    return grim({});
}

QRgb WaylandSession::pixel(QPoint at) const {
    if (w_->scale != 1) {  // grim's region is in logical pixels
        const QImage all = grab();
        // A result of 0 means the pixel could not be read. It differs from black, as grabbed
        // pixels have an alpha of 255.
        return all.rect().contains(at) ? all.pixel(at) : 0;
    }
    const QImage one = grim({"-g", QString("%1,%2 1x1").arg(at.x()).arg(at.y())});
    return one.isNull() ? 0 : one.pixel(0, 0);
}

void WaylandSession::moveTo(QPoint at) {
    const QSize size = screenSize();  // the position's share of the output, in device pixels
    // The compositor divides the position by the extent sent with it, so x 1280 of 2560 is the
    // middle whatever the scale. The request takes unsigned numbers; negative coordinates are held
    // at 0 so that they do not wrap to huge ones.
    zwlr_virtual_pointer_v1_motion_absolute(w_->pointer, now(), uint32_t(std::max(0, at.x())),
                                            uint32_t(std::max(0, at.y())), uint32_t(size.width()),
                                            uint32_t(size.height()));
    // Input events are grouped, and the frame closes the group.
    zwlr_virtual_pointer_v1_frame(w_->pointer);
    roundtrip();
}

namespace {
uint32_t evdevButton(int button) {
    // Takes X's button numbers: 2 is middle, 3 is right, and every other number is left.
    return button == 3 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT;
}
}  // namespace

void WaylandSession::press(int button) {
    zwlr_virtual_pointer_v1_button(w_->pointer, now(), evdevButton(button),
                                   WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(w_->pointer);
    roundtrip();
}

void WaylandSession::release(int button) {
    zwlr_virtual_pointer_v1_button(w_->pointer, now(), evdevButton(button),
                                   WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(w_->pointer);
    roundtrip();
}

void WaylandSession::click(QPoint at, int button) {
    moveTo(at);
    press(button);
    release(button);
}

void WaylandSession::wheel(QPoint at, int button) {
    moveTo(at);
    const uint32_t axis =
        button >= 6 ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL;
    // Button 4 gives the vertical axis with -1 step and a distance of -15, button 7 the horizontal
    // axis with +1 and +15. Source, distance and step are sent in one frame, so they describe a
    // single notch.
    const int steps = (button == 4 || button == 6) ? -1 : 1;
    zwlr_virtual_pointer_v1_axis_source(w_->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(w_->pointer, now(), axis, wl_fixed_from_int(15 * steps),
                                          steps);
    zwlr_virtual_pointer_v1_frame(w_->pointer);
    roundtrip();
}

// Finds the first key whose unshifted symbol is the wanted one, by trying every keycode of the
// keymap. Only level 0 of layout 0 is searched, so "a" is found but "A" is not; a capital takes
// keyWith with a shift key.
void WaylandSession::holdKey(const char* keysym, bool down) {
    const xkb_keysym_t wanted = xkb_keysym_from_name(keysym, XKB_KEYSYM_NO_FLAGS);
    const xkb_keycode_t last = xkb_keymap_max_keycode(w_->keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(w_->keymap); code <= last; ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(w_->keymap, code, 0, 0, &syms);
        if (std::find(syms, syms + count, wanted) == syms + count) continue;
        // xkb keycodes lie 8 above the evdev codes the protocol carries: Escape is 9 in the keymap
        // and 1 on the wire.
        zwp_virtual_keyboard_v1_key(
            w_->keyboard, now(), code - 8,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // A virtual keyboard's modifiers are what it says they are, not what its keys did.
        if (xkb_state_update_key(w_->keys, code, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0)
            zwp_virtual_keyboard_v1_modifiers(
                w_->keyboard, xkb_state_serialize_mods(w_->keys, XKB_STATE_MODS_DEPRESSED),
                xkb_state_serialize_mods(w_->keys, XKB_STATE_MODS_LATCHED),
                xkb_state_serialize_mods(w_->keys, XKB_STATE_MODS_LOCKED),
                xkb_state_serialize_layout(w_->keys, XKB_STATE_LAYOUT_EFFECTIVE));
        roundtrip();
        return;
    }
    // Reached only when no key matched; nothing was sent then.
    qWarning("no key for %s on the test keyboard", keysym);
}

void WaylandSession::key(const char* keysym) {
    holdKey(keysym, true);
    holdKey(keysym, false);
}

void WaylandSession::keyWith(const char* modifier, const char* keysym) {
    // The modifier encloses the whole key stroke, and its release clears the modifier state again,
    // which would otherwise affect later keys.
    holdKey(modifier, true);
    key(keysym);
    holdKey(modifier, false);
}

bool WaylandSession::command(const QString& command) const {
    const QJsonArray replies = QJsonDocument::fromJson(swaymsg({"-r", command})).array();
    // Sway answers with one reply for each command in the string, and all must succeed. The test
    // for an empty array is needed because all_of is true for no elements, which would turn a
    // failed swaymsg into success.
    return !replies.isEmpty() &&
           std::all_of(replies.begin(), replies.end(), [](const QJsonValue& reply) {
               return reply.toObject().value("success").toBool();
           });
}

quint64 WaylandSession::focusedWindow() const {
    const QJsonObject tree = QJsonDocument::fromJson(swaymsg({"-t", "get_tree", "-r"})).object();
    return focusedIn(tree).value_or(0);
}

std::vector<TopLevel> WaylandSession::windows(const QString& appId) const {
    std::vector<TopLevel> found;
    collect(QJsonDocument::fromJson(swaymsg({"-t", "get_tree", "-r"})).object(), appId, w_->scale,
            found);
    std::sort(found.begin(), found.end(), [](const TopLevel& a, const TopLevel& b) {
        // Areas are compared in 64 bits, so the product cannot overflow int.
        return qint64(a.client.width()) * a.client.height() >
               qint64(b.client.width()) * b.client.height();
    });
    return found;
}

std::optional<TopLevel> WaylandSession::mainWindow(const QString& appId) const {
    for (const TopLevel& w : windows(appId))
        if (w.client.width() > 100) return w;
    return std::nullopt;
}

// Qt's menus (its Fusion style) are a one-pixel grey frame (two at a scale of 2) around a
// white ground, the frame's left edge running up to the menu bar it hangs from. A list box is
// framed the same way, but the window's ground lies between it and the menu bar.
std::optional<TopLevel> WaylandSession::popup(const QString& appId) const {
    const std::optional<TopLevel> main = mainWindow(appId);
    if (!main) return std::nullopt;
    // One screenshot serves the whole search, so all pixels belong to the same moment. If it
    // failed, its rectangle is empty and the corner test below returns.
    const QImage screen = grab();
    const QRect area = screen.rect();
    // One pixel in from the window's corner, the colour is taken as the menu bar's ground; the bar
    // ends where that column first changes colour.
    const QPoint corner = main->client.topLeft() + QPoint(1, 1);
    if (!area.contains(corner)) return std::nullopt;
    const QRgb bar = screen.pixel(corner);
    int menuBottom = corner.y();
    while (menuBottom < area.bottom() && screen.pixel(corner.x(), menuBottom) == bar)
        ++menuBottom;
    const auto white = [](QRgb c) { return (c & 0xFFFFFF) == 0xFFFFFF; };
    const auto grey = [](QRgb c) {
        return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) >= 100 && qRed(c) <= 200;
    };
    const auto highlight = [](QRgb c) { return qBlue(c) > qRed(c) + 40; };
    // Looks through at most about 200 rows below the bar, row by row from the left, for grey
    // followed by white. The first candidate that also hangs from the bar is returned.
    for (int y = menuBottom + 2; y < std::min(area.bottom(), menuBottom + 200); ++y) {
        for (int x = area.left(); x + 14 < area.right(); ++x) {
            const QRgb frame = screen.pixel(x, y);
            if (!grey(frame)) continue;
            int inside = x + 1;
            // Steps over the frame's full thickness, so one and two pixels work alike; the 12
            // pixels after it must all be white.
            while (inside < area.right() && screen.pixel(inside, y) == frame)
                ++inside;
            bool ground = true;
            for (int i = 0; i < 12 && ground; ++i)
                ground = white(screen.pixel(inside + i, y));
            if (!ground) continue;
            // The frame's edge reaches the menu bar, or the bar's own last rows: at an output
            // scale of 2 a row of the bar's ground lies between its border and the popup.
            bool hangs = true;
            // Follows the left edge upwards from the candidate. With menuBottom at 24, rows 25 to
            // 27 may also show the bar's colour, but from 28 on only the frame's colour or a
            // clearly blue highlight passes. A list box fails here, as the window's ground
            // interrupts its edge.
            for (int up = y - 1; up > menuBottom && hangs; --up) {
                const QRgb c = screen.pixel(x, up);
                hangs = c == frame || highlight(c) || (c == bar && up <= menuBottom + 3);
            }
            if (!hangs) continue;
            // From inside the frame, the next pixel of the frame's colour to the right and
            // downwards marks the far edges. The downward scan runs one column further in.
            int right = inside;
            while (right < area.right() && screen.pixel(right, y) != frame)
                ++right;
            int bottom = y;
            while (bottom < area.bottom() && screen.pixel(inside + 1, bottom) != frame)
                ++bottom;
            TopLevel menu;
            // The top is the bar's lower end and not the row of the match, which may lie further
            // down in the menu. The id stays 0, as sway has none for a popup.
            menu.client = QRect(QPoint(x, menuBottom), QPoint(right, bottom));
            menu.popup = true;
            return menu;
        }
    }
    return std::nullopt;
}

}  // namespace lumora::desktop
