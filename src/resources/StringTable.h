#pragma once

#include <QString>

#include "resources/StringTexts.h"

namespace vexalo {

// The string table's text as a QString.
QString LoadVexaloString(int id);

// Numbers of the texts the shell uses by name.
namespace strings {
inline constexpr int kAboutMenuItem = 101;        // "&About Vexalo..."
inline constexpr int kAcknowledgements = 203;     // libraries and warranty disclaimer
inline constexpr int kTipMaskType = 204;          // QuickStart tip at start-up
inline constexpr int kTipReverseDirection = 209;  // QuickStart tip of the Analysis tab
inline constexpr int kQuickStartText = 211;       // the body of the QuickStart rich text
inline constexpr int kCaptureFolderFailed = 222;
inline constexpr int kParfocalNotUsed = 268;
inline constexpr int kFilterNameHeader = 270;
inline constexpr int kOffsetHeader = 271;
inline constexpr int kFocuserRateMissing = 272;
inline constexpr int kStarSelectionText = 1101;
// The panel titles have the numbers of their tab buttons (1051 "Image Capture", ...).
}  // namespace strings

// The program's name and version as the window title and the About box show them.
inline constexpr const char* kProgramTitle = "Vexalo 4.3.0.52";
// The caption of the focuser, parfocal and shell message boxes.
inline constexpr const char* kMessageBoxCaption = "Vexalo 4.3";
// Shown with the stop icon when a panel's window cannot be made; the program then ends.
inline constexpr const char* kWindowResourceFailure =
    "Windows operating system could not create a required window resource.  The error is "
    "irrecoverable.  Vexalo must abort.\r\n\r\nPlease report the error to Vexalo tech support.";

}  // namespace vexalo
