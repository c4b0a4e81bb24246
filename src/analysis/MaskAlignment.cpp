#include "analysis/MaskAlignment.h"
