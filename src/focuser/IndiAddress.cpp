/*
 * Converts INDI focuser addresses between text and fields, with both parsers sharing one path
 * through the general identifier parser.
 */
#include "focuser/IndiAddress.h"

#include "focuser/FocuserIdentifier.h"

namespace vexalo {

std::string IndiAddress::Server() const {
    return FormatServerAddress({host, static_cast<std::uint16_t>(port)});
}

bool ParseIndiAddress(const std::string& text, IndiAddress& address, std::string& reason) {
    return ParseIndiIdentifier(std::string(kIndiScheme) + text, address, reason);
}

bool ParseIndiIdentifier(const std::string& identifier, IndiAddress& address, std::string& reason) {
    if (FocuserBackendOf(identifier) != FocuserBackend::Indi) {
        reason = "'" + identifier + "' is not of the form indi://HOST:PORT/DEVICE";
        return false;
    }
    const std::optional<FocuserIdentifier> parsed = ParseFocuserIdentifier(identifier, reason);
    if (!parsed) {
        return false;
    }
    // Written only once parsing has succeeded, so a failure leaves the caller's address unchanged.
    address.host = parsed->server.host;
    address.port = parsed->server.port;
    address.device = parsed->device;
    return true;
}

}  // namespace vexalo
