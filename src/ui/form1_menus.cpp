// Form1's menu tree and the builder that makes the menu bar from it.
#include <QAction>
#include <QMenuBar>

#include "ui/form1.h"
#include "ui/menu_keys.h"
#include "ui/menu_tree.h"

namespace lumora {

namespace {

using enum MenuItem;
// clang-format off
constexpr std::array<MenuItemSpec, kMenuItemCount> kMenuTree = {{
    {mnuFile,        "mnuFile",        "File",           1, true,  nullptr},
    {mnuOpen,        "mnuOpen",        "画像を開く",     2, true,  &Form1::mnuOpen_Click},
    {mnuOpen2,       "mnuOpen2",       "画像を開く",     2, false, &Form1::mnuOpen2_Click},
    {mnuSept1,       "mnuSept1",       "-",              2, true,  nullptr},
    {mnuBack,        "mnuBack",        "原画像に戻す",   2, true,  &Form1::mnuBack_Click},
    {mnuSaveImage,   "mnuSaveImage",   "画像を保存",     2, true,  &Form1::mnuSaveImage_Click},
    {mnuSept2,       "mnuSept2",       "-",              2, true,  nullptr},
    {mnuEnd,         "mnuEnd",         "終了",           2, true,  &Form1::mnuEnd_Click},
    {mnuReal,        "mnuReal",        "実寸表示で実行", 1, false, &Form1::mnuReal_Click},
    {mnuLum,         "mnuLum",         "Lumora",         1, false, nullptr},
    {mnuLumora,      "mnuLumora",      nullptr,          2, true,  nullptr, TransformId::LitNormal},
    {mnuLumorared,   "mnuLumorared",   nullptr,          2, true,  nullptr, TransformId::LitRed},
    {mnuLumorablue,  "mnuLumorablue",  nullptr,          2, true,  nullptr, TransformId::LitBlue},
    {mnuLumoragreen, "mnuLumoragreen", nullptr,          2, true,  nullptr, TransformId::LitGreen},
    {mnuSept3,       "mnuSept3",       "-",              2, true,  nullptr},
    {mnu2,           "mnu2",           nullptr,          2, true,  nullptr, TransformId::CutCircle},
    {mnuRetouch,     "mnuRetouch",     "画像に色付け",   1, false, nullptr},
    {mnu4,           "mnu4",           nullptr,          2, true,  nullptr, TransformId::TintRed},
    {mnu5,           "mnu5",           nullptr,          2, true,  nullptr, TransformId::TintBlue},
    {mnuSept4,       "mnuSept4",       "-",              2, true,  nullptr},
    {mnu6,           "mnu6",           nullptr,          2, true,  nullptr, TransformId::TintIris},
    {mnu7,           "mnu7",           "Test",           2, false, &Form1::mnu7_Click},
    {mnuHelp,        "mnuHelp",        "Help",           1, true,  nullptr},
    {mnuReadme,      "mnuReadme",      "Readme",         2, true,  &Form1::mnuReadme_Click},
    {mnuHelpMenu,    "mnuHelpMenu",    "バージョン",     2, true,  &Form1::mnuHelpMenu_Click},
}};
// clang-format on

constexpr bool inEnumOrder() {
    // The row's index, cast to MenuItem, must equal the row's own item: row 3 holds mnuSept1, so
    // MenuItem(3) must be mnuSept1. A row that is moved or put in at the wrong place stops the
    // build.
    for (std::size_t i = 0; i < kMenuTree.size(); ++i)
        if (kMenuTree[i].item != MenuItem(i)) return false;
    return true;
}
static_assert(inEnumOrder(), "the menu table's rows follow MenuItem's order");

// An effect item has no caption or handler of its own, and runs each command exactly once.
constexpr bool effectsWired() {
    // One counter for each effect, indexed by the TransformId's value and starting at zero.
    std::array<int, kEffectCount> runs{};
    for (const MenuItemSpec& entry : kMenuTree) {
        // buildMenus() relies on this rule: where a row has no caption it reads the effect's, so a
        // row with neither would make it follow a null pointer.
        if (entry.effect.has_value() != (entry.caption == nullptr)) return false;
        // buildMenus() looks at the effect first, so a handler on the same row would never be
        // connected.
        if (entry.effect && entry.onClick) return false;
        if (entry.effect) ++runs[std::size_t(*entry.effect)];
    }
    // A count of 0 is a command that no item runs, and 2 is one that two items share; either fails
    // the check.
    for (int count : runs)
        if (count != 1) return false;
    return true;
}
static_assert(effectsWired(), "each effect command is run by exactly one menu item");

}  // namespace

// Walks the table once in row order, with current holding the menu that level 2 rows are added to.
// The first level 2 row therefore needs a heading row before it. mnuReal leaves current unchanged,
// so a level 2 row placed straight after it would join the menu before it.
void Form1::buildMenus() {
    auto* style = new MenuBarStyle();
    // setStyle() does not take ownership of the style, so the menu bar is made its parent and
    // deletes it.
    style->setParent(menuBar());
    menuBar()->setStyle(style);
    QMenu* current = nullptr;
    for (const MenuItemSpec& entry : kMenuTree) {
        const QString name = QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size()));
        // The click handler below keeps this pointer, so the command it points to must outlive the
        // action.
        const EffectCommand* effect = entry.effect ? &effectCommand(*entry.effect) : nullptr;
        const QString caption = QString::fromUtf8(entry.caption ? entry.caption : effect->caption);
        QAction* action = nullptr;
        if (entry.level == 1 && entry.item != mnuReal) {
            current = menuBar()->addMenu(caption);
            current->setObjectName(name);
            // A menu is hidden through its action, which lets headings share the naming and
            // visibility code below with plain items. Hiding a heading such as mnuLum puts its
            // whole menu out of reach, though its rows are marked visible.
            action = current->menuAction();
        } else if (entry.level == 1) {
            action = menuBar()->addAction(caption);  // a command on the menu bar itself
        } else if (caption == QLatin1String("-")) {
            action = current->addSeparator();
        } else {
            action = current->addAction(caption);
        }
        action->setObjectName(name);
        action->setVisible(entry.visible);
        menuItems_[std::size_t(entry.item)] = action;
        // Separators and plain headings have neither an effect nor a handler and stay unconnected.
        if (effect)
            connect(action, &QAction::triggered, this, [this, effect] { runEffect(*effect); });
        else if (entry.onClick)
            connect(action, &QAction::triggered, this, entry.onClick);
    }
}

}  // namespace lumora
