#pragma once

#include <QString>

#include "resources/StringTexts.h"

namespace vexalo {

// The string table's text as a QString.
QString LoadVexaloString(int id);

// The program's name and version as the window title and the About box show them.
inline constexpr const char* kProgramTitle = "Vexalo 4.3.0.52";
// The caption of the focuser, parfocal and shell message boxes.
inline constexpr const char* kMessageBoxCaption = "Vexalo 4.3";
// Shown with the stop icon when a panel's window cannot be made; the program then ends.
inline constexpr const char* kWindowResourceFailure =
    "Windows operating system could not create a required window resource.  The error is "
    "irrecoverable.  Vexalo must abort.\r\n\r\nPlease report the error to Vexalo tech support.";

}  // namespace vexalo
