#pragma once

#include <string>
#include <string_view>

namespace vexalo {

// File names as the command-line tool prints them. A name on Linux is any run of bytes but "/"
// and NUL: newlines, escape sequences and bytes that are not UTF-8 among them.

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The name for a terminal: UTF-8 text as it is, except that control characters (C0, DEL and the
// C1 controls U+0080..U+009F) and bytes that are not UTF-8 are written as escapes, so that the
// terminal shows them instead of acting on them: "\n", "\r", "\t", otherwise "\x" and two hex
// digits per byte (ESC is "\x1b").
std::string TerminalName(std::string_view name);

// The bytes as lowercase hex, two digits each ("ab\xff" gives "6162ff").
std::string HexBytes(std::string_view bytes);

}  // namespace vexalo
