/*
 * Turns a time-out and a byte limit into the short words that failure messages carry.
 */
#include "focuser/FailureText.h"

#include <sstream>

namespace vexalo {

std::string SecondsText(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << static_cast<double>(duration.count()) / 1000.0 << " s";
    return text.str();
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    // Only exact multiples take a larger unit, so nothing is rounded: 2048 becomes "2 KiB" but
    // 1536 stays "1536 bytes".
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) {
        return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace vexalo
