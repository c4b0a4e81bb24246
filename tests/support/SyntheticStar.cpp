#include "SyntheticStar.h"
