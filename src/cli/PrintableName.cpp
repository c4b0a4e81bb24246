/*
 * Checks byte strings for UTF-8 and turns them into printable text or hex. IsValidUtf8 and
 * TerminalName both walk the text with SequenceAt, moving on by the length it returns; a length of
 * 0 ends the check in the first and gives a hex escape in the second.
 */
#include "cli/PrintableName.h"

#include <cstdint>

namespace vexalo {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The byte is unsigned so that the shift gives an index from 0 to 15 even for bytes above 0x7F.
void AppendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when the bytes
// there are not one.
std::size_t SequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // The lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms, and
    // those above 0xF4 because they would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each further byte adds six bits: C3 A9 starts with 0x03 and gives (0x03 << 6) | 0x29 =
        // 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the 0x800 that three
    // bytes must reach.
    if (codePoint < lowest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = SequenceAt(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string TerminalName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = SequenceAt(name, at, codePoint);
        if (length == 0) {
            AppendHexEscape(out, static_cast<unsigned char>(name[at]));
            // Only one byte is skipped, so a valid character right after a bad byte is still
            // found.
            ++at;
            continue;
        }
        if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            // A C1 control takes two bytes, and each gets its own escape: U+0085 becomes
            // "\xc2\x85".
            for (std::size_t i = 0; i < length; ++i) {
                AppendHexEscape(out, static_cast<unsigned char>(name[at + i]));
            }
        } else {
            out.append(name.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace vexalo
