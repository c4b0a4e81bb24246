/*
 * Keeps the analysis settings within the ranges the analysis works with, where the limits of the
 * rotation depend on the mask type.
 */
#include "analysis/AnalysisSettings.h"

#include <algorithm>
#include <cmath>

namespace vexalo {

RotationRange MaskRotationRange(MaskType type) {
    return type == MaskType::Standard ? RotationRange{-89, 90} : RotationRange{-5, 65};
}

AnalysisSettings ClampAnalysisSettings(AnalysisSettings settings) {
    // The limits follow the type in these same settings: a rotation of -40 stays -40 for the
    // standard mask but becomes -5 for Plus.
    const RotationRange range = MaskRotationRange(settings.maskType);
    settings.maskRotation = std::clamp(settings.maskRotation, range.minimum, range.maximum);
    settings.annulusRadius = std::clamp(settings.annulusRadius, 16, 256);
    settings.annulusWidth = std::clamp(settings.annulusWidth, 4, 32);
    settings.stackCount = std::clamp(settings.stackCount, 1, 15);
    // A ratio that is no number (a damaged stored value) means square pixels.
    settings.pixelAspectRatio = std::isnan(settings.pixelAspectRatio)
                                    ? 1.0
                                    : std::clamp(settings.pixelAspectRatio, 0.66, 1.5);
    return settings;
}

}  // namespace vexalo
