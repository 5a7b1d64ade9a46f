// Form1's edit mode: the actual-size layout, the selection gesture, the bars and the keys.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/animation_widget.h"
#include "ui/canvas_widget.h"
#include "ui/form1.h"
#include "ui/form_surface.h"
#include "ui/menu_keys.h"

namespace lumora {

namespace {

void applyBar(QScrollBar* bar, const ScrollBarLayout& layout) {
    const QSignalBlocker quiet(bar);  // setting the range must not move the canvas by itself
    bar->setRange(0, layout.maximum);
    bar->setPageStep(std::max(1, layout.largeChange));
    bar->setSingleStep(std::max(1, layout.smallChange));
}

}  // namespace

void Form1::mnuReal_Click() {
    finishMasterLoad();
    applyMode(kEditMode);
    const QSize master = picture1_.outerSize();
    const EditLayout layout =
        layoutEditMode(platform_->screenTwips(*this), QSizeF(master), units_, frameAllowance());
    frame3_->setGeometry(QRect(QPoint(0, 0), deviceToLogical(layout.editFramePixels.toSize())));
    surface_->clearDrawing();
    canvas_->move(0, 0);
    hScroll1_->setValue(0);
    vScroll1_->setValue(0);
    picture2_.setPicture(picture1_.picture());
    hScroll1_->hide();
    vScroll1_->hide();
    command1_->hide();

    setOuterWidthTwips(float(layout.outerBeforeGrowth.width()));
    setOuterHeightTwips(float(layout.outerBeforeGrowth.height()));
    setPositionTwips(layout.left, layout.top);
    hUnit_ = layout.horizontal.unit;
    vUnit_ = layout.vertical.unit;
    hCarry_ = vCarry_ = 0;
    if (layout.horizontal.visible) applyBar(hScroll1_, layout.horizontal);
    if (layout.vertical.visible) applyBar(vScroll1_, layout.vertical);
    hScroll1_->setGeometry(twipsToLogical(layout.horizontal.geometry));
    vScroll1_->setGeometry(twipsToLogical(layout.vertical.geometry));
    command1_->setGeometry(twipsToLogical(layout.corner));
    hScroll1_->raise();
    vScroll1_->raise();
    command1_->raise();
    animation1_->raise();
    hScroll1_->setVisible(layout.horizontal.visible);
    vScroll1_->setVisible(layout.vertical.visible);
    command1_->setVisible(layout.cornerVisible);
    if (layout.vertical.visible) setOuterWidthTwips(float(layout.outer.width()));
    placeByCompositor(layout.vertical.visible);
    // The browser's lists are hidden now: the keys go to the canvas, not to a hidden list that
    // would load another file under this layout.
    canvas_->setFocus();
    // Once the picture is on screen, the memory of the first effect's off-screen copy is
    // readied, so that the effect does not wait for fresh pages (queued: the picture shows
    // first, and an effect clicked meanwhile comes after it).
    QTimer::singleShot(0, this, [this] { runner_->prepareBuffer(); });
}

void Form1::placeBarsInClientArea() {
    // The layout's last steps, on the client area the window has: the bars along its right and
    // bottom edges, the corner button where they meet (beyond the edge when only the
    // horizontal bar shows).
    if (frame3_->isHidden() || !command1_->isVisibleTo(frame3_)) return;
    // The bars are the edit frame's children: it reaches the area's edges, or they would be cut
    // off where the area is larger than the frame (a wide tile or a maximised window).
    frame3_->resize(frame3_->size().expandedTo(surface_->size()));
    const double sw = units_.logicalToTwips(surface_->width());
    const double sh = units_.logicalToTwips(surface_->height());
    const bool vertical = vScroll1_->isVisibleTo(frame3_);
    hScroll1_->setGeometry(twipsToLogical(QRectF(0, sh - kBar, sw - kBar, kBarHeight)));
    vScroll1_->setGeometry(twipsToLogical(QRectF(sw - kBar, 0, kBar, sh - kBar)));
    command1_->setGeometry(
        twipsToLogical(QRectF(vertical ? sw - kBar : sw, sh - kBar, kBar, kBar)));
}

// --- the selection gesture ------------------------------------------------------------------

void Form1::Picture2_MouseDown(MouseButton button, ShiftState, float x, float y) {
    if (button != MouseButton::Left) return;
    picture2_.clear();
    selection.X1 = x;
    selection.Y1 = y;
}

void Form1::Picture2_MouseMove(MouseButton buttons, ShiftState, float x, float y) {
    if (buttons != MouseButton::Left) return;
    drawMode_ = DrawMode::NotXorPen;
    selection.X2 = x;
    selection.Y2 = y;
}

void Form1::Picture2_MouseUp(MouseButton, ShiftState, float, float) {
    drawMode_ = DrawMode::NotXorPen;
    selection.rl = dragRadius(valueOf(selection.X1), valueOf(selection.Y1), valueOf(selection.X2),
                              selection.Y2);
    picture2_.drawCircleOutline(QPointF(valueOf(selection.X1), valueOf(selection.Y1)), selection.rl,
                                drawMode_);
    drawMode_ = DrawMode::CopyPen;
}

// --- scrolling and keys ---------------------------------------------------------------------

void Form1::MoveCanvas() {
    // To a whole device pixel first: the picture moves by its own pixels.
    canvas_->move(-units_.toLogical(pixels(double(hScroll1_->value()) * hUnit_)),
                  -units_.toLogical(pixels(double(vScroll1_->value()) * vUnit_)));
    // The focus cannot go to a hidden canvas: outside edit mode the step fails and the focused
    // list keeps the key, as it would on the platform.
    if (canvas_->isVisible()) canvas_->setFocus();
}

void Form1::Form_KeyDown(KeyCode keyCode, ShiftState) {
    if (keyCode == KeyCode::Escape) {
        close();
        return;
    }
    ArrowState state;
    state.h = hScroll1_->value();
    state.v = vScroll1_->value();
    state.hMaximum = hScroll1_->maximum();
    state.vMaximum = vScroll1_->maximum();
    state.hUnit = hUnit_;
    state.vUnit = vUnit_;
    state.hCarry = hCarry_;
    state.vCarry = vCarry_;
    state.screen = platform_->screenTwips(*this);
    state.canvasOuter = QSizeF(units_.toTwips(picture2_.outerSize().width()),
                               units_.toTwips(picture2_.outerSize().height()));
    state.heightAllowance = frameAllowance().heightTest();
    const std::optional<ArrowStep> step = arrowStep(keyCode, state);
    if (!step) return;
    (step->horizontal ? hCarry_ : vCarry_) = step->carry;
    (step->horizontal ? hScroll1_ : vScroll1_)->setValue(step->value);
}

void Form1::Picture2_Wheel(Qt::Orientation orientation, int notches) {
    QScrollBar* bar = orientation == Qt::Vertical ? vScroll1_ : hScroll1_;
    if (running_ || bar->isHidden()) return;
    const std::int64_t value =
        std::int64_t(bar->value()) - std::int64_t(notches) * bar->singleStep();
    bar->setValue(int(std::clamp<std::int64_t>(value, bar->minimum(), bar->maximum())));
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // A dialog of this window takes the keyboard when it appears, with or without a window
    // manager to give it.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        watched->isWidgetType()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && dialog->window() != this) {
            // ... and gives it back to the window when it closes.
            if (event->type() == QEvent::Show)
                QTimer::singleShot(0, dialog, [dialog] { dialog->activateWindow(); });
            else if (isVisible())
                QTimer::singleShot(0, this, [this] { activateWindow(); });
        }
    }
    // Every key press comes after its own shortcut check, and after the release of the key
    // before it: either ends the delivery of the press before, so that a new key is never
    // taken for it, whatever its address or time stamp (a virtual keyboard may stamp all 0).
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyRelease) {
        previewedKey_ = nullptr;
        previewedBy_ = nullptr;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // Key preview: the window sees each key once, before the control it is for, which
        // still gets it. A key the control leaves is passed on to its parent within the same
        // delivery; that is the same key, not another.
        auto* key = static_cast<QKeyEvent*>(event);
        auto* receiver = static_cast<QWidget*>(watched);
        const bool passedOn = key == previewedKey_ && previewedBy_ && !previewedBy_->isWindow() &&
                              previewedBy_->parentWidget() == receiver;
        previewedKey_ = key;
        previewedBy_ = receiver;
        if (passedOn) return QMainWindow::eventFilter(watched, event);
        // While a menu holds the keyboard the key is the menu's alone.
        QMenuBar* bar = menuBar();
        const bool f10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier;
        if (menuHasKeyboard(bar)) {
            if (f10 && receiver == bar) {
                toggleMenuKeyboard(bar);
                return true;
            }
            return QMainWindow::eventFilter(watched, event);
        }
        if (f10) {
            toggleMenuKeyboard(bar);
            return true;
        }
        if (const std::optional<KeyCode> code = virtualKey(key->key()))
            Form_KeyDown(*code, shiftCode(key->modifiers()));
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace lumora
