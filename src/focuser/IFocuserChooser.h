#pragma once

#include <string>

namespace vexalo {

// Lets the user pick a focuser: the built-in simulator, a focuser of an INDI server or an ASCOM
// Alpaca focuser. The current identifier is preselected.
class IFocuserChooser {
public:
    virtual ~IFocuserChooser() = default;

    // The chosen focuser identifier, or an empty string when the user cancels.
    virtual std::string Choose(const std::string& current) = 0;
};

}  // namespace vexalo
