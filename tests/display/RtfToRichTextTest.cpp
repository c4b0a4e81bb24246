/*
 * Pins down the HTML and tab stops that RtfToRichText gives for RTF input. One table pairs inputs
 * with the exact document expected, built by Para and Document, and a second checks the stops and
 * the default tab. The robustness test joins the inputs of the first table into one long text,
 * cuts and damages it, and checks only that a whole HTML document still comes out. A new
 * conversion case therefore also lengthens that sweep.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "display/RtfToRichText.h"

namespace vexalo {
namespace {

// Results are compared as whole strings, so the order and spacing of these style properties count.
// With pre-wrap, runs of spaces and tab characters in the text stay visible.
const std::string kP = "<p style=\"margin:0px; white-space:pre-wrap\">";
// Holds no font size, so an empty paragraph with a size of its own has to be spelled out, as in
// EmptyParagraphKeepsTheSizeOfItsMark.
const std::string kEmptyP =
    "<p style=\"-qt-paragraph-type:empty; margin:0px; white-space:pre-wrap\"><br /></p>";

// The whole document around the paragraphs, with the body style of a document without a font
// table.
std::string Document(const std::string& paragraphs,
                     const std::string& bodyStyle = "font-size:12pt") {
    // Both arguments go in as they are. A body style passed here replaces the default completely,
    // so it must repeat the font size if one is expected.
    return "<html><body style=\"" + bodyStyle + "\">" + paragraphs + "</body></html>";
}

// The content must already be HTML: nothing is escaped here, so a literal ampersand has to be
// passed as an entity.
std::string Para(const std::string& content) {
    return kP + content + "</p>";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The html is the complete document, not just the paragraphs.
struct ConversionCase {
    const char* name;
    std::string rtf;
    std::string html;
};

// GoogleTest prints a parameter through this operator when a test fails. Without it the message
// would show the bytes of the struct instead of the case's name.
std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
    return out << c.name;
}

class RtfConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(RtfConversionTest, GivesTheRichText) {
    EXPECT_EQ(RtfToRichText(GetParam().rtf).html, GetParam().html);
}

// Raw strings hold the RTF as it stands; ordinary literals serve where real line breaks, tabs or
// single bytes are needed. Sizes are in half points: \fs21 gives 10.5pt, while \fs24 gives the
// body's 12pt and so no span. Out-of-range sizes are held to 1pt and 1638pt, so \fs1, \fs0 and
// \fs-5 share one span. The strings are built from kP and kEmptyP during static initialisation, so
// those constants must stay above this table.
const ConversionCase kConversionCases[] = {
    {"PlainText", "Hello", Document(Para("Hello"))},
    {"Bold", R"({\rtf1 a \b bold\b0  c})", Document(Para("a <b>bold</b> c"))},
    {"ItalicInsideBold", R"(\b\i x\i0 y\b0 z)", Document(Para("<b><i>x</i></b><b>y</b>z"))},
    {"BoldWithoutParameterAndWithOne", R"(\b1 on\b0 off\b2 on)",
     Document(Para("<b>on</b>off<b>on</b>"))},
    {"Underline", R"(\ul u\ulnone n\ul v\ul0 w)", Document(Para("<u>u</u>n<u>v</u>w"))},
    {"GroupsRestoreTheFormat", R"(a{\b b{\i c}d}e)",
     Document(Para("a<b>b</b><b><i>c</i></b><b>d</b>e"))},
    {"PlainEndsAllFormats", R"(\b\i\ul\fs30 x\plain y)",
     Document(Para("<span style=\"font-size:15pt\"><b><i><u>x</u></i></b></span>y"))},
    {"Paragraphs", R"(one\par two\par\par three)",
     Document(Para("one") + Para("two") + kEmptyP + Para("three"))},
    {"ParagraphAtTheEndAddsNone", "last\\par", Document(Para("last"))},
    {"BackslashBeforeALineBreakIsAParagraph", "a\\\nb\\\r\nc",
     Document(Para("a") + Para("b") + Para("c"))},
    {"SourceLineBreaksAreNoText", "a\r\nb\nc", Document(Para("abc"))},
    {"SpaceEndsTheWord", R"(\b x\b0 .y)", Document(Para("<b>x</b>.y"))},
    {"PunctuationEndsTheWord", R"(\b x\b0.y)", Document(Para("<b>x</b>.y"))},
    {"OnlyOneSpaceBelongsToTheWord", R"(\b x\b0  .y)", Document(Para("<b>x</b> .y"))},
    {"NegativeParameter", R"(\li-360 x)", Document(Para("x"))},
    {"EscapedMarkup", R"(\\ \{ \})", Document(Para("\\ { }"))},
    {"HtmlIsEscaped", "<a href=\"x\">&amp;</a>",
     Document(Para("&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"))},
    {"EightBitEscapes", R"(\'e9t\'E9 \'80 \'93q\'94 \'a0)",
     Document(Para("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC2\xA0"))},
    {"EightBitBytes", "caf\xE9 \x96", Document(Para("caf\xC3\xA9 \xE2\x80\x93"))},
    {"Unicode", R"(caf\u233?s {\uc2\u8364\'80\'80!} \u-10179?\u-8704?)",
     Document(Para("caf\xC3\xA9s \xE2\x82\xAC! \xF0\x9F\x98\x80"))},
    {"TypographicWords",
     R"(a\line b\~c\emdash d\endash\bullet\lquote\rquote\ldblquote\rdblquote\-e\_f)",
     Document(Para("a<br />b\xC2\xA0"
                   "c\xE2\x80\x94"
                   "d\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"
                   "e\xE2\x80\x91"
                   "f"))},
    {"TabIsATabCharacter", "a\\tab b\tc", Document(Para("a\tb\tc"))},
    {"FontSizesInHalfPoints", R"({\rtf1 \fs20 small\fs21 odd\fs24 same\plain big})",
     Document(Para("<span style=\"font-size:10pt\">small</span><span "
                   "style=\"font-size:10.5pt\">odd</span>samebig"))},
    {"FontSizeIsHeldToItsRange", R"(\fs99999999999999 x\fs1 y\fs0 z\fs-5 w)",
     Document(Para("<span style=\"font-size:1638pt\">x</span><span "
                   "style=\"font-size:1pt\">yzw</span>"))},
    {"EmptyParagraphKeepsTheSizeOfItsMark", R"(\fs20 a\par\par b)",
     Document(Para("<span style=\"font-size:10pt\">a</span>") +
              "<p style=\"-qt-paragraph-type:empty; margin:0px; white-space:pre-wrap; "
              "font-size:10pt\"><br /></p>" +
              Para("<span style=\"font-size:10pt\">b</span>"))},
    {"FontTable",
     R"({\rtf1\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\froman Times New Roman;}}\f1 t\f3 d\f0 a})",
     Document(Para("<span style=\"font-family:'Times New Roman', serif\">t</span>da"),
              "font-family:'Arial', sans-serif; font-size:12pt")},
    {"FontTableWithoutInnerGroups", R"({\rtf1\deff1{\fonttbl\f0 Courier;\f1\fmodern Mono;}x})",
     Document(Para("x"), "font-family:'Mono', monospace; font-size:12pt")},
    {"FontNameInsideOtherDestinationsIsSkipped",
     R"({\rtf1{\fonttbl{\f0\fnil{\*\panose 020b}Sans{\falt Other};}}x})",
     Document(Para("x"), "font-family:'Sans'; font-size:12pt")},
    {"UnknownWordsAndDestinationsAreSkipped",
     R"({\rtf1{\*\generator Foo;}{\info{\title T}{\author A}}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s1 Heading;}}\cf1\sa120\qc visible{\*\unknown hidden {nested}}})",
     Document(Para("visible"))},
    {"BinaryDataIsSkipped", R"({\pict\bin3 {}}}after)", Document(Para("after"))},
    {"TextAfterTheDocumentIsIgnored", R"({\rtf1 a}b)", Document(Para("a"))},
    {"BodyWithoutWrapperConverts", R"(a}b{c)", Document(Para("abc"))},
    {"UnclosedGroupsEndWithTheInput", R"({\rtf1 {\b open)", Document(Para("<b>open</b>"))},
    {"LoneBackslashAtTheEnd", "end\\", Document(Para("end"))},
    {"TruncatedWordAtTheEnd", "end\\b", Document(Para("end"))},
    {"TruncatedHexEscape", R"(x\'4)", Document(Para("x"))},
    {"InvalidHexEscape", R"(x\'zz)", Document(Para("xzz"))},
    {"HexEscapeOfAControlCharacter", R"(x\'07y)", Document(Para("xy"))},
    {"EmptyInput", "", Document("")},
};

INSTANTIATE_TEST_SUITE_P(Cases, RtfConversionTest, ::testing::ValuesIn(kConversionCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& p) {
                             // The row "Bold", for example, runs as
                             // Cases/RtfConversionTest.GivesTheRichText/Bold and can be selected
                             // by that name.
                             return std::string(p.param.name);
                         });

// Stops and default are expected in the same unit as the RTF parameters, so \tx720 is simply 720.
struct TabCase {
    const char* name;
    std::string rtf;
    std::vector<int> tabStops;
    int defaultTab;
};

std::ostream& operator<<(std::ostream& out, const TabCase& c) {
    return out << c.name;
}

class RtfTabStopTest : public ::testing::TestWithParam<TabCase> {};

TEST_P(RtfTabStopTest, GivesTheStopsOfTheFirstParagraph) {
    // Converted once for both checks, which are EXPECTs so that a wrong list of stops does not
    // hide a wrong default.
    const RichText text = RtfToRichText(GetParam().rtf);
    EXPECT_EQ(text.tabStops, GetParam().tabStops);
    EXPECT_EQ(text.defaultTab, GetParam().defaultTab);
}

// Stops come out ascending and without repeats: 720, 360, 720 gives {360, 720}. In
// PardStartsAfresh the second \pard drops 100, then 200 and the \tb stop 300 are collected; the
// 900 belongs to the second paragraph and is not reported. A missing or zero \deftab gives 720.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtfTabStopTest,
    ::testing::Values(TabCase{"NoneSet", "a\\tab b", {}, 720},
                      TabCase{"SortedWithoutRepeats",
                              R"({\rtf1\deftab360\pard\tx720\tx360\tx720 a\tab b})",
                              {360, 720},
                              360},
                      TabCase{"PardStartsAfresh",
                              R"(\pard\tx100\pard\tx200\tb300 a\par\pard\tx900 b)",
                              {200, 300},
                              720},
                      TabCase{"WithoutAParagraphTheLastSettings", R"(\pard\tx400)", {400}, 720},
                      TabCase{
                          "ZeroAndNegativeAreIgnored", R"(\deftab0\tx0\tx-5\tx50 a)", {50}, 720}),
    [](const ::testing::TestParamInfo<TabCase>& p) { return std::string(p.param.name); });

// Every prefix of a document that uses all of the markup, and the document with bytes changed:
// each converts to a whole HTML document (the sanitizer build checks the memory accesses).
TEST(RtfRobustness, TruncatedAndDamagedInputConverts) {
    std::string all = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
    // The inputs follow each other without a separator, so words can merge: "end\b" followed by
    // "x" reads as the word \bx. That does no harm here, as only the frame of the result is
    // checked.
    for (const ConversionCase& c : kConversionCases) {
        all += c.rtf;
    }
    all += "}";
    // 14 is the length of the closing tags, seven characters each. The size test must come before
    // the compare: on a shorter string the unsigned subtraction would wrap round and compare would
    // throw.
    const auto wellFormed = [](const std::string& html) {
        return html.rfind("<html><body style=\"", 0) == 0 && html.size() >= 14 &&
               html.compare(html.size() - 14, 14, "</body></html>") == 0;
    };
    // Runs from the empty prefix up to and including the whole text, hence <=. The failing length
    // is printed, which is enough to rebuild the input.
    for (std::size_t length = 0; length <= all.size(); ++length) {
        ASSERT_TRUE(wellFormed(RtfToRichText(all.substr(0, length)).html)) << length;
    }
    // Characters that open, close or escape markup, a space and a digit that can end or extend a
    // word, a byte outside ASCII, and a zero byte, which a std::string carries without ending
    // there.
    const char replacements[] = {'\\', '{', '}', '\'', ' ', '0', '\xFF', '\0'};
    // Each position costs eight conversions of the whole text, so steps of three matter: 3000
    // bytes would take 8000 conversions instead of 24000.
    for (std::size_t at = 0; at < all.size(); at += 3) {
        for (char replacement : replacements) {
            // A fresh copy for each replacement keeps the damage to one byte, so a failure can be
            // traced to the printed position.
            std::string damaged = all;
            damaged[at] = replacement;
            // The unary plus turns the char into an int, so the message shows a number, such as 92
            // for the backslash, instead of a byte that may not be printable.
            ASSERT_TRUE(wellFormed(RtfToRichText(damaged).html)) << at << " " << +replacement;
        }
    }
}

}  // namespace
}  // namespace vexalo
