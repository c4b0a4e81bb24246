#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vexalo {

struct IndiFoundFocuser {
    std::string identifier;  // indi://HOST:PORT/DEVICE
    std::string device;      // the device's name
};

// The focusers an INDI server drives: the devices whose DRIVER_INFO says they are focusers,
// collected until the server has been quiet for a moment or `wait` has passed. Throws
// std::runtime_error with the reason when the server cannot be reached.
std::vector<IndiFoundFocuser> ListIndiFocusers(const std::string& host, int port,
                                               std::chrono::milliseconds wait);

}  // namespace vexalo
