#pragma once
// The menu tree as one table, read by the menu builder: each item by its designed name, as an
// enumerator (MenuItem::mnuReal) and as the object name its action carries, with its caption,
// its level, whether it shows as designed, and its click handler. The effect items name their
// effect command by its TransformId and take their captions and their work from that command.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "effects/effect_commands.h"

namespace lumora {

class Form1;

// In the tree's order: the table below is indexed by it.
enum class MenuItem {
    mnuFile,
    mnuOpen,
    mnuOpen2,
    mnuSept1,
    mnuBack,
    mnuSaveImage,
    mnuSept2,
    mnuEnd,
    mnuReal,
    mnuLum,
    mnuLumora,
    mnuLumorared,
    mnuLumorablue,
    mnuLumoragreen,
    mnuSept3,
    mnu2,
    mnuRetouch,
    mnu4,
    mnu5,
    mnuSept4,
    mnu6,
    mnu7,
    mnuHelp,
    mnuReadme,
    mnuHelpMenu,
};
inline constexpr std::size_t kMenuItemCount = std::size_t(MenuItem::mnuHelpMenu) + 1;

using MenuHandler = void (Form1::*)();

struct MenuItemSpec {
    MenuItem item;
    std::string_view name;
    const char* caption;  // UTF-8; nullptr: the effect command's caption
    int level;            // 1: on the menu bar, 2: in the menu above
    bool visible;         // as designed
    MenuHandler onClick;  // nullptr: a menu title, a separator, or an effect command's item
    std::optional<TransformId> effect = std::nullopt;  // the effect command the item runs
};

}  // namespace lumora
