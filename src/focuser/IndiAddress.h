#pragma once

#include <string>

namespace vexalo {

// The address of a focuser of an INDI server: HOST:PORT/DEVICE NAME.
struct IndiAddress {
    std::string host;
    int port = 7624;
    std::string device;

    // HOST:PORT (an IPv6 host in brackets), for messages.
    std::string Server() const;
};

// Parses HOST:PORT/DEVICE NAME (the device name may hold spaces and slashes) by the rule of
// FocuserIdentifier.h. False with a reason when the text is not of that form.
bool ParseIndiAddress(const std::string& text, IndiAddress& address, std::string& reason);

// Parses indi://HOST:PORT/DEVICE NAME, the same with the scheme of a focuser identifier.
bool ParseIndiIdentifier(const std::string& identifier, IndiAddress& address, std::string& reason);

}  // namespace vexalo
