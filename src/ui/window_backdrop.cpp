// Qt's headers come before xcb's.
#include "ui/window_backdrop.h"

#include <QGuiApplication>
#include <QWidget>
#include <bit>
#include <cmath>
#include <memory>

#include <xcb/xcb.h>

namespace lumora {

namespace {

// The colour as a pixel value of a true-colour visual with these channel masks.
quint32 pixelFor(QColor colour, const xcb_visualtype_t& visual) {
    const auto channel = [](int value, quint32 mask) -> quint32 {
        if (!mask) return 0;
        const int shift = std::countr_zero(mask);
        const quint32 top = mask >> shift;
        return (quint32(std::lround(value * double(top) / 255.0)) << shift) & mask;
    };
    return channel(colour.red(), visual.red_mask) | channel(colour.green(), visual.green_mask) |
           channel(colour.blue(), visual.blue_mask);
}

const xcb_visualtype_t* findVisual(xcb_connection_t* connection, xcb_visualid_t id) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == id) return visuals.data;
    return nullptr;
}

}  // namespace

void paintBeyondKnownSize(QWidget& window, QColor background) {
    // Only on the X platform itself (the offscreen one answers for X too, without a server).
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window.isWindow() || !window.testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    const auto id = xcb_window_t(window.winId());
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id),
                                        nullptr),
        &std::free);
    if (!attributes) return;
    const xcb_visualtype_t* visual = findVisual(connection, attributes->visual);
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return;
    const quint32 pixel = pixelFor(background, *visual);
    xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXEL, &pixel);
    // Right of and below the size the toolkit knows, in the window's device pixels; a clear
    // beyond the window's real edge does nothing.
    const double ratio = window.devicePixelRatioF();
    const auto known = [ratio](int logical) { return quint16(std::ceil(logical * ratio)); };
    const quint16 width = known(window.width()), height = known(window.height());
    xcb_clear_area(connection, 0, id, qint16(width), 0, 0, 0);
    xcb_clear_area(connection, 0, id, 0, qint16(height), width, 0);
    xcb_flush(connection);
}

}  // namespace lumora
