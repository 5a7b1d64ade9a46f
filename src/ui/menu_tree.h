#pragma once
// The menu tree as one table, read by the menu builder. The effect items take their captions
// from the effect command table.
#include <array>
#include <string_view>

namespace lumora {

struct MenuItemSpec {
    std::string_view name;
    const char* caption;  // UTF-8; nullptr: the effect command's caption
    int level;            // 1: on the menu bar, 2: in the menu above
    bool visible;         // as designed
};

inline constexpr std::array<MenuItemSpec, 25> kMenuTree = {{
    {"mnuFile", "File", 1, true},
    {"mnuOpen", "画像を開く", 2, true},
    {"mnuOpen2", "画像を開く", 2, false},
    {"mnuSept1", "-", 2, true},
    {"mnuBack", "原画像に戻す", 2, true},
    {"mnuSaveImage", "画像を保存", 2, true},
    {"mnuSept2", "-", 2, true},
    {"mnuEnd", "終了", 2, true},
    {"mnuReal", "実寸表示で実行", 1, false},
    {"mnuLum", "Lumora", 1, false},
    {"mnuLumora", nullptr, 2, true},
    {"mnuLumorared", nullptr, 2, true},
    {"mnuLumorablue", nullptr, 2, true},
    {"mnuLumoragreen", nullptr, 2, true},
    {"mnuSept3", "-", 2, true},
    {"mnu2", nullptr, 2, true},
    {"mnuRetouch", "画像に色付け", 1, false},
    {"mnu4", nullptr, 2, true},
    {"mnu5", nullptr, 2, true},
    {"mnuSept4", "-", 2, true},
    {"mnu6", nullptr, 2, true},
    {"mnu7", "Test", 2, false},
    {"mnuHelp", "Help", 1, true},
    {"mnuReadme", "Readme", 2, true},
    {"mnuHelpMenu", "バージョン", 2, true},
}};

}  // namespace lumora
