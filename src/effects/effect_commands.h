#pragma once
// The eight effect commands as one table, in TransformId's order: caption, name, transform and
// scan region. The menu builder (whose effect rows name their TransformId), the runner and
// lumora-fx all read it; a row's function and region are what its scan runs (runScan).
#include <QString>
#include <array>
#include <cstddef>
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
    const char* caption;             // UTF-8, ideographic spaces included
    std::string_view transformName;  // e.g. "LitNormal": lumora-fx's --effect NAME
    TransformId transform;
    Transform function;
    ScanRegion region;
    bool drawsRandom;  // consumes one random value per visited position
};

inline constexpr std::size_t kEffectCount = 8;
extern const std::array<EffectCommand, kEffectCount> kEffectCommands;

// Looks a command up by its transform's name (lumora-fx's --effect); nullptr when there is none.
const EffectCommand* findEffectByTransformName(std::string_view name);

inline const EffectCommand& effectCommand(TransformId id) {
    return kEffectCommands[std::size_t(id)];
}

}  // namespace lumora
