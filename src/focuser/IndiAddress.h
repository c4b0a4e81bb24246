#pragma once

#include <string>

namespace vexalo {

// The address of a focuser of an INDI server: HOST:PORT/DEVICE NAME.
struct IndiAddress {
    std::string host;
    int port = 7624;
    std::string device;

    // HOST:PORT, for messages.
    std::string Server() const { return host + ":" + std::to_string(port); }
};

// Parses HOST:PORT/DEVICE NAME (the device name may hold spaces and slashes). False with a
// reason when the text is not of that form.
bool ParseIndiAddress(const std::string& text, IndiAddress& address, std::string& reason);

// Parses indi://HOST:PORT/DEVICE NAME, the same with the scheme of a focuser identifier.
bool ParseIndiIdentifier(const std::string& identifier, IndiAddress& address, std::string& reason);

}  // namespace vexalo
