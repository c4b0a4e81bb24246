#pragma once

#include <string_view>

namespace vexalo {

// The identifier schemes of the focuser backends.
inline constexpr std::string_view kSimulatorFocuserIdentifier = "sim:focuser";
inline constexpr std::string_view kIndiScheme = "indi://";
inline constexpr std::string_view kAlpacaScheme = "alpaca://";

// True when the identifier is of a backend's form (the simulator's name, indi://... or
// alpaca://...), whether or not that focuser can be reached. CreateFocuserDriver in
// IFocuserDriver.h makes the driver.
bool NamesFocuserBackend(std::string_view identifier);

}  // namespace vexalo
