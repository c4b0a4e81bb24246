#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <cmath>
#include <string>

#include "AppTestSupport.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "capture/CFolderDialog.h"
#include "parfocal/CParfocalDialog.h"
#include "parfocal/CParfocalList.h"
#include "parfocal/ParfocalRecord.h"
#include "settings/Configurations.h"

// The Parfocal tab inside the main window: the stored filters, the active offset reaching each
// analysis pass and its report, Set, and the filters saved at exit.
namespace vexalo {
namespace {

class ParfocalWindowTest : public ::testing::Test, public test::MainWindowFixture {
protected:
    // One analysis pass of a standard-mask star 3 px out of focus, run to its end; the reported
    // error.
    double RunPass() {
        int ended = 0;
        const QMetaObject::Connection counter = QObject::connect(
            &window->AnalysisRunner(), &CAnalysisPassRunner::passEnded, [&ended] { ++ended; });
        window->FolderPanel().m_singleImage = star;
        window->SendMessage(UM_ANALYSE_SINGLE_IMAGE);
        const bool done =
            test::WaitUntil([&] { return ended == 1 && !window->AnalysisBusy(); }, 300000);
        QObject::disconnect(counter);
        EXPECT_TRUE(done);
        double error = kNoFocusError;
        EXPECT_EQ(window->SendMessage(UM_GET_FOCUS_ERROR, reinterpret_cast<WParam>(&error)), 1);
        return error;
    }
    std::string Report() const { return window->ResultsBox()->toPlainText().toStdString(); }
    CParfocalList* List() const {
        return window->ParfocalPanel().findChild<CParfocalList*>(
            QString::number(CParfocalDialog::IDC_LIST));
    }
    void ClickRow(int row) const {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                          List()->visualItemRect(List()->item(row, 1)).center());
    }

    testing::TemporaryFolder folder;
    const std::string star = testing::WriteSyntheticStar(
        folder / "star.fits", testing::DefocusedStandardStar(240, 240, 3.0));
};

TEST_F(ParfocalWindowTest, TheActiveFilterReachesEachPassAndSetIsSavedAtExit) {
    store->WriteString(kDefaultConfigurationName, "Parfocal01", "Red^13^1");
    store->WriteString(kDefaultConfigurationName, "Parfocal02", "Blue^-8");
    CVexaloDlg& dlg = Start();

    // Before the tab was shown the loaded records give the offset.
    RunPass();  // the first pass aligns to the mask
    const double withRed = RunPass();
    EXPECT_EQ(dlg.AnalysisRunner().Session().ActiveOffset(), 1.3);
    EXPECT_NE(Report().find("    Parfocal offset: 1.3"), std::string::npos) << Report();
    EXPECT_NE(Report().find("Parfocal"), std::string::npos);

    dlg.SelectPanel(ids::kTabParfocal);
    ASSERT_NE(List(), nullptr);
    ClickRow(2);
    const double withBlue = RunPass();
    EXPECT_NEAR(withBlue - withRed, 1.3 - -0.8, 1e-9);
    EXPECT_NE(Report().find("    Parfocal offset: -0.8"), std::string::npos) << Report();

    // Set gives Blue the error measured without offset: the next pass reports no error.
    QTest::mouseClick(
        dlg.ParfocalPanel().findChild<QWidget*>(QString::number(CParfocalDialog::IDC_SET)),
        Qt::LeftButton);
    const double offset = RoundParfocalOffset(withBlue + -0.8);
    EXPECT_NEAR(RunPass(), 0.0, 0.05 + 1e-9);

    dlg.SendCommand(ids::kExit);
    ASSERT_TRUE(dlg.IsEnded());
    const VexaloSettings saved = LoadConfiguration(*store, kDefaultConfigurationName);
    EXPECT_EQ(saved.ParfocalTexts,
              (std::vector<std::string>{"Red^13", FormatParfocalRecord({"Blue", offset, true})}));
}

}  // namespace
}  // namespace vexalo
