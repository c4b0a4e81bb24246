#pragma once

namespace vexalo {

enum class MaskType { Standard = 0, Plus = 1 };

// Which reading of the focus error the session gives as its result: the zone fit of the annulus
// (the program's standard), or the fitted estimate that reads the spike lines over many rings.
enum class FocusEstimate { Zones = 0, Fitted = 1 };

// The settings the focus analysis reads, with the program's defaults. Rotation is in degrees,
// radius and width in pixels.
struct AnalysisSettings {
    MaskType maskType = MaskType::Standard;
    int maskRotation = 0;         // -89..90 standard, -5..65 Plus
    int annulusRadius = 32;       // inner radius of the analysis annulus, 16..256
    int annulusWidth = 8;         // 4..32
    int stackCount = 1;           // track-and-stack count, 1..15
    double pixelAspectRatio = 1;  // 1.0 = square pixels; the user sets 0.66..1.50
    bool autoDetectMask = true;   // align to the mask on the first pass
    bool focusInDown = true;      // a negative error reads IN
    // The reading the result gives.
    FocusEstimate estimate = FocusEstimate::Zones;
};

struct RotationRange {
    int minimum;
    int maximum;
};

RotationRange MaskRotationRange(MaskType type);

// Brings every value into its range, as loading stored settings does.
AnalysisSettings ClampAnalysisSettings(AnalysisSettings settings);

}  // namespace vexalo
