#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vexalo {

// How the focuser's failure texts word a time-out and a size limit.

// "5 s", "0.3 s".
std::string SecondsText(std::chrono::milliseconds duration);
// "1 MiB", "4 KiB", "1500 bytes".
std::string SizeText(std::size_t bytes);

}  // namespace vexalo
