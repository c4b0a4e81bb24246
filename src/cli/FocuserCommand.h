#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "focuser/CASCOMFocuser.h"

namespace vexalo {

// Where `vexalo-cli focuser` gets its drivers and its time: CreateFocuserDriver and the system
// clock in the program; tests run the command in-process with a clock of their own, so that the
// built-in simulator's moves and the settling pauses take no time.
struct FocuserCommandEnvironment {
    FocuserDriverFactory factory;    // empty: CreateFocuserDriver
    IFocuserClock* clock = nullptr;  // null: the system clock
};

// `vexalo-cli focuser list|status|move|autofocus ...`: the program's focuser binding and
// focuser control from the command line. Returns 0 on success (autofocus: focused), 1 when the
// focuser cannot be linked, a sequence gave up or the folder failed, 2 on a usage error, and
// 128 plus the signal's number when SIGINT or SIGTERM stopped move or autofocus (the focuser is
// then halted, mid-move included).
int RunFocuserCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err);
int RunFocuserCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err, const FocuserCommandEnvironment& environment);

void PrintFocuserHelp(std::ostream& out);

}  // namespace vexalo
