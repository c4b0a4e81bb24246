#pragma once

#include <chrono>
#include <cstddef>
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
    // How long the answering servers, asked all at once, have for their lists of devices: each
    // request ends, answered or not, this long after the listening ended.
    std::chrono::milliseconds httpTimeout{2000};
    // The most answering servers asked (at most 64); later answers are not considered.
    std::size_t maxResponders = 32;
};

struct AlpacaDiscoveredFocuser {
    std::string identifier;  // alpaca://HOST:PORT/focuser/N
    std::string deviceName;  // the server's DeviceName for it
};

// The Alpaca focusers that answer discovery: sends `alpacadiscovery1` by UDP, collects the
// `{"AlpacaPort":PORT}` answers (at most maxResponders different servers, each datagram at
// most a few KiB) for the listening time, then asks all the answering servers at once, each on a
// thread of its own, for /management/v1/configureddevices (each answer at most 1 MiB) and keeps the
// Focuser entries, in the order of the answers. The whole discovery ends within listenTime +
// httpTimeout. Answers that are not such JSON, and servers that do not give their list of
// devices in time, are left out. Empty when the datagram cannot be sent.
std::vector<AlpacaDiscoveredFocuser> DiscoverAlpacaFocusers(const AlpacaDiscoveryOptions& options);

}  // namespace vexalo
