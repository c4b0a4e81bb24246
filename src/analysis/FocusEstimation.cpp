#include "analysis/FocusEstimation.h"
