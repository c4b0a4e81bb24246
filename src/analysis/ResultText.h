#pragma once

#include <string>

namespace vexalo {

// The focus error before the first measurement, pixels.
inline constexpr double kNoFocusError = -99999.0;
// Passes of a focuser-rate calibration.
inline constexpr int kCalibrationPasses = 6;

// "%.1f" of any value without the process locale (the advice reads the same everywhere): the
// full digits of a finite value, "nan", "inf" or "-inf" otherwise.
std::string FormatOneDecimal(double value);

// The error rounded half up to one decimal: floor, or ceiling when the fraction is 0.5 or more.
double RoundToTenthHalfUp(double value);

// One line of advice: " Focus IN 1.3 pixels " (display form) or " , Focus, IN, 1.3, pixels "
// (spoken form); " Focus near-perfect " within +-0.05; " No focus analysis " before the first
// result. The label is "Parfocal" ("Par focal" spoken) while a parfocal offset is active.
// focusInDown: a negative error reads IN.
std::string FormatFocusResult(double focusError, double activeOffset, bool focusInDown,
                              bool spoken);

// The tail of a path that fits the results box: folders are dropped from the front once the
// kept part would reach 30 characters, and "..." plus a separator marks the cut. Pieces are
// separated by backslashes (and on this platform also by slashes); empty pieces are dropped.
std::string ShortenPath(const std::string& path);

struct AnalysisReport {
    std::string path;
    int stackSize = 0;
    int effectiveStackCount = 0;
    double activeOffset = 0.0;
    bool calibrating = false;
    int calibrationPass = 0;  // counted from 0
    std::string advice;       // display form
};

// The results-box text, lines separated by CR LF.
std::string FormatAnalysisReport(const AnalysisReport& report);

}  // namespace vexalo
