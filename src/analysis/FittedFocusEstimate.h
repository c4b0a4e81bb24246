#pragma once

#include <array>

#include "analysis/AnalysisSettings.h"
#include "analysis/FocusEstimation.h"
#include "analysis/ResultText.h"
#include "image/CFITSFile.h"

namespace vexalo {

// The fitted focus estimate: a second reading of the focus error beside the zone-fit one, on the
// same stacked image and star centre. It finds the radii at which each group's spikes are
// resolved from one another (the grating orders beyond the first), fits the lines of each group
// jointly over many one-pixel rings with the angles between them tied to the mask, and sends the
// fitted lines through the same crossings and sign rules as the zone fit. It reads the whole
// capture range of both masks; the zone fit stays the program's default.
struct FittedFocusResult {
    bool measured = false;                 // false: the spikes are not there, or the fit failed
    double error = kNoFocusError;          // pixels, the active offset subtracted
    std::array<double, 3> sectorErrors{};  // Plus mask: per spike group, before the offset
    // 0..1: how far the reading can be trusted, from the spikes' signal-to-noise and the fit's
    // residual against the noise. 0 when not measured.
    double confidence = 0.0;
    double rotation = 0.0;     // the mask rotation the fitted lines show, degrees
    double innerRadius = 0.0;  // the rings used, pixels from the star
    double outerRadius = 0.0;
    double signalToNoise = 0.0;  // of the weakest spike, summed over the rings used
    double residualRatio = 0.0;  // rms of the fit's residual over the noise expected from the sky
    // The fitted line of each zone (standard A..E, Plus centre, plus side and minus side of each
    // group), in the zone fit's terms about the star centre; lineCount of them.
    std::array<SpikeLine, 9> lines{};
    int lineCount = 0;
    // Why nothing was measured, in words for the user; null when measured.
    const char* refusal = nullptr;
};

// The reasons the fitted estimate gives for measuring nothing.
inline constexpr const char* kRefusalNoImage = "no image to measure";
inline constexpr const char* kRefusalFrameTooSmall =
    "the frame is too small about the star to resolve the spikes";
inline constexpr const char* kRefusalNoSpikes = "no diffraction spikes stand out of the noise";
inline constexpr const char* kRefusalPatternMissing =
    "the spikes do not show the chosen mask's pattern";
inline constexpr const char* kRefusalUnresolved =
    "the mask's spikes cannot be told apart: too faint, or too broad";
inline constexpr const char* kRefusalFaint = "the spikes are too faint to measure";
inline constexpr const char* kRefusalNoFit = "the spike lines could not be fitted";

// Fits the focus error of the star centred on (cy, cx) of the stacked image. maskRotation is the
// rotation the analysis works with (detected or set): the fit refines it within a few degrees
// but keeps its sign conventions, so that both estimates read the same sign.
FittedFocusResult FitFocusError(const CFITSFile& stacked, MaskType mask, int maskRotation, int cx,
                                int cy, double activeOffset);

// Moves (cy, cx) to the point within 40 pixels about which the light is most nearly symmetric
// under a half turn: where a focus mask's spikes meet, which a saturated core or a mark drawn on
// the image can hide from a centroid. Whole pixels.
void CentreOnSpikeSymmetry(const CFITSFile& image, int& cx, int& cy);

// The mask rotation (degrees) whose spike lines gather most of the light of the rings where
// spikes stand out, about the spikes' meeting point near (cy, cx); of the rotations that give
// the same spikes (a period of 60 degrees for the Plus mask, 180 for the standard one) the one
// nearest `hint`. Not found when no ring shows spikes.
struct SpikeRotation {
    bool found = false;
    double rotation = 0.0;
};
SpikeRotation DetectSpikeRotation(const CFITSFile& image, MaskType mask, int hint, int cx, int cy);

}  // namespace vexalo
