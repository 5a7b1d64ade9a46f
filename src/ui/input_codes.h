#pragma once
// The mouse and key codes the design's handlers take, numbered as the platform it was written
// for numbers them: the rules and their tests are written in these values.
#include <Qt>
#include <optional>

namespace lumora {

// A mouse button. While the mouse moves, the buttons held, as the sum of theirs (Left | Right
// is 3, no member of its own).
enum class MouseButton : int { None = 0, Left = 1, Right = 2, Middle = 4 };
// The modifier keys held, as the sum of theirs.
enum class ShiftState : int { None = 0, Shift = 1, Ctrl = 2, Alt = 4 };
// The virtual-key codes of the keys the window handles.
enum class KeyCode : int { Escape = 27, Left = 37, Up = 38, Right = 39, Down = 40 };

MouseButton buttonCode(Qt::MouseButton button);
MouseButton buttonsCode(Qt::MouseButtons buttons);
ShiftState shiftCode(Qt::KeyboardModifiers modifiers);
// The key's virtual-key code, for the keys the window handles.
std::optional<KeyCode> virtualKey(int qtKey);

}  // namespace lumora
