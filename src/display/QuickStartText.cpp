/*
 * Builds an RTF document around a body text and shows converted rich text in a QTextEdit. The
 * string-table text passes through QuickStartDocument, RtfToRichText and ShowRichText, which loads
 * the HTML first and then lays the tab stops over the finished blocks.
 */
#include "display/QuickStartText.h"

#include <QList>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextOption>

#include "display/RtfToRichText.h"
#include "resources/StringTable.h"

namespace vexalo {

namespace {

// Three lines joined by line feeds; the last ends with the space that ends its last word.
constexpr const char* kHeader =
    "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss Arial;}}\n"
    "{\\colortbl\\red0\\green0\\blue0;}\n"
    "\\deflang1033\\pard\\tx360\\tx720\\tx1080\\tx1440\\tx1800\\tx2160\\tx2520\\tx2880\\tx3240"
    "\\tx3600\\tx3960\\tx4320\\tx4680\\tx5040\\tx5400\\tx5760\\tx6120\\tx6480\\plain\\f3\\fs20 ";
constexpr const char* kTrailer = "\n\\par }";

constexpr double kTwipsPerInch = 1440.0;

}  // namespace

std::string QuickStartDocument(std::string_view body) {
    std::string document = kHeader;
    document += body;
    document += kTrailer;
    return document;
}

std::string QuickStartDocument() {
    return QuickStartDocument(LoadStringText(strings::kQuickStartText));
}

void ShowRichText(QTextEdit& view, const RichText& text) {
    view.setHtml(QString::fromStdString(text.html));
    // Twips to the view's pixels, the way its fonts' points are converted.
    const double pixelsPerTwip = view.logicalDpiX() / kTwipsPerInch;
    // At 96 dpi a default tab of 720 twips becomes 720 * 96 / 1440 = 48 pixels.
    view.setTabStopDistance(text.defaultTab * pixelsPerTwip);
    QList<QTextOption::Tab> tabs;
    for (int stop : text.tabStops) {
        tabs.append(QTextOption::Tab(stop * pixelsPerTwip, QTextOption::LeftTab));
    }
    // This has to follow setHtml, which replaces the document. Merging changes the tab positions
    // and keeps the margins that came from the HTML.
    QTextBlockFormat format;
    format.setTabPositions(tabs);
    QTextCursor cursor(view.document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

void ShowQuickStartText(QTextEdit& view) {
    ShowRichText(view, RtfToRichText(QuickStartDocument()));
}

}  // namespace vexalo
