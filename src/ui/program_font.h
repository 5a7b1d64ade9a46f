#pragma once
// The window's own font: the packaged Japanese Gothic (fonts-ipafont-gothic's IPAPGothic) at 9
// points, whatever else the machine has. Left to the system, the menu bar took whichever font
// fontconfig liked best for Japanese (another package's, taller), so the window's layout, and
// where the bars and the corner button end, changed with the fonts installed.
#include <QFont>

namespace lumora {

QFont programFont();

// Makes programFont() the application's font, the menu bar's and the menus' included. Called
// once the application exists, before any window is made.
void useProgramFont();

}  // namespace lumora
