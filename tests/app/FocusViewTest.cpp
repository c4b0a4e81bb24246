#include <gtest/gtest.h>

#include <QTest>
#include <QTextBrowser>
#include <cstdlib>
#include <string>

#include "AppTestSupport.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CFocusViewFrame.h"
#include "app/CVexaloDlg.h"
#include "display/CViewDialog.h"

// The focus view in the real main window (offscreen): it replaces the QuickStart text once an
// analysed image exists, and a click on a star in the star-selection view moves the analysis
// to that star.
namespace vexalo {
namespace {

// Two stars well apart: the brighter one is found first.
constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr double kFirstColumn = 120.0;
constexpr double kFirstRow = 160.0;
constexpr double kSecondColumn = 300.0;
constexpr double kSecondRow = 80.0;

std::string WriteTwoStars(const testing::TemporaryFolder& folder) {
    testing::SyntheticStarSpec plan;
    plan.width = kWidth;
    plan.height = kHeight;
    plan.noiseSigma = 3.0;
    plan.centreColumn = kFirstColumn;
    plan.centreRow = kFirstRow;
    plan.starAmplitude = 8000.0;
    plan.otherStars = {{kSecondColumn, kSecondRow, 5000.0, 1.5}};
    return testing::WriteSyntheticStar(folder / "two_stars.fits", plan);
}

// The point of the focus view that shows the image pixel (row, column) in the star-selection
// view: the image scaled to fit the view's drawing area, centred.
QPoint ViewPointOf(const CFocusViewFrame& view, double row, double column) {
    const QRect area = view.contentsRect();
    const double s = std::min(static_cast<double>(area.width()) / kWidth,
                              static_cast<double>(area.height()) / kHeight);
    const int cx = area.width() / 2;
    const int cy = area.height() / 2;
    return area.topLeft() + QPoint(static_cast<int>(s * (column - kWidth * 0.5) + cx + 0.5),
                                   static_cast<int>(s * (row - kHeight * 0.5) + cy + 0.5));
}

class FocusViewTest : public ::testing::Test, public test::MainWindowFixture {};

TEST_F(FocusViewTest, TheFirstAnalysedImageReplacesTheQuickStartText) {
    CVexaloDlg& dlg = Start();
    testing::TemporaryFolder folder;
    const std::string path = WriteTwoStars(folder);
    // Nothing analysed yet: a redraw leaves the QuickStart text.
    dlg.SendMessage(UM_REDRAW_VIEW);
    test::RunPostedEvents();
    EXPECT_TRUE(dlg.FocusView()->isHidden());
    EXPECT_FALSE(dlg.QuickStartText()->isHidden());

    dlg.RunAnalysisPass(path);
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.AnalysisBusy(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.QuickStartText()->isHidden(); }));
    EXPECT_FALSE(dlg.FocusView()->isHidden());
    // Automatic contrast writes its limits into the View tab at every paint.
    dlg.ViewPanel().m_blackLimit = 10;
    dlg.FocusView()->repaint();
    EXPECT_EQ(dlg.ViewPanel().m_blackLimit, 45);
    EXPECT_EQ(dlg.ViewPanel().m_whiteLimit, 60);
}

TEST_F(FocusViewTest, AClickOnAStarInTheStarSelectionViewMovesTheAnalysisThere) {
    CVexaloDlg& dlg = Start();
    dlg.resize(1000, 700);
    testing::TemporaryFolder folder;
    const std::string path = WriteTwoStars(folder);
    dlg.RunAnalysisPass(path);
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.AnalysisBusy(); }));
    const CAnalysisSession& session = dlg.AnalysisRunner().Session();
    ASSERT_NEAR(session.Star().row, kFirstRow, 2);
    ASSERT_NEAR(session.Star().column, kFirstColumn, 2);
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.QuickStartText()->isHidden(); }));

    // Outside the Star Selection tab a click in the view selects nothing.
    QTest::mouseClick(dlg.FocusView(), Qt::LeftButton, {},
                      ViewPointOf(*dlg.FocusView(), kSecondRow, kSecondColumn));
    test::RunPostedEvents();
    EXPECT_FALSE(dlg.AnalysisBusy());
    EXPECT_NEAR(session.SelectedStarRow(), kFirstRow, 2);

    dlg.SelectPanel(ids::kTabSelect);
    test::RunPostedEvents();
    dlg.FocusView()->repaint();
    // A click on the main window beside the view selects nothing either.
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(20, 20));
    test::RunPostedEvents();
    EXPECT_FALSE(dlg.AnalysisBusy());
    EXPECT_NEAR(session.SelectedStarRow(), kFirstRow, 2);

    QTest::mouseClick(dlg.FocusView(), Qt::LeftButton, {},
                      ViewPointOf(*dlg.FocusView(), kSecondRow, kSecondColumn));
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.AnalysisBusy(); }));
    EXPECT_NEAR(session.Star().row, kSecondRow, 2);
    EXPECT_NEAR(session.Star().column, kSecondColumn, 2);
    EXPECT_EQ(session.StackSize(), 1);  // the stack began again with the new star
}

}  // namespace
}  // namespace vexalo
