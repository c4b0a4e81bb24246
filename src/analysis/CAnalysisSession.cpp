#include "analysis/CAnalysisSession.h"
