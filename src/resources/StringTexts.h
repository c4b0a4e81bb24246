#pragma once

namespace vexalo {

// The program's string table: every text a message box, a title or a panel shows by number.
// An unknown number gives an empty text. No Qt: the focuser and command-line code read it too.
const char* LoadStringText(int id);
bool HasString(int id);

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

}  // namespace vexalo
