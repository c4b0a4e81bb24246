/*
 * Converts between the text of an Alpaca focuser identifier and its host, port and device number.
 * ParseAlpacaIdentifier works from left to right, cutting each recognised part off the front of
 * `rest`, and stops at the first part that does not fit, with the reason in words. HostAndPort is
 * shared by the two functions that build text, so identifiers and setup page addresses bracket
 * IPv6 hosts alike.
 */
#include "focuser/AlpacaIdentifier.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vexalo {
namespace {

constexpr std::string_view kScheme = "alpaca://";
constexpr std::string_view kDeviceType = "focuser";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most `limit`, digits only.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t limit) {
    // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the loop
    // cannot overflow. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > limit) {
        return std::nullopt;
    }
    return value;
}

bool IsHostNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// Looks at single characters only; the grouping of the address is not checked. A zone suffix such
// as %eth0 is refused because of the '%'.
bool IsIpv6Character(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace

std::optional<AlpacaIdentifier> ParseAlpacaIdentifier(std::string_view text, std::string& reason) {
    if (text.size() < kScheme.size() ||
        !EqualsIgnoringCase(text.substr(0, kScheme.size()), kScheme)) {
        reason = "an Alpaca focuser identifier starts with alpaca://";
        return std::nullopt;
    }
    std::string_view rest = text.substr(kScheme.size());

    AlpacaIdentifier identifier;
    std::string_view hostPart;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            reason = "the IPv6 address has no closing bracket";
            return std::nullopt;
        }
        hostPart = rest.substr(1, close - 1);
        // Empty brackets fail here too, since they hold no colon.
        if (hostPart.find(':') == std::string_view::npos ||
            !std::all_of(hostPart.begin(), hostPart.end(), IsIpv6Character)) {
            reason = "the bracketed host is not an IPv6 address";
            return std::nullopt;
        }
        rest = rest.substr(close + 1);
    } else {
        const std::size_t end = rest.find_first_of(":/");
        hostPart = rest.substr(0, end);
        if (!std::all_of(hostPart.begin(), hostPart.end(), IsHostNameCharacter)) {
            reason = "the host name has a character other than a letter, a digit, '-' or '.'";
            return std::nullopt;
        }
        // The npos case needs its own branch, as substr throws when it starts past the end.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (hostPart.empty()) {
        reason = "the identifier has no host";
        return std::nullopt;
    }
    identifier.host = std::string(hostPart);

    if (rest.empty() || rest.front() != ':') {
        reason = "the identifier has no port (alpaca://HOST:PORT/focuser/N)";
        return std::nullopt;
    }
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    // Without a slash the whole remainder is taken as the port, so a bad port is reported before a
    // missing device path.
    const auto port =
        ParseDecimal(rest.substr(0, slash), std::numeric_limits<std::uint16_t>::max());
    if (!port || *port == 0) {
        reason = "the port is not a number from 1 to 65535";
        return std::nullopt;
    }
    identifier.port = static_cast<std::uint16_t>(*port);

    if (slash == std::string_view::npos) {
        reason = "the identifier has no device path (/focuser/N)";
        return std::nullopt;
    }
    rest = rest.substr(slash + 1);
    const std::size_t typeEnd = rest.find('/');
    if (typeEnd == std::string_view::npos ||
        !EqualsIgnoringCase(rest.substr(0, typeEnd), kDeviceType)) {
        reason = "the device path is not /focuser/N";
        return std::nullopt;
    }
    // Everything after the second slash must be digits, so "0/" or "0?x" is refused.
    const auto number =
        ParseDecimal(rest.substr(typeEnd + 1), std::numeric_limits<std::uint32_t>::max());
    if (!number) {
        reason = "the device number is not a number from 0 to 4294967295";
        return std::nullopt;
    }
    identifier.deviceNumber = static_cast<std::uint32_t>(*number);
    return identifier;
}

namespace {

std::string HostAndPort(const std::string& host, std::uint16_t port) {
    // A colon can only belong to an IPv6 address, and the brackets keep its colons apart from the
    // one before the port. The host must come without brackets, as AlpacaIdentifier holds it.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::string AlpacaSetupPageUrl(const AlpacaIdentifier& identifier) {
    return "http://" + HostAndPort(identifier.host, identifier.port) + "/setup/v1/" +
           std::string(kDeviceType) + "/" + std::to_string(identifier.deviceNumber) + "/setup";
}

std::string FormatAlpacaIdentifier(const std::string& host, std::uint16_t port,
                                   std::uint32_t deviceNumber) {
    return std::string(kScheme) + HostAndPort(host, port) + "/" + std::string(kDeviceType) + "/" +
           std::to_string(deviceNumber);
}

}  // namespace vexalo
