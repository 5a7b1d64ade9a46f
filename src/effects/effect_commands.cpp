#include "effects/effect_commands.h"

namespace lumora {

const std::array<EffectCommand, 8> kEffectCommands = {{
    {"mnuLumora", "Lumora\u3000ノーマル", "mnuLum", "LitNormal", TransformId::LitNormal, LitNormal,
     ScanRegion::WholeCanvas, false},
    {"mnuLumorared", "Lumora\u3000\u3000赤", "mnuLum", "LitRed", TransformId::LitRed, LitRed,
     ScanRegion::WholeCanvas, false},
    {"mnuLumorablue", "Lumora\u3000\u3000青", "mnuLum", "LitBlue", TransformId::LitBlue, LitBlue,
     ScanRegion::WholeCanvas, false},
    {"mnuLumoragreen", "Lumora\u3000\u3000緑", "mnuLum", "LitGreen", TransformId::LitGreen,
     LitGreen, ScanRegion::WholeCanvas, false},
    {"mnu2", "円形画像作成", "mnuLum", "CutCircle", TransformId::CutCircle, CutCircle,
     ScanRegion::WholeCanvas, false},
    {"mnu4", "円内を赤くする", "mnuRetouch", "TintRed", TransformId::TintRed, TintRed,
     ScanRegion::Square, true},
    {"mnu5", "円内を青くする", "mnuRetouch", "TintBlue", TransformId::TintBlue, TintBlue,
     ScanRegion::Square, true},
    {"mnu6", "黒目を青くする", "mnuRetouch", "TintIris", TransformId::TintIris, TintIris,
     ScanRegion::Square, false},
}};

const EffectCommand* findEffectByTransformName(std::string_view name) {
    for (const EffectCommand& command : kEffectCommands)
        if (command.transformName == name) return &command;
    return nullptr;
}

const EffectCommand& effectCommand(TransformId id) {
    for (const EffectCommand& command : kEffectCommands)
        if (command.transform == id) return command;
    return kEffectCommands[0];
}

}  // namespace lumora
