/*
 * Reads and writes the text forms that name a focuser or its server. FocuserBackendOf picks the
 * backend from the scheme, and the rest of the text goes to ParseIndi or ParseAlpaca; both of
 * them, and ParseServerAddress, let ScanServer split off host and port. ScanServer reports a fault
 * code rather than words, and its callers turn the code into the reason that suits their kind of
 * text. No state is kept between calls, and a host is checked for its form only, without a
 * look-up.
 */
#include "focuser/FocuserIdentifier.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

namespace vexalo {
namespace {

// The text in single quotes, appended in place: GCC 12 at -O3 warns falsely (-Wrestrict) on
// "'" + std::string.
std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

constexpr std::string_view kAlpacaDeviceType = "focuser";
// Zero can stand for "no default" because a typed port of 0 is refused as well.
constexpr std::uint16_t kNoDefaultPort = 0;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHostNameCharacter(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
}

// Decimal digits and nothing else, of at most `limit`.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t limit) {
    // Without this an empty port or device number would be read as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit stops the value before it can overflow: with the limit 65535,
        // "70000" passes 7000 and is refused at 70000. Leading zeros do no harm, so "0080" is 80.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

bool IsIpv6Address(std::string_view text) {
    const std::string address(text);
    in6_addr parsed{};
    // A NUL inside the text would end the C string early and leave the rest unread by inet_pton,
    // so it is refused first.
    return address.find('\0') == std::string::npos &&
           inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// What is wrong with a server at the start of a text.
enum class ServerFault {
    None,
    NoHost,
    NoClosingBracket,
    NotIpv6,
    UnbracketedIpv6,
    BadHostName,
    NoPort,
    BadPort,
};

std::string ServerFaultText(ServerFault fault) {
    switch (fault) {
        case ServerFault::None:
            break;
        case ServerFault::NoHost:
            return "the identifier has no host";
        case ServerFault::NoClosingBracket:
            return "the IPv6 address has no closing bracket";
        case ServerFault::NotIpv6:
            return "the bracketed host is not an IPv6 address";
        case ServerFault::UnbracketedIpv6:
            return "the host has a ':': an IPv6 address is written in brackets, [::1]";
        case ServerFault::BadHostName:
            return "the host name has a character other than a letter, a digit, '-', '_' or '.'";
        case ServerFault::NoPort:
            return "the identifier has no port";
        case ServerFault::BadPort:
            return "the port is not a number from 1 to 65535";
    }
    return {};
}

// ScanServer's answer. Host and port count only when fault is None; an early return may leave the
// host filled without a port. junk is set only together with NoPort, and lets ParseServerAddress
// tell a stray character from a port left out.
struct ServerScan {
    ServerAddress server;
    ServerFault fault = ServerFault::None;
    std::string_view rest;  // what follows the server: empty, or from a '/' on
    bool junk = false;      // the text after the server starts with neither '/' nor ':'
};

// The server at the start of `text`: [IPv6] or a host name up to the last ':' before the first
// '/', then :PORT (or the default port when `defaultPort` is not kNoDefaultPort and no ':'
// follows the host).
ServerScan ScanServer(std::string_view text, std::uint16_t defaultPort) {
    ServerScan scan;
    std::string_view after;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            scan.fault = ServerFault::NoClosingBracket;
            return scan;
        }
        // For "[::1]:80/x" the bracket closes at 4, so the host is the 3 characters from 1, "::1",
        // and ":80/x" is left over.
        const std::string_view host = text.substr(1, close - 1);
        if (!IsIpv6Address(host)) {
            scan.fault = ServerFault::NotIpv6;
            return scan;
        }
        scan.server.host = std::string(host);
        after = text.substr(close + 1);
    } else {
        // The search stops at the first '/', so a ':' in a device name is not taken for the
        // port's.
        const std::string_view server = text.substr(0, text.find('/'));
        // The last ':' is the port's, so "::1:80" gives the host "::1", whose own colons then show
        // an IPv6 address without brackets. Without any ':' the host is the whole server part.
        const std::size_t colon = server.rfind(':');
        const std::string_view host = server.substr(0, colon);
        if (host.empty()) {
            scan.fault = ServerFault::NoHost;
            return scan;
        }
        if (host.find(':') != std::string_view::npos) {
            scan.fault = ServerFault::UnbracketedIpv6;
            return scan;
        }
        if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter)) {
            scan.fault = ServerFault::BadHostName;
            return scan;
        }
        scan.server.host = std::string(host);
        after = text.substr(host.size());
    }

    if (after.empty() || after.front() != ':') {
        // After a host name only ':', '/' or the end can follow, so junk arises only behind a
        // closing bracket, as in "[::1]x".
        scan.junk = !after.empty() && after.front() != '/';
        if (defaultPort == kNoDefaultPort || scan.junk) {
            scan.fault = ServerFault::NoPort;
            return scan;
        }
        scan.server.port = defaultPort;
        scan.rest = after;
        return scan;
    }
    after.remove_prefix(1);
    const std::size_t slash = after.find('/');
    const auto port =
        ParseDecimal(after.substr(0, slash), std::numeric_limits<std::uint16_t>::max());
    if (!port || *port == 0) {
        scan.fault = ServerFault::BadPort;
        return scan;
    }
    scan.server.port = static_cast<std::uint16_t>(*port);
    // substr throws when it starts past the end, so a missing '/' has to be handled apart.
    scan.rest = slash == std::string_view::npos ? std::string_view{} : after.substr(slash);
    return scan;
}

// indi://HOST:PORT/DEVICE NAME; the texts quote what follows the scheme.
std::optional<FocuserIdentifier> ParseIndi(std::string_view text, std::string& reason) {
    const std::string quoted = Quoted(text);
    const ServerScan scan = ScanServer(text, kNoDefaultPort);
    // These three cases all miss a piece of HOST:PORT/DEVICE, so they share the text that shows
    // the whole form. "host:99999" lands here too, since the missing '/' is noticed before the bad
    // port.
    if (text.find('/') == std::string_view::npos || scan.fault == ServerFault::NoHost ||
        scan.fault == ServerFault::NoPort) {
        reason = "expected HOST:PORT/DEVICE, not " + quoted;
        return std::nullopt;
    }
    if (scan.fault == ServerFault::BadPort) {
        reason = "the port of " + quoted + " must be a number from 1 to 65535";
        return std::nullopt;
    }
    if (scan.fault != ServerFault::None) {
        reason = ServerFaultText(scan.fault) + " (" + quoted + ")";
        return std::nullopt;
    }
    // The text has a '/' and a valid port, so rest begins with '/', and fewer than two characters
    // means nothing follows it.
    if (scan.rest.size() < 2) {
        reason = "no device name in " + quoted;
        return std::nullopt;
    }
    FocuserIdentifier identifier;
    identifier.backend = FocuserBackend::Indi;
    identifier.server = scan.server;
    // Only the first slash is dropped: "/Main/Focuser 2" gives the device "Main/Focuser 2".
    identifier.device = std::string(scan.rest.substr(1));
    return identifier;
}

// alpaca://HOST:PORT/focuser/N; the texts name the part that is wrong.
std::optional<FocuserIdentifier> ParseAlpaca(std::string_view text, std::string& reason) {
    const ServerScan scan = ScanServer(text, kNoDefaultPort);
    if (scan.fault == ServerFault::NoPort) {
        reason = "the identifier has no port (alpaca://HOST:PORT/focuser/N)";
        return std::nullopt;
    }
    if (scan.fault != ServerFault::None) {
        reason = ServerFaultText(scan.fault);
        return std::nullopt;
    }
    if (scan.rest.empty()) {
        reason = "the identifier has no device path (/focuser/N)";
        return std::nullopt;
    }
    // For "/focuser/3" the path is "focuser/3", the type ends at 7 and "3" is the number.
    const std::string_view path = scan.rest.substr(1);
    const std::size_t typeEnd = path.find('/');
    if (typeEnd == std::string_view::npos ||
        !EqualsIgnoringCase(path.substr(0, typeEnd), kAlpacaDeviceType)) {
        reason = "the device path is not /focuser/N";
        return std::nullopt;
    }
    // All the text after the type's '/' must be digits, so "focuser/3/" and "focuser/" are
    // refused.
    const auto number =
        ParseDecimal(path.substr(typeEnd + 1), std::numeric_limits<std::uint32_t>::max());
    if (!number) {
        reason = "the device number is not a number from 0 to 4294967295";
        return std::nullopt;
    }
    FocuserIdentifier identifier;
    identifier.backend = FocuserBackend::Alpaca;
    identifier.server = scan.server;
    identifier.deviceNumber = static_cast<std::uint32_t>(*number);
    return identifier;
}

}  // namespace

std::optional<FocuserBackend> FocuserBackendOf(std::string_view identifier) {
    if (EqualsIgnoringCase(identifier, kSimulatorFocuserIdentifier)) {
        return FocuserBackend::Simulator;
    }
    if (StartsIgnoringCase(identifier, kIndiScheme)) {
        return FocuserBackend::Indi;
    }
    if (StartsIgnoringCase(identifier, kAlpacaScheme)) {
        return FocuserBackend::Alpaca;
    }
    return std::nullopt;
}

std::optional<FocuserIdentifier> ParseFocuserIdentifier(std::string_view identifier,
                                                        std::string& reason) {
    const std::optional<FocuserBackend> backend = FocuserBackendOf(identifier);
    if (!backend) {
        reason = Quoted(identifier) + " names no focuser backend (sim:focuser, indi://, alpaca://)";
        return std::nullopt;
    }
    switch (*backend) {
        case FocuserBackend::Simulator:
            return FocuserIdentifier{};
        case FocuserBackend::Indi:
            return ParseIndi(identifier.substr(kIndiScheme.size()), reason);
        case FocuserBackend::Alpaca:
            return ParseAlpaca(identifier.substr(kAlpacaScheme.size()), reason);
    }
    return std::nullopt;
}

std::string FormatServerAddress(const ServerAddress& server) {
    // Brackets keep the address's colons apart from the port's: "::1" and 7624 give "[::1]:7624",
    // which ScanServer reads back, while "::1:7624" would be refused.
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

// Joins the parts without checking them, so the caller must supply parts the parser accepts: a
// port other than 0 and, for INDI, a device name that is not empty.
std::string FormatFocuserIdentifier(const FocuserIdentifier& identifier) {
    switch (identifier.backend) {
        case FocuserBackend::Simulator:
            break;
        case FocuserBackend::Indi:
            return std::string(kIndiScheme) + FormatServerAddress(identifier.server) + "/" +
                   identifier.device;
        case FocuserBackend::Alpaca:
            return std::string(kAlpacaScheme) + FormatServerAddress(identifier.server) + "/" +
                   std::string(kAlpacaDeviceType) + "/" + std::to_string(identifier.deviceNumber);
    }
    return std::string(kSimulatorFocuserIdentifier);
}

std::optional<ServerAddress> ParseServerAddress(std::string_view text,
                                                std::optional<std::uint16_t> defaultPort,
                                                std::string& reason) {
    // A default port of 0 counts as no default at all.
    const ServerScan scan = ScanServer(text, defaultPort.value_or(kNoDefaultPort));
    const std::string quoted = " ('" + std::string(text) + "')";
    // Has to come before the plain NoPort test below, because junk is reported with the same
    // fault.
    if (scan.fault == ServerFault::NoPort && scan.junk) {
        reason = "only :PORT may follow the host" + quoted;
        return std::nullopt;
    }
    if (scan.fault == ServerFault::NoHost) {
        reason = "the server has no host" + quoted;
        return std::nullopt;
    }
    if (scan.fault == ServerFault::NoPort) {
        reason = "the server has no port" + quoted;
        return std::nullopt;
    }
    if (scan.fault != ServerFault::None) {
        reason = ServerFaultText(scan.fault) + quoted;
        return std::nullopt;
    }
    if (!scan.rest.empty()) {
        reason = "only HOST:PORT is expected, not a path" + quoted;
        return std::nullopt;
    }
    return scan.server;
}

}  // namespace vexalo
