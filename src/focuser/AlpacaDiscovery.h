#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexalo {

struct AlpacaDiscoveryOptions {
    // Where the discovery datagram goes: the IPv4 broadcast address, or one server's address.
    std::string address = "255.255.255.255";
    std::uint16_t port = 32227;
    // How long answers are collected after the datagram is sent.
    std::chrono::milliseconds listenTime{1000};
    // The longest each answering server may take for its list of devices.
    std::chrono::milliseconds httpTimeout{2000};
};

struct AlpacaDiscoveredFocuser {
    std::string identifier;  // alpaca://HOST:PORT/focuser/N
    std::string deviceName;  // the server's DeviceName for it
};

// The Alpaca focusers that answer discovery: sends `alpacadiscovery1` by UDP, collects the
// `{"AlpacaPort":PORT}` answers for the listening time, then asks each answering address for
// /management/v1/configureddevices and keeps the Focuser entries, in the order of the answers.
// Answers that are not such JSON, and servers that do not give their list of devices within the
// time-out, are left out. Empty when the datagram cannot be sent.
std::vector<AlpacaDiscoveredFocuser> DiscoverAlpacaFocusers(const AlpacaDiscoveryOptions& options);

}  // namespace vexalo
