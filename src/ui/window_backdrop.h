#pragma once
// The window's part that the program does not know of. A window manager may give the window a
// size of its own (a tiling manager, or one that keeps it maximised) and ignore the sizes the
// program asks for without saying so; the toolkit then paints only the size it asked for, and
// the rest of the window would show whatever was there before. Under X the window's own
// background is set to the program's background colour and everything beyond the size the
// toolkit knows is cleared to it. Elsewhere (no X) nothing is done.
#include <QColor>

class QWidget;

namespace lumora {

void paintBeyondKnownSize(QWidget& window, QColor background);

}  // namespace lumora
