#pragma once
// The window's arithmetic as pure functions on values: the centring rule, the thumbnail fitting
// rule, the edit-mode layout and the arrow-key stepping. Geometry is in twips (1/1440 inch) as
// single-precision values, exactly as the rules state it; the window converts to device pixels
// in one place (Units) and only applies these results.
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ui/input_codes.h"

namespace lumora {

// Twips per device pixel: 1440 / (logical dpi x device pixel ratio), 15 at 96 dpi and ratio 1.
// Every rule counts in device pixels, so that one picture pixel is one screen pixel on any
// screen; the widgets' own geometry is in logical pixels, the device pixels over the ratio.
struct Units {
    double twipsPerPixel = 15.0;
    double devicePixelRatio = 1.0;
    static Units forDpi(double logicalDpi, double ratio = 1.0) {
        const double dpi = logicalDpi > 0 ? logicalDpi : 96.0;
        const double r = ratio > 0 ? ratio : 1.0;
        return {1440.0 / (dpi * r), r};
    }
    double toPixels(double twips) const { return twips / twipsPerPixel; }
    double toTwips(double pixels) const { return pixels * twipsPerPixel; }
    // Device pixels to the widgets' logical pixels and back.
    int toLogical(double devicePixels) const {
        return int(std::lround(devicePixels / devicePixelRatio));
    }
    double toDevice(double logicalPixels) const { return logicalPixels * devicePixelRatio; }
    // A widget's logical pixels in twips.
    double logicalToTwips(double logicalPixels) const { return toTwips(toDevice(logicalPixels)); }
};

// A size in twips as device pixels, each side rounded half to even; device pixels as the
// widgets' logical pixels.
QSize designPixels(QSize twips, Units units);
QSize toLogical(QSize device, Units units);

// left = (screen - outer), rounded half to even, then halved truncating toward zero.
int centredPosition(float screen, float outer);

// The thumbnail's place and size in window pixels, fitted into the 160 x 160 area at (16, 20).
inline constexpr int kThumbnailSide = 160;  // the thumbnail area's side, pixels
inline constexpr int kThumbnailLeft = 16;   // the area's top-left corner, window pixels
inline constexpr int kThumbnailTop = 20;
// The frame drawn around the area in browse mode, as the design gives it: (6, 6) and the pair
// (180, 186) read as a size, so (6, 6)-(186, 192), with the same 6-pixel gap to the browser frame
// as to the window's edge.
inline constexpr QRect kThumbnailFrame(6, 6, 180, 186);

struct ThumbnailPlace {
    int left, top, width, height;
    friend bool operator==(const ThumbnailPlace&, const ThumbnailPlace&) = default;
};
ThumbnailPlace fitThumbnail(float width, float height);

inline constexpr float kBar = 250;        // the vertical bar's width, the corner button's side
inline constexpr float kBarHeight = 255;  // the horizontal bar's designed height

// The classic frame's parts, twips: a 4-pixel border on each side and a 19-pixel caption.
inline constexpr int kClassicBorder = 60;
inline constexpr int kClassicCaption = 285;

// The window frame's share of the outer size: its borders, caption and menu bar. 120 x 690 on the
// classic 96-dpi desktop the layout was designed on.
struct FrameAllowance {
    float width = 120;
    float height = 690;
    // What the height test takes off the screen's height: 990 with the classic frame. The layout
    // shows the vertical bar, and Up moves the picture, only beyond it.
    float heightTest() const { return height + 300; }
};

struct ScrollBarLayout {
    bool visible = false;
    QRectF geometry;  // twips, in the edit frame
    int maximum = 0;  // in scroll units
    int largeChange = 0;
    int smallChange = 0;
    // Twips per scroll unit: 1 while the range fits the bar's 16 bits; coarser beyond, so that
    // every part of a very large picture stays reachable.
    int unit = 1;
};

struct EditLayout {
    QSizeF editFramePixels;    // the edit frame's size, in pixels
    QSizeF outer;              // the window's outer size after the layout, twips
    QSizeF outerBeforeGrowth;  // the same before the vertical bar's growth, as first set
    int left = 0, top = 0;     // the window's place, twips
    ScrollBarLayout horizontal, vertical;
    bool cornerVisible = false;
    QRectF corner;  // twips, in the edit frame
};

// The actual-size layout for a master copy whose outer size is masterPixels.
EditLayout layoutEditMode(QSizeF screenTwips, QSizeF masterPixels, Units units,
                          FrameAllowance allowance = {});

// Where the compositor sizes the window (Wayland), what the window does with a client size it
// was given while its mode wants another.
enum class GivenSize {
    Kept,      // the mode's size, no mode size yet, or a size asked for earlier that is not
               // to be asked again (asking did not help, or the window is maximised)
    Taken,     // a size the window never asked for (a tile, the user's drag, a maximised
               // window): its bars go to the edges of that area
    AskAgain,  // a size asked for earlier in this showing: a stale answer to a focus change or a
               // dialog, so the mode's size is asked for once more
};
GivenSize judgeGivenSize(QSize given, QSize wanted, const QList<QSize>& askedThisShowing,
                         bool mayAskAgain);

// The selection's radius from its centre and the last drag point: the distance, its squares
// and sum in single precision, the root in double precision rounded down.
float dragRadius(float centreX, float centreY, float dragX, float dragY);

// Arrow-key stepping of the bars' values.
struct ArrowState {
    int h = 0, v = 0;
    int hMaximum = 0, vMaximum = 0;
    int hUnit = 1, vUnit = 1;    // twips per scroll unit
    int hCarry = 0, vCarry = 0;  // twips of earlier steps not yet moved, less than a unit
    QSizeF screen;               // twips
    QSizeF canvasOuter;          // twips
    float heightAllowance = 990;
};
struct ArrowStep {
    bool horizontal;
    int value;
    int carry;  // the new carry of that bar
};
std::optional<ArrowStep> arrowStep(KeyCode keyCode, const ArrowState& state);

}  // namespace lumora
