/*
 * Follows the quick start text from RTF source to what a QTextBrowser displays. QuickStartDocument
 * wraps a body into RTF, RtfToRichText converts it and ShowRichText puts the result into the view,
 * while ShowQuickStartText fills a view with the built-in steps. The checks read the view's
 * QTextDocument at three levels: its plain lines, its runs of equal formatting, and the laid-out
 * positions of text after tabs.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <string>
#include <tuple>
#include <vector>

#include "display/QuickStartText.h"
#include "display/RtfToRichText.h"

namespace vexalo {
namespace {

// One run of text in a single character format.
struct Fragment {
    QString text;
    bool bold;
    bool italic;
    double points;
};

// Walks the blocks in order and each block's runs within it. An empty block adds nothing, so the
// blank lines between the steps do not show up here.
std::vector<Fragment> Fragments(const QTextDocument& document) {
    std::vector<Fragment> fragments;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Weights heavier than Bold count as bold too.
            fragments.push_back({fragment.text(), format.fontWeight() >= QFont::Bold,
                                 format.fontItalic(), format.fontPointSize()});
        }
    }
    return fragments;
}

class QuickStartTextTest : public ::testing::Test {
protected:
    QTextBrowser view;
};

TEST_F(QuickStartTextTest, TheDocumentIsTheFixedHeaderTheBodyAndTheTrailer) {
    EXPECT_EQ(QuickStartDocument("BODY"),
              "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss Arial;}}\n"
              "{\\colortbl\\red0\\green0\\blue0;}\n"
              "\\deflang1033\\pard\\tx360\\tx720\\tx1080\\tx1440\\tx1800\\tx2160\\tx2520\\tx2880"
              "\\tx3240\\tx3600\\tx3960\\tx4320\\tx4680\\tx5040\\tx5400\\tx5760\\tx6120\\tx6480"
              "\\plain\\f3\\fs20 BODY\n\\par }");
}

TEST_F(QuickStartTextTest, ShowsTheStepsWithTheirBoldAndItalicRuns) {
    // Old text that must be gone afterwards; the line count below would reveal it.
    view.setPlainText("earlier content");
    ShowQuickStartText(view);
    const QTextDocument& document = *view.document();

    const QStringList lines = document.toPlainText().split('\n');
    // Also protects the index accesses below, which reach 2 * 7 = 14.
    ASSERT_EQ(lines.size(), 15);  // seven steps after the first line, an empty line before each
    EXPECT_EQ(lines[0], "Follow these steps after starting the Vexalo Analysis Software: ");
    for (int step = 1; step <= 7; ++step) {
        // Step 1 has its blank line at 1 and its text at 2, step 7 at 13 and 14.
        EXPECT_TRUE(lines[2 * step - 1].isEmpty()) << step;
        EXPECT_TRUE(lines[2 * step].startsWith(QString::number(step) + ". ")) << step;
    }
    // The spaces stand as written: the bold title ends in one, the plain text starts with one.
    EXPECT_TRUE(lines[2].startsWith("1. Start Your Image Capture Program.  Vexalo delegates"));
    EXPECT_TRUE(
        lines[14].endsWith("If you do not see progress in a few seconds, then verify the "
                           "above steps."));

    const std::vector<Fragment> fragments = Fragments(document);
    // Compares whole runs, spaces at the ends included, and judges the first run with that text. A
    // run split in two or missing gives false.
    const auto has = [&fragments](const QString& text, bool bold, bool italic) {
        for (const Fragment& f : fragments) {
            if (f.text == text) {
                return f.bold == bold && f.italic == italic;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("Follow these steps ", false, false));
    EXPECT_TRUE(has("after ", true, false));
    EXPECT_TRUE(has("Vexalo Analysis Software", true, false));
    EXPECT_TRUE(has(": ", false, false));
    for (int step = 1; step <= 7; ++step) {
        EXPECT_TRUE(has(QString::number(step) + ". ", true, true)) << step;
    }
    EXPECT_TRUE(has("Start Your Image Capture Program. ", true, false));
    EXPECT_TRUE(has("? Help ", true, false));
    EXPECT_TRUE(has("Notice", true, false));
    EXPECT_TRUE(has("Step 6", true, false));
    EXPECT_TRUE(has("Browse ", true, false));
    for (const Fragment& f : fragments) {
        // RTF states font sizes in half points, so the header's \fs20 means 10 points.
        EXPECT_EQ(f.points, 10.0) << f.text.toStdString();
    }
}

TEST_F(QuickStartTextTest, WithoutItsBodyTheDocumentIsEmpty) {
    view.setPlainText("earlier content");
    // The closing \par is still there but must not leave any text behind.
    ShowRichText(view, RtfToRichText(QuickStartDocument("")));
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
}

TEST_F(QuickStartTextTest, TabsStopAtTheTabStopsThenAtTheDefaultWidth) {
    // Stops at 360 and 1080 twips; beyond them every 720 twips: 1440, 2160.
    ShowRichText(view, RtfToRichText("{\\rtf1\\deftab720\\pard\\tx360\\tx1080 "
                                     "\\tab a\\tab b\\tab c\\tab d\\par two\\tab x}"));
    view.resize(800, 300);
    view.show();
    // Asking for the size makes the layout compute its lines, which the loop below reads. The
    // width of 800 leaves room for the farthest tab.
    view.document()->documentLayout()->documentSize();
    // An inch has 1440 twips. At 96 dots per inch the first stop, 360 twips, lies at 24 pixels.
    const double pixelsPerTwip = view.logicalDpiX() / 1440.0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        ASSERT_GT(layout->lineCount(), 0);
        const QTextLine line = layout->lineAt(0);
        const QString text = block.text();
        for (const auto& [letter, twips] :
             {std::pair{'a', 360}, std::pair{'b', 1080}, std::pair{'c', 1440}, std::pair{'d', 2160},
              std::pair{'x', 1080}}) {
            const qsizetype at = text.indexOf(QLatin1Char(letter));
            // A letter absent from this paragraph is skipped: the first one holds a to d, the
            // second x. There x is expected at 1080 because the word before it already takes up
            // the space to the first stop.
            if (at >= 0) {
                EXPECT_NEAR(line.cursorToX(static_cast<int>(at)), twips * pixelsPerTwip, 1.0)
                    << letter;
            }
        }
    }
}

}  // namespace
}  // namespace vexalo
