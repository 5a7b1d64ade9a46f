/*
 * Translates Qt's buttons, modifiers and keys into the numeric codes the rules count in, by plain
 * mappings that keep no state.
 */
#include "ui/input_codes.h"

namespace lumora {

MouseButton buttonCode(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        // Buttons beyond these three, such as a side button, count as none pressed.
        default:
            return MouseButton::None;
    }
}

// Left and Middle held together give 1 | 4 = 5, which has no enumerator, so compare the result by
// its bits and not by name.
MouseButton buttonsCode(Qt::MouseButtons buttons) {
    return MouseButton((buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
                       (buttons & Qt::MiddleButton ? 4 : 0));
}

ShiftState shiftCode(Qt::KeyboardModifiers modifiers) {
    return ShiftState((modifiers & Qt::ShiftModifier ? 1 : 0) |
                      (modifiers & Qt::ControlModifier ? 2 : 0) |
                      (modifiers & Qt::AltModifier ? 4 : 0));
}

std::optional<KeyCode> virtualKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Escape:
            return KeyCode::Escape;
        case Qt::Key_Left:
            return KeyCode::Left;
        case Qt::Key_Up:
            return KeyCode::Up;
        case Qt::Key_Right:
            return KeyCode::Right;
        case Qt::Key_Down:
            return KeyCode::Down;
        default:
            // An empty result tells the caller that the key has no code here.
            return std::nullopt;
    }
}

}  // namespace lumora
