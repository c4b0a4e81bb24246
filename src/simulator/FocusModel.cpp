/*
 * Turns a focuser position into a defocus in waves and lets only usable values through. The
 * position is checked first, then its range, then the result, and each failure throws with the
 * numbers involved.
 */
#include "simulator/FocusModel.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vexalo::sim {

namespace {

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

}  // namespace

double DefocusFromPosition(double position, const std::optional<FocuserRange>& range,
                           double bestPosition, double wavesPerStep) {
    if (!std::isfinite(position)) {
        throw std::runtime_error("the focuser reports position " + Number(position) +
                                 ", which is not a usable number");
    }
    // A range whose minimum is not below its maximum, such as the default 0 to 0, counts as no
    // range; both end positions are accepted.
    if (range && range->minimum < range->maximum &&
        (position < range->minimum || position > range->maximum)) {
        throw std::runtime_error("the focuser reports position " + Number(position) +
                                 ", outside its own range " + Number(range->minimum) + " to " +
                                 Number(range->maximum));
    }
    const double defocus = (position - bestPosition) * wavesPerStep;
    // NaN compares false with the limit, so finiteness needs its own test; a non-finite best
    // position or step scale is caught here too.
    if (!std::isfinite(defocus) || std::abs(defocus) > kMaxDefocusWaves) {
        throw std::runtime_error("focuser position " + Number(position) + " with best focus at " +
                                 Number(bestPosition) + " and " + Number(wavesPerStep) +
                                 " waves per step gives a defocus of " + Number(defocus) +
                                 " waves; at most " + Number(kMaxDefocusWaves) +
                                 " waves either way can be rendered (check the focus model)");
    }
    return defocus;
}

}  // namespace vexalo::sim
