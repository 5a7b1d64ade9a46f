#pragma once
// The eight effect commands as one table: menu item, caption, menu, transform and scan region.
// The menu builder, the runner and lumora-fx all read it.
#include <QString>
#include <array>
#include <string_view>

#include "transforms/transforms.h"

namespace lumora {

enum class ScanRegion { WholeCanvas, Square };

enum class TransformId {
    LitNormal,
    LitRed,
    LitBlue,
    LitGreen,
    CutCircle,
    TintRed,
    TintBlue,
    TintIris
};

struct EffectCommand {
    std::string_view menuName;       // e.g. "mnuLumora"
    const char* caption;             // UTF-8, ideographic spaces included
    std::string_view menu;           // "mnuLum" or "mnuRetouch"
    std::string_view transformName;  // e.g. "LitNormal"
    TransformId transform;
    Transform function;
    ScanRegion region;
    bool drawsRandom;  // consumes one random value per visited position
};

extern const std::array<EffectCommand, 8> kEffectCommands;

// Looks a command up by its transform's name; nullptr when there is none.
const EffectCommand* findEffectByTransformName(std::string_view name);
const EffectCommand& effectCommand(TransformId id);

}  // namespace lumora
