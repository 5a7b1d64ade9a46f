#include "ui/geometry_rules.h"

#include <algorithm>
#include <cmath>

#include "model/rounding.h"

namespace lumora {

namespace {

constexpr float kBar = 250;        // the vertical bar's width, the corner button's side
constexpr float kBarHeight = 255;  // the horizontal bar's designed height
constexpr float kNarrow = 1560;    // narrower master copies get the minimum outer width
constexpr float kMinimumWidth = 1680;
constexpr int kScrollLimit = 32767;

// A bar's range from its extent in twips: 16-bit while it fits, in coarser units beyond.
void setRange(ScrollBarLayout& bar, float twips) {
    const std::int64_t range = std::max<std::int64_t>(0, roundHalfEven(twips));
    bar.unit = int(std::max<std::int64_t>(1, (range + kScrollLimit - 1) / kScrollLimit));
    bar.maximum = int((range + bar.unit - 1) / bar.unit);
    bar.largeChange = bar.maximum;
    bar.smallChange = bar.maximum / 25;
}

}  // namespace

int centredPosition(float screen, float outer) {
    const float difference = screen - outer;
    return int(roundHalfEven32(difference) / 2);
}

ThumbnailPlace fitThumbnail(float width, float height) {
    if (!(width > 0) || !(height > 0)) return {16, 20, 160, 160};
    if (width >= height) {
        const int h = int(std::floor(160.0f * height / width));
        return {16, 100 - h / 2, 160, h};
    }
    const int w = int(std::floor(160.0f * width / height));
    return {96 - w / 2, 20, w, 160};
}

EditLayout layoutEditMode(QSizeF screenTwips, QSizeF masterPixels, Units units,
                          FrameAllowance allowance) {
    EditLayout layout;
    const float sw = float(screenTwips.width());
    const float sh = float(screenTwips.height());
    const float W = float(units.toTwips(masterPixels.width()));
    const float H = float(units.toTwips(masterPixels.height()));
    const float aw = allowance.width;
    const float ah = allowance.height;
    const float heightTest = allowance.heightTest();
    layout.editFramePixels = masterPixels + QSizeF(kBar, kBar);

    float outerW = 0;
    float outerH = 0;
    const bool tooWide = float(sw - aw) < W;
    const bool tooTall = float(sh - heightTest) < H;
    if (W < kNarrow)
        outerW = kMinimumWidth;
    else if (!tooWide)
        outerW = float(W + aw);
    if (!tooTall) outerH = !tooWide ? float(H + ah) : float(H + ah + kBar);
    if (tooWide) {
        outerW = float(sw - aw);
        layout.horizontal.visible = true;
        setRange(layout.horizontal, float(float(W - outerW) + aw));
    }
    if (tooTall) {
        outerH = float(sh - kBar);
        layout.vertical.visible = true;
        setRange(layout.vertical, float(float(H - outerH) + heightTest));
    }
    layout.left = centredPosition(sw, outerW);
    layout.top = centredPosition(sh, outerH);

    float clientW = outerW - aw;
    const float clientH = outerH - ah;
    layout.horizontal.geometry = QRectF(0, clientH - kBar, clientW - kBar, kBarHeight);
    layout.vertical.geometry = QRectF(clientW - kBar, 0, kBar, clientH - kBar);
    layout.corner = QRectF(clientW, clientH - kBar, kBar, kBar);
    layout.cornerVisible = layout.horizontal.visible || layout.vertical.visible;
    if (layout.vertical.visible) {
        // The window grows by the bar's width so that the bar stands right of the canvas; it is
        // not centred again.
        outerW += kBar;
        clientW += kBar;
        layout.vertical.geometry = QRectF(clientW - kBar, 0, kBar, clientH - kBar);
    }
    if (layout.horizontal.visible)
        layout.horizontal.geometry = QRectF(0, clientH - kBar, clientW - kBar, kBarHeight);
    layout.outer = QSizeF(outerW, outerH);
    return layout;
}

std::optional<ArrowStep> arrowStep(int keyCode, const ArrowState& s) {
    auto raise = [](int value, int step, int maximum) {
        return value + std::int64_t(step) < maximum ? value + step : maximum;
    };
    auto lower = [](int value, int step) { return value >= step ? value - step : 0; };
    // The key step is 150 twips, in the bar's units.
    const int hStep = std::max(1, int(roundHalfEven32(150.0 / s.hUnit)));
    const int vStep = std::max(1, int(roundHalfEven32(150.0 / s.vUnit)));
    switch (keyCode) {
        case kKeyUp:
            if (float(s.screen.height() - s.heightAllowance) >= float(s.canvasOuter.height()))
                return std::nullopt;
            return ArrowStep{false, raise(s.v, vStep, s.vMaximum)};
        case kKeyDown:
            return ArrowStep{false, lower(s.v, vStep)};
        case kKeyLeft:
            if (float(s.canvasOuter.width()) <= float(s.screen.width())) return std::nullopt;
            return ArrowStep{true, raise(s.h, hStep, s.hMaximum)};
        case kKeyRight:
            return ArrowStep{true, lower(s.h, hStep)};
        default:
            return std::nullopt;
    }
}

}  // namespace lumora
