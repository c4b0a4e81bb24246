/*
 * Turns a focuser identifier into a driver by its form: the simulator by exact name, INDI and
 * Alpaca by scheme prefix. Both functions apply the same case-sensitive tests, so a backend added
 * to one must be added to the other.
 */
#include "focuser/FocuserDriverFactory.h"

#include "focuser/CAlpacaFocuserDriver.h"
#include "focuser/CIndiFocuserDriver.h"
#include "focuser/CSimFocuserDriver.h"
#include "focuser/IFocuserDriver.h"

namespace vexalo {

bool NamesFocuserBackend(std::string_view identifier) {
    return identifier == kSimulatorFocuserIdentifier ||
           identifier.substr(0, kIndiScheme.size()) == kIndiScheme ||
           identifier.substr(0, kAlpacaScheme.size()) == kAlpacaScheme;
}

std::unique_ptr<IFocuserDriver> CreateFocuserDriver(const std::string& identifier,
                                                    const FocuserDriverOptions& options,
                                                    std::string& reason) {
    if (identifier == kSimulatorFocuserIdentifier) {
        return std::make_unique<CSimFocuserDriver>();
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (identifier.rfind(kIndiScheme, 0) == 0) {
        return CIndiFocuserDriver::Create(identifier, options, reason);
    }
    if (identifier.rfind(kAlpacaScheme, 0) == 0) {
        return CAlpacaFocuserDriver::Create(identifier, options, reason);
    }
    reason = "'" + identifier + "' names no focuser backend (sim:focuser, indi://, alpaca://)";
    return nullptr;
}

}  // namespace vexalo
