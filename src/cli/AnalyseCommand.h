#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vexalo {

// `vexalo-cli analyse [options] FILE...`: one analysis pass per file, in order, in one session,
// so stacking and star tracking carry from file to file. Returns 0 when every file was
// analysed, 1 when any could not be read, 2 on a usage error.
int RunAnalyseCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err);

void PrintAnalyseHelp(std::ostream& out);

}  // namespace vexalo
