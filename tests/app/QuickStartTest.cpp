/*
 * Checks when the main window shows its QuickStart tips and text, and what keys do in a panel's
 * edit field. Each test starts a window through the fixture, drives it with messages, commands or
 * mouse clicks, then reads the boxes gathered in presenter and, for the order of events, the
 * messages in dispatched. Settings a test depends on are written to the store before Start().
 * Because the Analysis tip is posted, posted events have to run before its presence or absence
 * means anything.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <vector>

#include "AppTestSupport.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "app/CVexaloDlg.h"
#include "controls/CVXMFCButton.h"
#include "resources/StringTable.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

using test::RunPostedEvents;

class QuickStartTest : public ::testing::Test, public test::MainWindowFixture {
protected:
    // The string-table numbers of the boxes shown so far.
    std::vector<int> Tips() const {
        // The numbers come in the order the boxes were shown and repeats are kept, so comparing
        // with a one-element list also proves that a tip came only once. Boxes with another text
        // are skipped; tests that allow no box at all look at presenter.boxes itself.
        std::vector<int> tips;
        for (const auto& box : presenter.boxes) {
            for (int id : {strings::kTipMaskType, strings::kTipReverseDirection}) {
                if (box.text == LoadVexaloString(id)) {
                    tips.push_back(id);
                }
            }
        }
        return tips;
    }

    void PressTab(CVexaloDlg& dlg, int tabId) {
        QTest::mouseClick(dlg.TabButton(tabId), Qt::LeftButton);
        // Without this a tip posted by the click would still be waiting, and a check that no box
        // was shown would pass too early.
        RunPostedEvents();
    }

    void ClickQuickStartCheck(CVexaloDlg& dlg) {
        QTest::mouseClick(dlg.QuickStartCheck(), Qt::LeftButton);
        RunPostedEvents();
    }

    static bool HasBoldRun(const QTextDocument& document, const QString& text) {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // A fragment is a run of text in one character format, and its whole text has to
                // match. The words inside a longer bold run, or split over two formats, are not
                // found.
                if (fragment.text() == text && fragment.charFormat().fontWeight() >= QFont::Bold) {
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(QuickStartTest, TheFirstStartShowsTheMaskTipOnceThenTheQuickStartText) {
    CVexaloDlg& dlg = Start();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, LoadVexaloString(strings::kTipMaskType));
    EXPECT_EQ(presenter.boxes[0].caption, "Vexalo 4.3");
    EXPECT_EQ(presenter.boxes[0].style, kBoxIconInformation);
    // The tip is asked for from within the QuickStart message, before the text is shown.
    const auto showAt = std::find_if(dispatched.begin(), dispatched.end(),
                                     [](const auto& d) { return d.message == UM_SHOW_QUICKSTART; });
    ASSERT_NE(showAt, dispatched.end());
    // The entry after the found one is read below, so it must exist first.
    ASSERT_NE(showAt + 1, dispatched.end());
    EXPECT_EQ((showAt + 1)->message, UM_MESSAGE_BOX);
    EXPECT_EQ((showAt + 1)->wParam, static_cast<quintptr>(strings::kTipMaskType));

    const QTextDocument& text = *dlg.QuickStartText()->document();
    EXPECT_TRUE(text.toPlainText().startsWith(
        "Follow these steps after starting the Vexalo Analysis Software"));
    EXPECT_TRUE(HasBoldRun(text, "Vexalo Analysis Software"));
    EXPECT_TRUE(dlg.QuickStartText()->isVisible());

    // Asked again, the text is shown afresh (not appended) and the tip stays shown once.
    const QString shown = text.toPlainText();
    dlg.SendMessage(UM_SHOW_QUICKSTART);
    EXPECT_EQ(dlg.QuickStartText()->document()->toPlainText(), shown);
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(QuickStartTest, TheAnalysisTabButtonShowsItsTipTheFirstTimeOnly) {
    CVexaloDlg& dlg = Start();
    // Drops the mask tip shown at the start, so that boxes[0] below is the Analysis tip.
    presenter.boxes.clear();
    // The tip is posted: it shows after the tab switch has been handled.
    dlg.SendCommand(ids::kTabAnalysis);
    EXPECT_EQ(dlg.CurrentTab(), ids::kTabAnalysis);
    EXPECT_TRUE(presenter.boxes.empty());
    RunPostedEvents();
    ASSERT_EQ(Tips(), std::vector<int>{strings::kTipReverseDirection});
    EXPECT_EQ(presenter.boxes[0].style, kBoxIconInformation);

    PressTab(dlg, ids::kTabCapture);
    // Two presses in a row cover both coming back from another tab and pressing the tab already
    // chosen.
    PressTab(dlg, ids::kTabAnalysis);
    PressTab(dlg, ids::kTabAnalysis);
    EXPECT_EQ(Tips(), std::vector<int>{strings::kTipReverseDirection});
}

TEST_F(QuickStartTest, OtherTabsShowNoTip) {
    CVexaloDlg& dlg = Start();
    presenter.boxes.clear();
    for (int id : CVexaloDlg::kTabIds) {
        if (id != ids::kTabAnalysis) {
            PressTab(dlg, id);
        }
    }
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(QuickStartTest, WithTheTipsOffNoTipIsShownButTheTextIs) {
    store->WriteInt(kDefaultConfigurationName, "StepsAtStartup", 0);
    CVexaloDlg& dlg = Start();
    PressTab(dlg, ids::kTabAnalysis);
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_TRUE(dlg.QuickStartText()->document()->toPlainText().startsWith(
        "Follow these steps after starting the Vexalo Analysis Software"));

    // Switched on by its check box, the tip not shown yet comes with the next press.
    ClickQuickStartCheck(dlg);
    ASSERT_TRUE(dlg.QuickStartOn());
    PressTab(dlg, ids::kTabCapture);
    PressTab(dlg, ids::kTabAnalysis);
    // The mask tip was held back at the start too, but switching the tips on and changing tabs
    // does not bring it up.
    EXPECT_EQ(Tips(), std::vector<int>{strings::kTipReverseDirection});
}

TEST_F(QuickStartTest, SwitchingTheTipsOffAndOnAgainRepeatsNoTip) {
    CVexaloDlg& dlg = Start();
    PressTab(dlg, ids::kTabAnalysis);
    const std::vector<int> both = {strings::kTipMaskType, strings::kTipReverseDirection};
    ASSERT_EQ(Tips(), both);

    ClickQuickStartCheck(dlg);
    ASSERT_FALSE(dlg.QuickStartOn());
    ClickQuickStartCheck(dlg);
    ASSERT_TRUE(dlg.QuickStartOn());
    PressTab(dlg, ids::kTabCapture);
    PressTab(dlg, ids::kTabAnalysis);
    // Asks for the text again, the request that brought the mask tip at the start, so both tips
    // get a chance to repeat.
    dlg.SendMessage(UM_SHOW_QUICKSTART);
    EXPECT_EQ(Tips(), both);
}

// Keys in a panel of the main window: Enter moves on to the next control, Escape and Cancel
// stay where they are; none closes the window or presses a button.
TEST_F(QuickStartTest, EnterInAPanelsEditMovesToTheNextControl) {
    CVexaloDlg& dlg = Start();
    PressTab(dlg, ids::kTabAnalysis);
    dlg.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the focus checks below
    // depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    auto* rotation =
        dlg.AnalysisPanel().findChild<QLineEdit*>(QString::number(CAnalysisDialog::IDC_ROTATION));
    ASSERT_NE(rotation, nullptr);
    rotation->setFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Cancel}) {
        QTest::sendKeyEvent(QTest::Click, rotation, key, QString(), Qt::NoModifier);
        EXPECT_TRUE(rotation->hasFocus()) << key;
    }
    QTest::keyClick(rotation, Qt::Key_Return);
    EXPECT_FALSE(rotation->hasFocus());
    // The focus has to stay within the panel; with no focus widget at all this fails as well,
    // since a null pointer has no ancestor.
    EXPECT_TRUE(dlg.AnalysisPanel().isAncestorOf(QApplication::focusWidget()));
    // Lets anything the keys may have posted take effect before the window is checked for having
    // ended.
    RunPostedEvents();
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_EQ(CountCommand(ids::kAbout), 0);
}

}  // namespace
}  // namespace vexalo
