#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexalo {

// A rich-text document as Qt's rich-text views take it: HTML of the subset they understand, and
// the tab stops, which that HTML cannot carry (a view gives them to every paragraph).
struct RichText {
    // <html><body style="font-family:...; font-size:12pt"> then one <p> per paragraph. Text runs
    // are wrapped in <b>, <i> and <u> (in that order, outermost first); a run whose font or size
    // differs from the body's sits in a <span style="font-family:...; font-size:...">. An empty
    // paragraph is Qt's empty-paragraph form, so that it keeps its line. Whitespace is kept as
    // written (white-space:pre-wrap); a tab is a tab character.
    std::string html;
    // The tab stops of the first paragraph, in twips from the left margin, ascending.
    std::vector<int> tabStops;
    // Beyond the last stop, tabs stop at every multiple of this many twips (\deftab, 720 if the
    // document does not say).
    int defaultTab = 720;
};

// Converts a document of the rich text format subset that simple documents use:
//  - the header words \rtf1, \ansi, \ansicpg, \deff, \deftab, \deflang, a font table (names and
//    families) and a colour table (skipped), \pard with \txN (and \tbN) tab stops, \plain;
//  - character formats \b, \i, \ul (a parameter 0 switches them off, as do \ulnone and
//    \plain), \fN fonts and \fsN sizes in half points (default 24, that is 12 pt);
//  - \par (and a backslash before a line break) ends a paragraph, \line breaks the line, \tab;
//  - groups { } keep and restore the character formats; destinations the converter does not
//    know ({\*\...}, \info, \stylesheet, \pict, headers, footers, footnotes, field
//    instructions, ...) are skipped with everything in them, \bin data included;
//  - text: \\ \{ \} \~ \_ \- escapes, \'hh bytes and unescaped 8-bit bytes in the Windows-1252
//    code page, \uN with \ucN fallbacks, the typographic words (\emdash, \lquote, ...);
//    line breaks in the source are not text.
// A control word ends at its first character that is no letter or digit of its parameter; a
// space there is part of the word ("\b0 text" and "\b0.text" both start the text there).
// Unknown control words are ignored. Malformed input never fails: an unbalanced closing brace
// is ignored, groups left open end with the input, a truncated control word or a lone
// backslash at the end is dropped. Text after the closing brace of the outermost group is
// ignored; a body without the {\rtf1 ...} wrapper converts as well.
RichText RtfToRichText(std::string_view rtf);

}  // namespace vexalo
