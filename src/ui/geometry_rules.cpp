#include "ui/geometry_rules.h"

#include <algorithm>
#include <cmath>

#include "model/rounding.h"

namespace lumora {

namespace {

constexpr float kNarrow = 1560;  // narrower master copies get the minimum outer width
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

QSize designPixels(QSize twips, Units units) {
    return QSize(int(roundHalfEven32(units.toPixels(twips.width()))),
                 int(roundHalfEven32(units.toPixels(twips.height()))));
}

QSize toLogical(QSize device, Units units) {
    return QSize(units.toLogical(device.width()), units.toLogical(device.height()));
}

GivenSize judgeGivenSize(QSize given, QSize wanted, const QList<QSize>& askedThisShowing,
                         bool mayAskAgain) {
    if (wanted.isEmpty() || given == wanted) return GivenSize::Kept;
    if (!askedThisShowing.contains(given)) return GivenSize::Taken;
    return mayAskAgain ? GivenSize::AskAgain : GivenSize::Kept;
}

int centredPosition(float screen, float outer) {
    const float difference = screen - outer;
    return int(roundHalfEven32(difference) / 2);
}

ThumbnailPlace fitThumbnail(float width, float height) {
    constexpr int side = kThumbnailSide;
    constexpr int middleX = kThumbnailLeft + side / 2;
    constexpr int middleY = kThumbnailTop + side / 2;
    if (!(width > 0) || !(height > 0)) return {kThumbnailLeft, kThumbnailTop, side, side};
    if (width >= height) {
        const int h = int(std::floor(float(side) * height / width));
        return {kThumbnailLeft, middleY - h / 2, side, h};
    }
    const int w = int(std::floor(float(side) * width / height));
    return {middleX - w / 2, kThumbnailTop, w, side};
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
    const bool tooTall = float(sh - heightTest) < H;
    // A picture that needs the vertical bar must also leave room for it: the window grows by the
    // bar's width once the bars are placed, and that growth has to stay on the screen.
    const float roomBesideBar = tooTall ? float(float(sw - aw) - kBar) : float(sw - aw);
    const bool tooWide = roomBesideBar < W;
    if (W < kNarrow)
        outerW = float(kNarrow + aw);  // 1680 with the classic frame
    else if (!tooWide)
        outerW = float(W + aw);
    if (!tooTall) outerH = !tooWide ? float(H + ah) : float(H + ah + kBar);
    if (tooWide) {
        outerW = roomBesideBar;
        layout.horizontal.visible = true;
        setRange(layout.horizontal, float(float(W - outerW) + aw));
    }
    if (tooTall) {
        outerH = float(sh - kBar);
        layout.vertical.visible = true;
        setRange(layout.vertical, float(float(H - outerH) + heightTest));
    }
    const float grownW = tooTall ? float(outerW + kBar) : outerW;
    // With both bars the window is centred as a whole, after its growth. A picture that is only
    // too tall keeps the place of the narrower window, moved left where the growth would take
    // the bar past the screen's right edge.
    layout.left = centredPosition(sw, tooWide ? grownW : outerW);
    if (tooTall && !tooWide && float(layout.left + grownW) > sw)
        layout.left = std::max(0, int(std::floor(sw - grownW)));
    layout.top = centredPosition(sh, outerH);

    float clientW = outerW - aw;
    const float clientH = outerH - ah;
    layout.horizontal.geometry = QRectF(0, clientH - kBar, clientW - kBar, kBarHeight);
    layout.vertical.geometry = QRectF(clientW - kBar, 0, kBar, clientH - kBar);
    layout.corner = QRectF(clientW, clientH - kBar, kBar, kBar);
    layout.cornerVisible = layout.horizontal.visible || layout.vertical.visible;
    layout.outerBeforeGrowth = QSizeF(outerW, outerH);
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

float dragRadius(float centreX, float centreY, float dragX, float dragY) {
    const float dx = centreX - dragX;
    const float dy = centreY - dragY;
    const float s = dx * dx + dy * dy;
    return float(std::floor(std::sqrt(double(s))));
}

std::optional<ArrowStep> arrowStep(KeyCode keyCode, const ArrowState& s) {
    // The key step is 150 twips. In bars counted in coarser units the part of a step that does
    // not make a whole unit is carried to the next press, so the picture moves 150 twips a press
    // on average.
    auto raise = [](int value, int unit, int carry, int maximum) {
        const int twips = 150 + carry;
        const int step = twips / unit;
        if (value + std::int64_t(step) < maximum)
            return ArrowStep{false, value + step, twips % unit};
        return ArrowStep{false, maximum, 0};
    };
    auto lower = [](int value, int unit, int carry) {
        const int twips = 150 + carry;
        const int step = twips / unit;
        if (value >= step) return ArrowStep{false, value - step, twips % unit};
        return ArrowStep{false, 0, 0};
    };
    auto horizontal = [](ArrowStep step) {
        step.horizontal = true;
        return step;
    };
    const int hUnit = std::max(1, s.hUnit);
    const int vUnit = std::max(1, s.vUnit);
    switch (keyCode) {
        case KeyCode::Up:
            if (float(s.screen.height() - s.heightAllowance) >= float(s.canvasOuter.height()))
                return std::nullopt;
            return raise(s.v, vUnit, s.vCarry, s.vMaximum);
        case KeyCode::Down:
            return lower(s.v, vUnit, s.vCarry);
        case KeyCode::Left:
            if (float(s.canvasOuter.width()) <= float(s.screen.width())) return std::nullopt;
            return horizontal(raise(s.h, hUnit, s.hCarry, s.hMaximum));
        case KeyCode::Right:
            return horizontal(lower(s.h, hUnit, s.hCarry));
        case KeyCode::Escape:
            break;
    }
    return std::nullopt;
}

}  // namespace lumora
