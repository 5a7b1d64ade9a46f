#include "ui/menu_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStyleOptionMenuItem>

namespace lumora {

namespace {
// The bar is in its keyboard mode: it has the focus and a title is active.
bool barHoldsKeyboard(const QMenuBar* bar) {
    return bar && bar->hasFocus() && bar->activeAction();
}
}  // namespace

bool menuHasKeyboard(const QMenuBar* bar) {
    return QApplication::activePopupWidget() != nullptr || barHoldsKeyboard(bar);
}

void toggleMenuKeyboard(QMenuBar* bar) {
    if (barHoldsKeyboard(bar)) {
        // Leaving works as Escape does in the bar.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &escape);
        return;
    }
    QAction* first = nullptr;
    for (QAction* action : bar->actions())
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            first = action;
            break;
        }
    if (!first) return;
    // Opening the first title and closing its popup at once leaves the bar holding the keyboard
    // with that title active, as Escape in a popup does.
    bar->setActiveAction(first);
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(popup, &escape);
    }
}

void MenuBarStyle::drawControl(ControlElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    if (element == CE_MenuBarItem && widget && widget->hasFocus() &&
        (option->state & State_Selected)) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem highlighted(*item);
            highlighted.state |= State_Sunken;
            QProxyStyle::drawControl(element, &highlighted, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace lumora
