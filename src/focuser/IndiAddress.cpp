/*
 * Splits an INDI focuser address into host, port and device name; the identifier form strips its
 * scheme and goes through the same parser.
 */
#include "focuser/IndiAddress.h"

#include <charconv>

#include "focuser/FocuserDriverFactory.h"

namespace vexalo {

bool ParseIndiAddress(const std::string& text, IndiAddress& address, std::string& reason) {
    const std::size_t slash = text.find('/');
    // Searching back from the first slash keeps colons in the device name out of it:
    // [::1]:7624/A:B gives host [::1], port 7624 and device A:B.
    const std::size_t colon = text.rfind(':', slash);
    if (slash == std::string::npos || colon == std::string::npos || colon == 0) {
        reason = "expected HOST:PORT/DEVICE, not '" + text + "'";
        return false;
    }
    int port = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + slash;
    const auto parsed = std::from_chars(first, last, port);
    // The ptr check refuses trailing characters, as in 7624x.
    if (parsed.ec != std::errc() || parsed.ptr != last || port < 1 || port > 65535) {
        reason = "the port of '" + text + "' must be a number from 1 to 65535";
        return false;
    }
    if (slash + 1 >= text.size()) {
        reason = "no device name in '" + text + "'";
        return false;
    }
    // Written only after every check, so a failure leaves address unchanged.
    address.host = text.substr(0, colon);
    address.port = port;
    address.device = text.substr(slash + 1);
    return true;
}

bool ParseIndiIdentifier(const std::string& identifier, IndiAddress& address, std::string& reason) {
    if (identifier.rfind(kIndiScheme, 0) != 0) {
        reason = "'" + identifier + "' is not of the form indi://HOST:PORT/DEVICE";
        return false;
    }
    return ParseIndiAddress(identifier.substr(kIndiScheme.size()), address, reason);
}

}  // namespace vexalo
