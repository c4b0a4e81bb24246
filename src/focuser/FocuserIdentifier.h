#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexalo {

// The identifiers of the focuser backends (the stored Focuser setting, the chooser's answer, the
// command line's ID):
//   sim:focuser                      the built-in simulator
//   indi://HOST:PORT/DEVICE NAME     a focuser of an INDI server
//   alpaca://HOST:PORT/focuser/N     an ASCOM Alpaca focuser
// One rule holds for all of them and for a server typed on its own (HOST[:PORT]):
// - the schemes, the simulator's name and Alpaca's device type are read in any case;
// - a host is a name or an IPv4 address (ASCII letters, digits, '-', '_', '.'), or an IPv6
//   address in brackets ([::1]); an IPv6 address without brackets is refused;
// - a port is decimal digits only, 1 to 65535; an identifier must give its port, a server typed
//   on its own may leave it to a default;
// - an INDI device name is all the text after the first '/' behind the port, spaces and slashes
//   included, and must not be empty; Alpaca's N is decimal digits, 0 to 4294967295.
// Parsing reads the text and nothing else; it never changes the identifier the user gave.

inline constexpr std::string_view kSimulatorFocuserIdentifier = "sim:focuser";
inline constexpr std::string_view kIndiScheme = "indi://";
inline constexpr std::string_view kAlpacaScheme = "alpaca://";

enum class FocuserBackend { Simulator, Indi, Alpaca };

// A server: the host (an IPv6 address without its brackets) and the port.
struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
};

// The parts of a focuser identifier. `device` is the INDI device name, `deviceNumber` the N of
// Alpaca's /focuser/N; the simulator has no parts.
struct FocuserIdentifier {
    FocuserBackend backend = FocuserBackend::Simulator;
    ServerAddress server;
    std::string device;
    std::uint32_t deviceNumber = 0;
};

// The backend the identifier's scheme names (the simulator by its whole name), whether or not
// the rest is well formed; nothing when it names none.
std::optional<FocuserBackend> FocuserBackendOf(std::string_view identifier);

// The identifier's parts, or nothing with what is wrong in words.
std::optional<FocuserIdentifier> ParseFocuserIdentifier(std::string_view identifier,
                                                        std::string& reason);

// The identifier of the parts, with the schemes in lower case and an IPv6 host in brackets;
// it parses back to the same parts.
std::string FormatFocuserIdentifier(const FocuserIdentifier& identifier);

// HOST:PORT, or HOST alone when there is a default port; [IPv6] for an IPv6 host. Nothing with
// what is wrong in words when the text is not one server and nothing else.
std::optional<ServerAddress> ParseServerAddress(std::string_view text,
                                                std::optional<std::uint16_t> defaultPort,
                                                std::string& reason);

// HOST:PORT, an IPv6 host in brackets.
std::string FormatServerAddress(const ServerAddress& server);

}  // namespace vexalo
