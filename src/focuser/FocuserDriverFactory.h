#pragma once

#include <string_view>

#include "focuser/FocuserIdentifier.h"

namespace vexalo {

// True when the identifier is of a backend's form (the simulator's name, indi://... or
// alpaca://..., the scheme in any case), whether or not that focuser can be reached.
// CreateFocuserDriver in IFocuserDriver.h makes the driver.
bool NamesFocuserBackend(std::string_view identifier);

}  // namespace vexalo
