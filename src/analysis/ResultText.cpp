#include "analysis/ResultText.h"
