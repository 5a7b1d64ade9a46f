#pragma once
// The menu bar's own keyboard handling, as a desktop menu loop behaves: while a popup is open or
// the bar holds the keyboard (after Alt or F10, or after Escape closed a popup), every key is
// the menu's; the window's key preview never sees it. Escape then leaves one level a press.
#include <QProxyStyle>

class QMenuBar;
class QWidget;

namespace lumora {

// True while a menu popup is open or the menu bar holds the keyboard.
bool menuHasKeyboard(const QMenuBar* bar);

// F10: the menu bar takes the keyboard with its first title highlighted, as after Alt; a second
// F10 gives the keyboard back.
void toggleMenuKeyboard(QMenuBar* bar);

// Highlights the active title while the bar holds the keyboard, not only while its popup is
// open, so the user sees where Alt or F10 put them.
class MenuBarStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

}  // namespace lumora
