#pragma once

namespace vexalo {

// The program's string table: every text a message box, a title or a panel shows by number.
// An unknown number gives an empty text. No Qt: the focuser and command-line code read it too.
const char* LoadStringText(int id);
bool HasString(int id);

}  // namespace vexalo
