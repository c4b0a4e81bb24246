/*
 * Chooses the driver class for a focuser identifier. The identifier is parsed first, so a
 * malformed one ends in null with the parser's words in reason; a well-formed INDI or Alpaca one
 * goes whole to its class's Create, which is handed the same reason.
 */
#include "focuser/FocuserDriverFactory.h"

#include "focuser/CAlpacaFocuserDriver.h"
#include "focuser/CIndiFocuserDriver.h"
#include "focuser/CSimFocuserDriver.h"
#include "focuser/IFocuserDriver.h"

namespace vexalo {

bool NamesFocuserBackend(std::string_view identifier) {
    return FocuserBackendOf(identifier).has_value();
}

std::unique_ptr<IFocuserDriver> CreateFocuserDriver(const std::string& identifier,
                                                    const FocuserDriverOptions& options,
                                                    std::string& reason) {
    const std::optional<FocuserIdentifier> parsed = ParseFocuserIdentifier(identifier, reason);
    if (!parsed) {
        return nullptr;
    }
    switch (parsed->backend) {
        case FocuserBackend::Simulator:
            return std::make_unique<CSimFocuserDriver>();
        case FocuserBackend::Indi:
            return CIndiFocuserDriver::Create(identifier, options, reason);
        case FocuserBackend::Alpaca:
            return CAlpacaFocuserDriver::Create(identifier, options, reason);
    }
    return nullptr;
}

}  // namespace vexalo
