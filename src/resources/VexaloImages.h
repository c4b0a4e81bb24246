#pragma once

#include <QIcon>
#include <QPixmap>

namespace vexalo {

// The button images drawn by the shell, by their image numbers (16 x 16, light grey
// background, in the button image registry of the controls).
namespace ImageId {
inline constexpr int kAbout = 241;        // blue information badge
inline constexpr int kExit = 243;         // grey cross
inline constexpr int kOpen = 244;         // open folder with an arrow
inline constexpr int kAlign = 245;        // two green circular arrows
inline constexpr int kZoomActual = 246;   // frame with four corner arrows
inline constexpr int kZoomIn = 247;       // magnifier with a plus
inline constexpr int kZoomOut = 248;      // magnifier with a minus
inline constexpr int kLink = 249;         // a connector plug
inline constexpr int kUnlink = 250;       // a red connector plug
inline constexpr int kCalibrate = 251;    // a calculator
inline constexpr int kPulse = 252;        // an arrow to the right
inline constexpr int kAutoFocus = 253;    // arrows up and down
inline constexpr int kCancel = 254;       // a stop sign
inline constexpr int kStepIn = 255;       // an arrow up
inline constexpr int kStepOut = 256;      // an arrow down
inline constexpr int kTabCapture = 279;   // arrow
inline constexpr int kTabAnalysis = 280;  // calculator
inline constexpr int kTabView = 281;      // magnifier
inline constexpr int kTabSelect = 282;    // pointer
inline constexpr int kTabParfocal = 283;  // two bars
inline constexpr int kTabFocuser = 284;   // target
inline constexpr int kTabConfig = 285;    // wrench
}  // namespace ImageId

// Icons by their resource numbers.
namespace IconId {
inline constexpr int kProgram = 128;    // the program icon
inline constexpr int kMaskPlain = 233;  // the Vexalo Mask, beside its radio button
inline constexpr int kMaskPlus = 234;   // the Vexalo Plus Mask
}  // namespace IconId

// Puts the shell's images into the button image registry; later calls do nothing. Call on the
// GUI thread before the images are first used.
void RegisterVexaloImages();

// The picture of the ASCOM button of the Focuser tab, 48 x 56: the standard's name on a badge.
QPixmap AscomBadgePixmap();

// The program icon in several sizes, and one size of it.
QIcon ProgramIcon();
QPixmap ProgramIconPixmap(int size);

// The icon of that number (233 or 234) at size x size pixels; null for another number.
QPixmap ResourceIcon(int id, int size = 32);

}  // namespace vexalo
