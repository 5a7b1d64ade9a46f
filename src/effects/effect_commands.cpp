/*
 * Holds the constant table of effects, checks its order at compile time and searches it by name.
 */
#include "effects/effect_commands.h"

namespace lumora {

// Only the two circle tints draw random values; for them the runner advances the random position
// after a scan.
constexpr std::array<EffectCommand, kEffectCount> kEffectCommands = {{
    {"Lumora\u3000ノーマル", "LitNormal", TransformId::LitNormal, LitNormal,
     ScanRegion::WholeCanvas, false},
    {"Lumora\u3000\u3000赤", "LitRed", TransformId::LitRed, LitRed, ScanRegion::WholeCanvas, false},
    {"Lumora\u3000\u3000青", "LitBlue", TransformId::LitBlue, LitBlue, ScanRegion::WholeCanvas,
     false},
    {"Lumora\u3000\u3000緑", "LitGreen", TransformId::LitGreen, LitGreen, ScanRegion::WholeCanvas,
     false},
    {"円形画像作成", "CutCircle", TransformId::CutCircle, CutCircle, ScanRegion::WholeCanvas,
     false},
    {"円内を赤くする", "TintRed", TransformId::TintRed, TintRed, ScanRegion::Square, true},
    {"円内を青くする", "TintBlue", TransformId::TintBlue, TintBlue, ScanRegion::Square, true},
    {"黒目を青くする", "TintIris", TransformId::TintIris, TintIris, ScanRegion::Square, false},
}};

// Also catches a missing row: with kEffectCount at 9 and eight rows, slot 8 would be zero-filled
// and hold LitNormal, not 8.
constexpr bool inTransformOrder() {
    for (std::size_t i = 0; i < kEffectCommands.size(); ++i)
        if (kEffectCommands[i].transform != TransformId(i)) return false;
    return true;
}
static_assert(inTransformOrder(), "effectCommand() indexes the table by TransformId");

// The match is exact, case included; the result points into the static table.
const EffectCommand* findEffectByTransformName(std::string_view name) {
    for (const EffectCommand& command : kEffectCommands)
        if (command.transformName == name) return &command;
    return nullptr;
}

}  // namespace lumora
