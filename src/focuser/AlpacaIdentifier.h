#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexalo {

// The parts of an ASCOM Alpaca focuser identifier, `alpaca://HOST:PORT/focuser/N`.
struct AlpacaIdentifier {
    std::string host;  // a host name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;          // 1..65535
    std::uint32_t deviceNumber = 0;  // the N of /focuser/N
};

// The identifier's parts, or nothing with the reason in words, by the rule of
// FocuserIdentifier.h: the scheme and the device type may be in any case; the host is a name or
// IPv4 address (letters, digits, '-', '_', '.') or an IPv6 address in brackets; the port and the
// device number are decimal.
std::optional<AlpacaIdentifier> ParseAlpacaIdentifier(std::string_view text, std::string& reason);

// The identifier of a focuser: `alpaca://HOST:PORT/focuser/N`, an IPv6 host in brackets.
std::string FormatAlpacaIdentifier(const std::string& host, std::uint16_t port,
                                   std::uint32_t deviceNumber);

// The address of the device's setup page on its server, which a browser shows:
// http://HOST:PORT/setup/v1/focuser/N/setup.
std::string AlpacaSetupPageUrl(const AlpacaIdentifier& identifier);

}  // namespace vexalo
