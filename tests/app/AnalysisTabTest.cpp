#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <string>

#include "AppTestSupport.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CFocusViewFrame.h"
#include "app/CVexaloDlg.h"
#include "capture/CFolderDialog.h"
#include "controls/CVXMFCButton.h"
#include "settings/VexaloSettings.h"

// The Analysis tab inside the main window: the mask type's rotation range, the Align button's
// pending state, and the tab's values reaching the next analysis pass.
namespace vexalo {
namespace {

using testing::SyntheticStarSpec;

class AnalysisTabTest : public ::testing::Test, public test::MainWindowFixture {
protected:
    // The window started with the Analysis tab shown.
    CVexaloDlg& StartOnAnalysisTab() {
        CVexaloDlg& dlg = Start();
        dlg.SelectPanel(ids::kTabAnalysis);
        EXPECT_TRUE(dlg.AnalysisPanel().HasWindow());
        return dlg;
    }
    QLineEdit* Box(int id) const {
        return window->AnalysisPanel().findChild<QLineEdit*>(QString::number(id));
    }
    CVXMFCButton* AlignButton() const {
        return window->AnalysisPanel().findChild<CVXMFCButton*>(
            QString::number(CAnalysisDialog::kAlignButton));
    }
    bool AlignShowsPending() const {
        return AlignButton()->text() == "Pending..." && !AlignButton()->isEnabled();
    }
    bool AlignShowsReady() const {
        return AlignButton()->text() == "Align" && AlignButton()->isEnabled();
    }
    // Auto-align at start-up off: only a pending alignment makes a pass align.
    void ClickAutoAlign() const {
        QTest::mouseClick(window->AnalysisPanel().findChild<CVXMFCButton*>(
                              QString::number(CAnalysisDialog::IDC_AUTO_ALIGN)),
                          Qt::LeftButton);
    }
    void ChangeMaskType(int maskType) {
        window->FolderPanel().m_maskType = maskType;
        EXPECT_EQ(window->SendMessage(UM_MASK_TYPE_CHANGED), 0);
    }
    // One analysis pass of a spiked star, run to its end: the busy flag is clear and the
    // window has taken the pass's result (its handler of passEnded runs before this one).
    void RunPass() {
        const std::string image =
            testing::WriteSyntheticStar(folder.path() / "star.fits", testing::SpikedStar());
        int ended = 0;
        const QMetaObject::Connection counter = QObject::connect(
            &window->AnalysisRunner(), &CAnalysisPassRunner::passEnded, [&ended] { ++ended; });
        window->FolderPanel().m_singleImage = image;
        window->SendMessage(UM_ANALYSE_SINGLE_IMAGE);
        const bool done =
            test::WaitUntil([&] { return ended == 1 && !window->AnalysisBusy(); }, 300000);
        QObject::disconnect(counter);
        ASSERT_TRUE(done);
    }

    testing::TemporaryFolder folder;
};

TEST_F(AnalysisTabTest, ThePlusMaskClampsTheRotationAndAsksForAnAlignment) {
    CVexaloDlg& dlg = StartOnAnalysisTab();
    CAnalysisDialog& analysis = dlg.AnalysisPanel();
    ASSERT_EQ(dlg.FolderPanel().m_maskType, 0);
    ASSERT_FALSE(dlg.AlignPending());
    Box(CAnalysisDialog::IDC_ROTATION)->setText("80");
    analysis.OnTimer(0);
    ASSERT_EQ(analysis.m_maskRotation, 80);
    dlg.SetZonesRebuild(false);

    ChangeMaskType(1);
    EXPECT_EQ(analysis.m_rotationMinimum, -5);
    EXPECT_EQ(analysis.m_rotationMaximum, 65);
    EXPECT_EQ(analysis.m_maskRotation, 65);
    EXPECT_EQ(Box(CAnalysisDialog::IDC_ROTATION)->text(), "65");
    EXPECT_TRUE(dlg.ZonesRebuild());
    EXPECT_TRUE(dlg.AlignPending());
    EXPECT_TRUE(AlignShowsPending());
    // The panel's ticks keep the clamped rotation, and with no image arriving the alignment
    // stays pending.
    QTest::qWait(3 * CVexaloDlg::kPanelTimerPeriodMs);
    EXPECT_EQ(analysis.m_maskRotation, 65);
    EXPECT_TRUE(AlignShowsPending());

    // Back to the standard mask: the wider range keeps the rotation.
    ChangeMaskType(0);
    EXPECT_EQ(analysis.m_rotationMinimum, -89);
    EXPECT_EQ(analysis.m_rotationMaximum, 90);
    EXPECT_EQ(analysis.m_maskRotation, 65);
    EXPECT_TRUE(AlignShowsPending());
}

TEST_F(AnalysisTabTest, AMaskTypeChangeBeforeTheTabWasShownClampsTheMember) {
    CVexaloDlg& dlg = Start();
    CAnalysisDialog& analysis = dlg.AnalysisPanel();
    ASSERT_FALSE(analysis.HasWindow());
    analysis.m_maskRotation = -60;
    ChangeMaskType(1);
    EXPECT_EQ(analysis.m_maskRotation, -5);
    EXPECT_TRUE(dlg.AlignPending());
    dlg.SelectPanel(ids::kTabAnalysis);
    EXPECT_EQ(Box(CAnalysisDialog::IDC_ROTATION)->text(), "-5");
    EXPECT_TRUE(AlignShowsPending());
}

TEST_F(AnalysisTabTest, TheTabsStackCountAndRotationReachTheNextPass) {
    CVexaloDlg& dlg = StartOnAnalysisTab();
    CAnalysisDialog& analysis = dlg.AnalysisPanel();
    // Without the start-up alignment the pass keeps the rotation it was given.
    ClickAutoAlign();
    ASSERT_EQ(analysis.m_autoAlign, 0);
    Box(CAnalysisDialog::IDC_STACK)->setText("3");
    Box(CAnalysisDialog::IDC_ROTATION)->setText("30");
    // The window's own timer takes them.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return analysis.m_stackCount == 3 && analysis.m_maskRotation == 30; }));

    RunPass();
    const AnalysisSettings& used = dlg.AnalysisRunner().Session().Settings();
    EXPECT_EQ(used.stackCount, 3);
    EXPECT_EQ(used.maskRotation, 30);
    EXPECT_FALSE(used.autoDetectMask);
    EXPECT_FALSE(dlg.AnalysisRunner().LastResult().aligned);
}

TEST_F(AnalysisTabTest, AlignMakesTheNextPassAlignAndTheButtonReturns) {
    CVexaloDlg& dlg = StartOnAnalysisTab();
    ClickAutoAlign();
    RunPass();
    ASSERT_FALSE(dlg.AnalysisRunner().LastResult().aligned);

    QTest::mouseClick(AlignButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.AlignPending());
    EXPECT_TRUE(AlignShowsPending());

    RunPass();
    EXPECT_TRUE(dlg.AnalysisRunner().LastResult().aligned);
    EXPECT_FALSE(dlg.AlignPending());
    ASSERT_TRUE(test::WaitUntil([&] { return AlignShowsReady(); }));
}

// The Fitted estimate box: stored as FittedEstimate with the configuration, it chooses the
// session's estimate (at once for the last pass's result, and for every pass from then on), and
// the focus view names the fitted estimate while it is in use.
TEST_F(AnalysisTabTest, TheFittedEstimateBoxIsStoredAndTheSessionAndTheViewFollowIt) {
    CVexaloDlg& dlg = StartOnAnalysisTab();
    CAnalysisDialog& analysis = dlg.AnalysisPanel();
    CVXMFCButton* box =
        analysis.findChild<CVXMFCButton*>(QString::number(CAnalysisDialog::IDC_FITTED_ESTIMATE));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->GetCheck(), CVXMFCButton::kChecked);
    EXPECT_EQ(analysis.m_fittedEstimate, 0);
    const CAnalysisSession& session = dlg.AnalysisRunner().Session();

    RunPass();
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.FocusView()->isHidden(); }));
    dlg.FocusView()->repaint();
    EXPECT_EQ(session.Settings().estimate, FocusEstimate::Zones);
    EXPECT_EQ(dlg.FocusViewEstimateLabel(), "");
    EXPECT_EQ(session.FocusError(), session.ZoneFocusError());
    EXPECT_EQ(dlg.AnalysisRunner().LastResult().focusError, session.ZoneFocusError());

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(analysis.m_fittedEstimate, 1);
    test::RunPostedEvents();
    EXPECT_EQ(session.Settings().estimate, FocusEstimate::Fitted);
    dlg.FocusView()->repaint();
    EXPECT_EQ(dlg.FocusViewEstimateLabel(), "fitted");
    const FittedFocusResult& fitted = session.FittedFocus();
    EXPECT_EQ(session.FocusError(), fitted.measured ? fitted.error : kNoFocusError);

    // The next pass is made with the fitted estimate: its result, which the focuser reads, is
    // the fitted one.
    RunPass();
    EXPECT_EQ(session.Settings().estimate, FocusEstimate::Fitted);
    EXPECT_EQ(dlg.AnalysisRunner().LastResult().focusError,
              session.FittedFocus().measured ? session.FittedFocus().error : kNoFocusError);

    dlg.SendMessage(UM_SAVE_SETTINGS);
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "FittedEstimate", -1), 1);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(analysis.m_fittedEstimate, 0);
    test::RunPostedEvents();
    EXPECT_EQ(session.Settings().estimate, FocusEstimate::Zones);
    dlg.FocusView()->repaint();
    EXPECT_EQ(dlg.FocusViewEstimateLabel(), "");
    dlg.SendMessage(UM_SAVE_SETTINGS);
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "FittedEstimate", -1), 0);
}

TEST_F(AnalysisTabTest, AStoredFittedEstimateTicksTheBoxAtStartUp) {
    store->WriteInt(kDefaultConfigurationName, "AnnulusRadius", 32);
    store->WriteInt(kDefaultConfigurationName, "FittedEstimate", 1);
    CVexaloDlg& dlg = StartOnAnalysisTab();
    EXPECT_EQ(dlg.AnalysisPanel().m_fittedEstimate, 1);
    CVXMFCButton* box = dlg.AnalysisPanel().findChild<CVXMFCButton*>(
        QString::number(CAnalysisDialog::IDC_FITTED_ESTIMATE));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetCheck(), CVXMFCButton::kChecked);
    RunPass();
    EXPECT_EQ(dlg.AnalysisRunner().Session().Settings().estimate, FocusEstimate::Fitted);
}

}  // namespace
}  // namespace vexalo
