/*
 * Converts between Alpaca identifiers and their text by narrowing the general focuser identifier
 * code to one backend. Parsing and formatting both go through that shared code, so the syntax is
 * not repeated here.
 */
#include "focuser/AlpacaIdentifier.h"

#include "focuser/FocuserIdentifier.h"

namespace vexalo {

std::optional<AlpacaIdentifier> ParseAlpacaIdentifier(std::string_view text, std::string& reason) {
    // Checked first, so that an identifier of another backend is refused with its own reason even
    // if the general parser would accept it.
    if (FocuserBackendOf(text) != FocuserBackend::Alpaca) {
        reason = "an Alpaca focuser identifier starts with alpaca://";
        return std::nullopt;
    }
    const std::optional<FocuserIdentifier> parsed = ParseFocuserIdentifier(text, reason);
    if (!parsed) {
        return std::nullopt;
    }
    return AlpacaIdentifier{parsed->server.host, parsed->server.port, parsed->deviceNumber};
}

std::string AlpacaSetupPageUrl(const AlpacaIdentifier& identifier) {
    // Device number 0 gives a path ending in "/setup/v1/focuser/0/setup".
    return "http://" + FormatServerAddress({identifier.host, identifier.port}) +
           "/setup/v1/focuser/" + std::to_string(identifier.deviceNumber) + "/setup";
}

std::string FormatAlpacaIdentifier(const std::string& host, std::uint16_t port,
                                   std::uint32_t deviceNumber) {
    FocuserIdentifier identifier;
    identifier.backend = FocuserBackend::Alpaca;
    identifier.server = {host, port};
    identifier.deviceNumber = deviceNumber;
    return FormatFocuserIdentifier(identifier);
}

}  // namespace vexalo
