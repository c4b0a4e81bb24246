#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vexalo {

// `vexalo-cli info [--json] FILE...`: reads each file and prints the reader that read it, its
// size, its FITS type and axes, and its statistics. Returns 0 when every file was read, 1 when
// any was not, 2 on a usage error.
int RunInfoCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

void PrintInfoHelp(std::ostream& out);

}  // namespace vexalo
