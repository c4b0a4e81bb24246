#include "analysis/FittedFocusEstimate.h"

namespace vexalo {

FittedFocusResult FitFocusError(const CFITSFile& stacked, MaskType mask, int maskRotation, int cx,
                                int cy, double activeOffset) {
    (void)stacked;
    (void)mask;
    (void)maskRotation;
    (void)cx;
    (void)cy;
    (void)activeOffset;
    return {};
}

}  // namespace vexalo
