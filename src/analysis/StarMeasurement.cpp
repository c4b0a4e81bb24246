#include "analysis/StarMeasurement.h"
