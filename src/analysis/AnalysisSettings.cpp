#include "analysis/AnalysisSettings.h"

#include <algorithm>

namespace vexalo {

RotationRange MaskRotationRange(MaskType type) {
    return type == MaskType::Standard ? RotationRange{-89, 90} : RotationRange{-5, 65};
}

AnalysisSettings ClampAnalysisSettings(AnalysisSettings settings) {
    const RotationRange range = MaskRotationRange(settings.maskType);
    settings.maskRotation = std::clamp(settings.maskRotation, range.minimum, range.maximum);
    settings.annulusRadius = std::clamp(settings.annulusRadius, 16, 256);
    settings.annulusWidth = std::clamp(settings.annulusWidth, 4, 32);
    settings.stackCount = std::clamp(settings.stackCount, 1, 15);
    settings.pixelAspectRatio = std::clamp(settings.pixelAspectRatio, 0.66, 1.5);
    return settings;
}

}  // namespace vexalo
