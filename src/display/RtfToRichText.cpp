#include "display/RtfToRichText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>

namespace vexalo {

namespace {

// The size of a text without \fs, in half points.
constexpr int kDefaultHalfPoints = 24;
// \fs is held to 1 .. 1638 points.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 3276;
// A control word's parameter has at most this many digits; more are read and dropped.
constexpr int kMaxParameterDigits = 10;

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep their own code point,
// as Windows maps them.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Destinations whose content is never text.
// clang-format off
constexpr std::string_view kSkippedDestinations[] = {
    "annotation", "atnauthor", "atnid", "author", "bkmkend", "bkmkstart", "colortbl", "comment",
    "company", "datastore", "doccomm", "falt", "filetbl", "fldinst", "fname", "footer", "footerf",
    "footerl", "footerr", "footnote", "generator", "header", "headerf", "headerl", "headerr",
    "info", "keywords", "latentstyles", "listoverridetable", "listtable", "nonshppict", "object",
    "operator", "panose", "pict", "private", "revtbl", "rsidtbl", "stylesheet", "subject",
    "template", "themedata", "title", "xmlnstbl"};
// clang-format on

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;  // the font number; -1: the document's default font
    int halfPoints = kDefaultHalfPoints;

    // AddText uses this to decide whether text continues the last run, so a field added here also
    // splits runs.
    bool operator==(const CharFormat&) const = default;
};

// Text reaches the paragraphs, FontTable gathers font names and Skip drops content. Nested groups
// inherit the value, so a group inside a skipped one stays skipped.
enum class Destination { Text, FontTable, Skip };

// What an opening brace saves and its closing brace restores. A setting kept in the converter
// instead, such as the tab stops, outlives the group.
struct GroupState {
    CharFormat format;
    Destination destination = Destination::Text;
    int unicodeFallback = 1;  // \uc: characters that follow a \u and stand in for it
};

struct Run {
    CharFormat format;
    std::string text;  // UTF-8; '\n' is a line break (\line), never a source line feed
};

struct Paragraph {
    std::vector<Run> runs;
    CharFormat mark;  // the format at the paragraph mark: the height of an empty paragraph

    // Also true without runs, because all_of holds for an empty range.
    bool Empty() const {
        return std::all_of(runs.begin(), runs.end(),
                           [](const Run& run) { return run.text.empty(); });
    }
};

struct Font {
    std::string name;
    std::string generic;  // the CSS generic family of \froman, \fswiss, ... or empty
};

// Plain ASCII ranges, unlike std::isalpha, do not depend on the locale, and a byte above 0x7F is
// simply no letter even where char is signed.
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for a character that is no hex digit, which callers use as the test.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Expects a code point up to 0x10FFFF, the highest a surrogate pair can give. U+2014 takes the
// three-byte branch and becomes E2 80 94.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Byte 0x97 reads table entry 0x17, U+2014. Outside 0x80 to 0x9F the code page agrees with
// Latin-1, so the byte is its own code point.
char32_t FromWindows1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kWindows1252High[byte - 0x80];
    }
    return byte;
}

// Works bytewise on UTF-8: the bytes of a multi-byte character are all above 0x7F, so none can
// match a case here.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\n':
                out += "<br />";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
}

// "10pt" or "10.5pt".
std::string PointSize(int halfPoints) {
    std::string size = std::to_string(halfPoints / 2);
    if (halfPoints % 2 != 0) {
        size += ".5";
    }
    return size + "pt";
}

// Good for one conversion, since nothing resets the scan state. It keeps only a view of the
// source, which must outlive the converter.
class RtfConverter {
public:
    explicit RtfConverter(std::string_view rtf) : m_in(rtf) {}

    RichText Convert() {
        // The base state lies below every group, so State() is valid for a body without any
        // braces.
        m_groups.push_back(GroupState{});
        while (m_pos < m_in.size() && !m_ended) {
            const char c = m_in[m_pos++];
            switch (c) {
                case '{':
                    OpenGroup();
                    break;
                case '}':
                    CloseGroup();
                    break;
                case '\\':
                    ControlWord();
                    break;
                default:
                    TextByte(static_cast<unsigned char>(c));
                    break;
            }
        }
        // Keeps text that no \par has ended. The emptiness test stops a final \par from adding a
        // blank line: "a\par b" and "a\par b\par" both give two paragraphs.
        if (!m_paragraph.Empty()) {
            EndParagraph();
        }
        return Render();
    }

private:
    GroupState& State() { return m_groups.back(); }

    void OpenGroup() {
        m_fallbackLeft = 0;
        m_groups.push_back(m_groups.back());
    }

    void CloseGroup() {
        m_fallbackLeft = 0;
        if (m_groups.size() <= 1) {
            return;  // a closing brace without its opening one
        }
        // Stores a last name that has no semicolon. It must happen before the pop, while the state
        // still says FontTable.
        if (State().destination == Destination::FontTable) {
            CommitFontName();
        }
        m_groups.pop_back();
        // Without an outermost \rtf the flag stays false, so "{a}{b}" converts both groups.
        if (m_groups.size() == 1 && m_rtfGroupOpen) {
            m_ended = true;  // the document's own group is closed; nothing after it counts
        }
    }

    // A control word or symbol; the backslash is read.
    void ControlWord() {
        if (m_pos >= m_in.size()) {
            return;  // a lone backslash at the end
        }
        const char first = m_in[m_pos];
        if (!IsLetter(first)) {
            ++m_pos;
            ControlSymbol(first);
            return;
        }
        const std::size_t start = m_pos;
        while (m_pos < m_in.size() && IsLetter(m_in[m_pos])) {
            ++m_pos;
        }
        const std::string_view word = m_in.substr(start, m_pos - start);
        bool hasParameter = false;
        bool negative = false;
        std::int64_t parameter = 0;
        // A minus sign is taken only when a digit follows; in "\b-x" it stays in the input as
        // text.
        if (m_pos < m_in.size() && m_in[m_pos] == '-' && m_pos + 1 < m_in.size() &&
            IsDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_in.size() && IsDigit(m_in[m_pos])) {
            // Surplus digits are still consumed, otherwise they would show up as text. Ten digits
            // fit easily in 64 bits, and the clamp below brings them into int range.
            if (digits < kMaxParameterDigits) {
                parameter = parameter * 10 + (m_in[m_pos] - '0');
            }
            ++digits;
            ++m_pos;
            hasParameter = true;
        }
        // Just one space is swallowed; a second one is text.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') {
            ++m_pos;  // the space that ends the word belongs to it
        }
        parameter =
            std::clamp<std::int64_t>(negative ? -parameter : parameter, INT32_MIN, INT32_MAX);
        Word(word, hasParameter, static_cast<int>(parameter));
    }

    void ControlSymbol(char symbol) {
        switch (symbol) {
            case '\\':
            case '{':
            case '}':
                // Goes straight to TextChar, so an escaped brace or backslash is not read as
                // markup again.
                TextChar(static_cast<unsigned char>(symbol));
                break;
            case '\'': {
                int value = -1;
                // "\'e9" gives 14 * 16 + 9 = 233, an e with acute accent. A single hex digit
                // counts alone; with none, nothing is added and the next character is read
                // normally.
                if (m_pos < m_in.size() && HexValue(m_in[m_pos]) >= 0) {
                    value = HexValue(m_in[m_pos++]);
                    if (m_pos < m_in.size() && HexValue(m_in[m_pos]) >= 0) {
                        value = value * 16 + HexValue(m_in[m_pos++]);
                    }
                }
                if (value >= 0) {
                    TextChar(static_cast<unsigned char>(value));
                }
                break;
            }
            case '*':
                // Applies to the rest of the group, whatever word follows, until the closing brace
                // brings back the outer destination.
                State().destination = Destination::Skip;
                break;
            case '~':
                TextCodePoint(0x00A0);
                break;
            case '_':
                TextCodePoint(0x2011);
                break;
            case '\n':
            case '\r':
                // With a CR LF source the CR ends the paragraph here and the LF is then dropped by
                // TextByte, so one break gives one paragraph.
                if (State().destination == Destination::Text) {
                    EndParagraph();
                }
                break;
            default:
                break;  // \- (optional hyphen), \| , \: and unknown symbols
        }
    }

    void Word(std::string_view word, bool hasParameter, int parameter) {
        // Tested before the skip check because the bytes may contain braces or backslashes, which
        // would upset the group stack if scanned as markup.
        if (word == "bin") {
            // Binary data of that many bytes, in any destination.
            const std::size_t length = parameter > 0 ? static_cast<std::size_t>(parameter) : 0;
            // Capping at the remaining input keeps m_pos within the source when the stated length
            // is too large.
            m_pos += std::min(length, m_in.size() - m_pos);
            return;
        }
        GroupState& state = State();
        if (state.destination == Destination::Skip) {
            return;
        }
        // Looked up before the font table branch so that \falt inside a font entry is skipped and
        // the alternative name does not run into the real one.
        if (std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
            std::end(kSkippedDestinations)) {
            state.destination = Destination::Skip;
            return;
        }
        if (state.destination == Destination::FontTable) {
            FontTableWord(word, parameter);
            return;
        }
        // "\b" and "\b1" switch on, "\b0" switches off.
        const bool on = !hasParameter || parameter != 0;
        CharFormat& format = state.format;
        if (word == "rtf") {
            // Two states mean the base plus one open group, so only an outermost group can become
            // the one whose end stops the conversion.
            if (m_groups.size() == 2) {
                m_rtfGroupOpen = true;
            }
        } else if (word == "fonttbl") {
            state.destination = Destination::FontTable;
        } else if (word == "deff") {
            m_defaultFont = parameter;
        } else if (word == "deftab") {
            if (parameter > 0) {
                m_defaultTab = parameter;
            }
        } else if (word == "b") {
            format.bold = on;
        } else if (word == "i") {
            format.italic = on;
        } else if (word == "ul") {
            format.underline = on;
        } else if (word == "ulnone") {
            format.underline = false;
        } else if (word == "plain") {
            // Resets font and size too: back to the default font and 24 half points.
            format = CharFormat{};
        } else if (word == "f") {
            format.font = parameter;
        } else if (word == "fs") {
            // "\fs" alone and "\fs0" leave the size as it is, while "\fs1" is raised to 2.
            if (hasParameter && parameter > 0) {
                format.halfPoints = std::clamp(parameter, kMinHalfPoints, kMaxHalfPoints);
            }
        } else if (word == "pard") {
            // Clears only the tab stops; character formats stay until \plain or the end of the
            // group.
            m_tabStops.clear();
        } else if (word == "tx" || word == "tb") {
            if (parameter > 0) {
                m_tabStops.push_back(parameter);
            }
        } else if (word == "par" || word == "sect" || word == "page") {
            EndParagraph();
        } else if (word == "line") {
            TextCodePoint('\n');
        } else if (word == "tab") {
            TextCodePoint('\t');
        } else if (word == "uc") {
            state.unicodeFallback = std::max(parameter, 0);
        } else if (word == "u") {
            UnicodeChar(parameter);
        } else if (word == "emdash") {
            TextCodePoint(0x2014);
        } else if (word == "endash") {
            TextCodePoint(0x2013);
        } else if (word == "bullet") {
            TextCodePoint(0x2022);
        } else if (word == "lquote") {
            TextCodePoint(0x2018);
        } else if (word == "rquote") {
            TextCodePoint(0x2019);
        } else if (word == "ldblquote") {
            TextCodePoint(0x201C);
        } else if (word == "rdblquote") {
            TextCodePoint(0x201D);
        }
        // Any other word (\ansi, \deflang, \cf, \sa, ...) changes nothing that is shown here.
    }

    // For "{\f0\fswiss Arial;}", \f0 opens entry 0, \fswiss sets its family to sans-serif,
    // TextChar gathers "Arial" and the semicolon stores it.
    void FontTableWord(std::string_view word, int parameter) {
        static const std::map<std::string_view, std::string> kGenericFamilies = {
            {"froman", "serif"},
            {"fswiss", "sans-serif"},
            {"fmodern", "monospace"},
            {"fscript", "cursive"},
            {"fdecor", "fantasy"}};
        if (word == "f") {
            // Must run before m_fontNumber changes, so that a name still pending goes to the
            // previous font.
            CommitFontName();
            m_fontNumber = parameter;
            m_fontTable[parameter] = Font{};
        } else if (const auto generic = kGenericFamilies.find(word);
                   generic != kGenericFamilies.end()) {
            m_fontTable[m_fontNumber].generic = generic->second;
        }
    }

    // Called at a semicolon, at the next \f and at a closing brace. An empty name changes nothing,
    // so repeated calls cannot erase a stored one.
    void CommitFontName() {
        std::string& name = m_fontName;
        const auto notSpace = [](char c) { return c != ' '; };
        name.erase(name.begin(), std::find_if(name.begin(), name.end(), notSpace));
        // base() of the reverse iterator points just past the last character that is no space, so
        // only the trailing spaces go.
        name.erase(std::find_if(name.rbegin(), name.rend(), notSpace).base(), name.end());
        if (!name.empty()) {
            m_fontTable[m_fontNumber].name = name;
        }
        name.clear();
    }

    // A byte of the source that is not markup.
    void TextByte(unsigned char byte) {
        if (byte == '\t') {
            TextCodePoint('\t');
        } else if (byte >= 0x20) {
            TextChar(byte);
        }
        // Line breaks and other control bytes of the source are not text.
    }

    // A character of the document in its code page; control characters are not text.
    void TextChar(unsigned char byte) {
        if (byte < 0x20) {
            return;
        }
        // Font names branch off before TextCodePoint, which would drop them because the
        // destination is not Text.
        if (State().destination == Destination::FontTable) {
            if (byte == ';') {
                CommitFontName();
            } else {
                AppendUtf8(m_fontName, FromWindows1252(byte));
            }
            return;
        }
        TextCodePoint(FromWindows1252(byte));
    }

    void UnicodeChar(int parameter) {
        // A negative parameter stands for the code unit plus 65536.
        const auto unit = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter);
        const int fallback = State().unicodeFallback;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_highSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const char32_t high = m_highSurrogate;
            // Cleared before the call, or TextCodePoint would take the high half for an unpaired
            // one and add U+FFFD.
            m_highSurrogate = 0;
            TextCodePoint(high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00)
                                    : char32_t{0xFFFD});
        } else if (unit >= 0x20 && unit <= 0xFFFF) {
            TextCodePoint(unit);
        }
        m_fallbackLeft = fallback;
    }

    void TextCodePoint(char32_t c) {
        // Counts code points rather than source bytes, so an escape such as \'97 or a word such as
        // \emdash uses up one fallback.
        if (m_fallbackLeft > 0) {
            --m_fallbackLeft;  // stands in for the \u character just read
            return;
        }
        if (State().destination != Destination::Text) {
            return;
        }
        // A high half followed by something other than its low half leaves U+FFFD, and the new
        // character is still added.
        if (m_highSurrogate != 0) {
            m_highSurrogate = 0;
            AddText(0xFFFD);  // half of a pair
        }
        AddText(c);
    }

    void AddText(char32_t c) {
        const CharFormat& format = State().format;
        // Formats are compared only when text arrives, so "a\b\b0 b" stays a single run.
        if (m_paragraph.runs.empty() || !(m_paragraph.runs.back().format == format)) {
            m_paragraph.runs.push_back(Run{format, {}});
        }
        AppendUtf8(m_paragraph.runs.back().text, c);
    }

    void EndParagraph() {
        m_fallbackLeft = 0;
        m_paragraph.mark = State().format;
        // Taken at the end of the first paragraph, so stops set anywhere within it count. Later
        // paragraphs do not change what the view gets.
        if (m_paragraphs.empty()) {
            m_firstTabStops = m_tabStops;
        }
        m_paragraphs.push_back(std::move(m_paragraph));
        // Gives the moved-from paragraph a defined empty state before more text is added.
        m_paragraph = Paragraph{};
    }

    // The CSS font family of a font number: the font table's name and generic family, or the
    // default font's when the table does not have the number; empty when neither is known.
    std::string FontFamily(int font) const {
        // With only font 0 defined as Arial, \fswiss, and left as default, font 3 also yields
        // 'Arial', sans-serif.
        auto entry = m_fontTable.find(font);
        if (entry == m_fontTable.end() || entry->second.name.empty()) {
            entry = m_fontTable.find(m_defaultFont);
        }
        if (entry == m_fontTable.end() || entry->second.name.empty()) {
            return {};
        }
        std::string family = "'";
        for (char c : entry->second.name) {
            // The name stands in single quotes inside a double-quoted HTML attribute, so
            // characters that would end either or start markup are left out.
            if (c != '\'' && c != '"' && c != '<' && c != '>' && c != '&') {
                family.push_back(c);
            }
        }
        family += "'";
        if (!entry->second.generic.empty()) {
            family += ", " + entry->second.generic;
        }
        return family;
    }

    // "font-family:...; font-size:..." for what differs from the body; empty when nothing does.
    std::string FontStyle(const CharFormat& format, const std::string& bodyFamily) const {
        std::string style;
        const std::string family = FontFamily(format.font);
        if (!family.empty() && family != bodyFamily) {
            style += "font-family:" + family;
        }
        if (format.halfPoints != kDefaultHalfPoints) {
            // The separator appears only after a family. Size 20 in the body's font gives just
            // "font-size:10pt".
            style += (style.empty() ? "" : "; ") + std::string("font-size:") +
                     PointSize(format.halfPoints);
        }
        return style;
    }

    RichText Render() const {
        RichText result;
        // Text without \f carries font -1 as well, so it gets the same family as the body and
        // needs no span for it.
        const std::string bodyFamily = FontFamily(-1);
        std::string& html = result.html;
        html = "<html><body style=\"";
        if (!bodyFamily.empty()) {
            html += "font-family:" + bodyFamily + "; ";
        }
        html += "font-size:" + PointSize(kDefaultHalfPoints) + "\">";
        for (const Paragraph& paragraph : m_paragraphs) {
            if (paragraph.Empty()) {
                // With no text to set the line height, the format at the paragraph mark supplies
                // it.
                const std::string style = FontStyle(paragraph.mark, bodyFamily);
                html += "<p style=\"-qt-paragraph-type:empty; margin:0px; white-space:pre-wrap";
                html += style.empty() ? "" : "; " + style;
                html += "\"><br /></p>";
                continue;
            }
            html += "<p style=\"margin:0px; white-space:pre-wrap\">";
            // The span stays open across neighbouring runs with the same style: at 10 points, "a"
            // and a bold "b" become one span holding a<b>b</b>.
            std::string openStyle;
            for (const Run& run : paragraph.runs) {
                if (run.text.empty()) {
                    continue;
                }
                const std::string style = FontStyle(run.format, bodyFamily);
                if (style != openStyle) {
                    if (!openStyle.empty()) {
                        html += "</span>";
                    }
                    if (!style.empty()) {
                        html += "<span style=\"" + style + "\">";
                    }
                    openStyle = style;
                }
                // These tags open and close within a single run, in mirrored order, so they stay
                // nested inside a span that covers several runs.
                html += run.format.bold ? "<b>" : "";
                html += run.format.italic ? "<i>" : "";
                html += run.format.underline ? "<u>" : "";
                AppendHtmlEscaped(html, run.text);
                html += run.format.underline ? "</u>" : "";
                html += run.format.italic ? "</i>" : "";
                html += run.format.bold ? "</b>" : "";
            }
            if (!openStyle.empty()) {
                html += "</span>";
            }
            html += "</p>";
        }
        html += "</body></html>";

        // If no paragraph was ended, no snapshot exists and the settings at the end of the scan
        // are used.
        result.tabStops = m_paragraphs.empty() ? m_tabStops : m_firstTabStops;
        // unique removes only adjacent duplicates, so sorting comes first: 720, 360, 720 becomes
        // 360, 720.
        std::sort(result.tabStops.begin(), result.tabStops.end());
        result.tabStops.erase(std::unique(result.tabStops.begin(), result.tabStops.end()),
                              result.tabStops.end());
        result.defaultTab = m_defaultTab;
        return result;
    }

    std::string_view m_in;
    // The next unread byte. It never passes m_in.size(), so the subtraction for \bin cannot wrap.
    std::size_t m_pos = 0;
    bool m_ended = false;
    bool m_rtfGroupOpen = false;
    std::vector<GroupState> m_groups;

    // The font table as read so far.
    std::map<int, Font> m_fontTable;
    // The entry that gathered names and family words are written to.
    int m_fontNumber = 0;
    std::string m_fontName;
    // Stays 0 without \deff. It is read only when rendering, so \deff may come after the font
    // table.
    int m_defaultFont = 0;

    // Tab stops of the current paragraph settings and of the first paragraph.
    std::vector<int> m_tabStops;
    std::vector<int> m_firstTabStops;
    int m_defaultTab = 720;

    // \u handling: fallback characters still to drop; the first half of a surrogate pair.
    int m_fallbackLeft = 0;
    char32_t m_highSurrogate = 0;

    Paragraph m_paragraph;
    std::vector<Paragraph> m_paragraphs;
};

}  // namespace

// The result owns its strings, so the source text may go away after the call.
RichText RtfToRichText(std::string_view rtf) {
    return RtfConverter(rtf).Convert();
}

}  // namespace vexalo
