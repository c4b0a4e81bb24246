#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vexalo {

// `vexalo-cli watch FOLDER [options]`: follows a capture folder with the program's own capture
// watcher and controller (the capture mode is detected first), and runs one analysis pass of
// each complete image in one session, printed as `analyse` prints it. Status lines go to err.
// Returns 0 after --count images or a SIGINT or SIGTERM, 1 when the folder could not be watched
// or was lost, 2 on a usage error.
int RunWatchCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

void PrintWatchHelp(std::ostream& out);

}  // namespace vexalo
