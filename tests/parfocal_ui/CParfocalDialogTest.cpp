#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "PanelFixture.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "controls/ToolTips.h"
#include "parfocal/CParfocalDialog.h"
#include "parfocal/CParfocalList.h"
#include "platform/IMessageTarget.h"
#include "platform/MessageBoxes.h"

namespace vexalo {
namespace {

using P = CParfocalDialog;
using Texts = std::vector<std::string>;

// Stands for the main window: answers the focus error request and records help requests.
class ParfocalWindow : public QWidget, public IMessageTarget {
public:
    LResult SendMessage(UserMessage message, WParam wParam, LParam lParam) override {
        if (message == UM_GET_FOCUS_ERROR) {
            if (!focusError) {
                return 0;
            }
            *reinterpret_cast<double*>(wParam) = *focusError;
            return 1;
        }
        if (message == UM_SHOW_HELP) {
            help.emplace_back(reinterpret_cast<const char*>(lParam));
        }
        return 1;
    }
    void PostMessage(UserMessage, WParam, LParam) override {}
    void SendCommand(int) override {}
    void PostCommand(int) override {}

    std::optional<double> focusError;  // none: nothing measured yet
    std::vector<std::string> help;
};

class RecordingBoxes : public IMessagePresenter {
public:
    int Show(QWidget*, const QString& caption, const QString& text, int) override {
        captions.push_back(caption);
        texts.push_back(text);
        return kAnswerOk;
    }
    std::vector<QString> captions;
    std::vector<QString> texts;
};

class ParfocalTabTest : public ::testing::Test, public test::PanelFixture<P, ParfocalWindow> {
protected:
    ParfocalTabTest() { SetMessagePresenter(&boxes); }
    ~ParfocalTabTest() override { SetMessagePresenter(nullptr); }

    // The tab with these stored texts loaded, shown as the main window shows it.
    P& OpenWith(const Texts& texts) {
        Construct().LoadRecordTexts(texts);
        Open();
        window.resize(400, 500);
        window.show();
        panel->show();
        return *panel;
    }
    CParfocalList* List() const { return Find<CParfocalList>(P::IDC_LIST); }
    QLineEdit* NameEditor() const { return Find<QLineEdit>(P::IDC_NAME_EDIT); }
    QLineEdit* OffsetEditor() const { return Find<QLineEdit>(P::IDC_OFFSET_EDIT); }

    // The rows as "name offset" with a "*" on the current row.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        CParfocalList* list = List();
        for (int row = 0; row < list->rowCount(); ++row) {
            const bool current = row == list->CurrentRow();
            EXPECT_EQ(list->RowImageOf(row),
                      current ? CParfocalList::kImageActive : CParfocalList::kImageInactive);
            rows.push_back((current ? "*" : "") + list->CellText(row, 1).toStdString() + " " +
                           list->CellText(row, 2).toStdString());
        }
        return rows;
    }
    QPoint CellCentre(int row, int column) const {
        return List()->visualItemRect(List()->item(row, column)).center();
    }
    void ClickRow(int row, int column = 1) const {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, CellCentre(row, column));
    }
    void DoubleClickCell(int row, int column) const {
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, CellCentre(row, column));
    }

    RecordingBoxes boxes;
};

TEST_F(ParfocalTabTest, WithoutStoredFiltersOnlyTheFixedRowIsThere) {
    P& tab = OpenWith({});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"*Parfocal not used 0.0"}));
    EXPECT_EQ(tab.ActiveOffset(), 0.0);
    EXPECT_TRUE(tab.RecordTexts().empty());
    EXPECT_TRUE(NameEditor()->isHidden());
    EXPECT_TRUE(OffsetEditor()->isHidden());
    const QString header = List()->horizontalHeaderItem(1)->text();
    EXPECT_EQ(header, "Filter Name");
    EXPECT_EQ(List()->horizontalHeaderItem(2)->text(), "Offset");

    // Delete and Set do nothing on the fixed row; "?" asks for the tab's help topic.
    window.focusError = 2.0;
    Click(P::IDC_DELETE);
    Click(P::IDC_SET);
    Click(P::IDC_HELP);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"*Parfocal not used 0.0"}));
    EXPECT_EQ(window.help, (std::vector<std::string>{"parfocal.html"}));
}

TEST_F(ParfocalTabTest, ControlsCarryTheirTooltips) {
    OpenWith({});
    const struct {
        int id;
        const char* start;
    } cases[] = {
        {P::IDC_HELP, "Help for the Parfocal tab"},
        {P::IDC_LIST, "List of filters setup for parfocal focusing"},
        {P::IDC_NAME_EDIT, "Enter or edit the filter name"},
        {P::IDC_OFFSET_EDIT, "Enter or edit the parfocal error offset"},
        {P::IDC_NEW, "Add a new filter to the list"},
        {P::IDC_DELETE, "Delete the current filter"},
        {P::IDC_SET, "Set the error offset for the current filter"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ToolTipPlainText(Find(c.id)).startsWith(c.start)) << c.id;
    }
}

TEST_F(ParfocalTabTest, ClicksChooseTheActiveFilter) {
    P& tab = OpenWith({"Red^13^1", "Blue^-8", "Hα^25"});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Parfocal not used 0.0", "*Red 1.3", "Blue -0.8",
                                                "Hα 2.5"}));
    EXPECT_EQ(tab.ActiveOffset(), 1.3);
    EXPECT_EQ(tab.ActiveName(), "Red");

    ClickRow(3, 0);
    EXPECT_EQ(tab.ActiveOffset(), 2.5);
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^13", "Blue^-8", "Hα^25^1"}));
    ClickRow(0);
    EXPECT_EQ(tab.ActiveOffset(), 0.0);
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^13", "Blue^-8", "Hα^25"}));

    // Keys do not move the active filter.
    ClickRow(2);
    QTest::keyClick(List(), Qt::Key_Down);
    QTest::keyClick(List(), Qt::Key_Up);
    EXPECT_EQ(tab.ActiveOffset(), -0.8);

    // Taking the values rebuilds the records from the rows.
    tab.UpdateData(true);
    EXPECT_EQ(tab.Records().ActiveIndex(), 2);
    EXPECT_EQ(tab.Records().Texts(), (Texts{"Red^13", "Blue^-8^1", "Hα^25"}));
}

TEST_F(ParfocalTabTest, NewFilterIsNamedInPlaceAndBecomesActive) {
    P& tab = OpenWith({"Red^13^1"});
    Click(P::IDC_NEW);
    ASSERT_FALSE(NameEditor()->isHidden());
    EXPECT_EQ(NameEditor()->text(), "Enter new name");
    EXPECT_EQ(NameEditor()->selectedText(), "Enter new name");
    NameEditor()->setText(QStringLiteral("Deep Ölfilter 7nm"));
    ClickRow(2);  // a click commits the open edit
    EXPECT_TRUE(NameEditor()->isHidden());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Parfocal not used 0.0", "Red 1.3",
                                                "*Deep Ölfilter 7nm 0.0"}));

    // The offset is edited in place too; it is kept to one decimal, and text that is no number
    // reads as 0.0.
    const struct {
        const char* typed;
        const char* shown;
    } offsets[] = {{"1.25", "1.3"}, {" -0.84", "-0.8"}, {"abc", "0.0"}, {"7", "7.0"}};
    for (const auto& o : offsets) {
        DoubleClickCell(2, 2);
        ASSERT_FALSE(OffsetEditor()->isHidden()) << o.typed;
        OffsetEditor()->setText(QString::fromUtf8(o.typed));
        tab.CommitEdit();
        EXPECT_EQ(List()->CellText(2, 2), o.shown) << o.typed;
    }
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^13", "Deep Ölfilter 7nm^70^1"}));

    // The fixed row is never edited.
    DoubleClickCell(0, 1);
    EXPECT_TRUE(NameEditor()->isHidden());
    EXPECT_EQ(tab.ActiveOffset(), 0.0);
}

TEST_F(ParfocalTabTest, NamesTheStoreCannotKeepAreRefused) {
    P& tab = OpenWith({"Red^13^1"});
    for (const char* name : {"H^a", "^", ""}) {
        DoubleClickCell(1, 1);
        ASSERT_FALSE(NameEditor()->isHidden());
        NameEditor()->setText(QString::fromUtf8(name));
        tab.CommitEdit();
        EXPECT_EQ(List()->CellText(1, 1), "Red") << name;
    }
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_TRUE(boxes.texts[0].contains('^'));
    EXPECT_EQ(boxes.captions[0], "Vexalo 4.3");
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^13^1"}));
}

TEST_F(ParfocalTabTest, DeleteMakesTheFollowingOrLastFilterActive) {
    P& tab = OpenWith({"A^1", "B^2^1", "C^3", "D^4"});
    Click(P::IDC_DELETE);
    EXPECT_EQ(tab.RecordTexts(), (Texts{"A^1", "C^3^1", "D^4"}));
    ClickRow(3);
    Click(P::IDC_DELETE);
    EXPECT_EQ(tab.RecordTexts(), (Texts{"A^1", "C^3^1"}));
    Click(P::IDC_DELETE);
    Click(P::IDC_DELETE);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"*Parfocal not used 0.0"}));
    Click(P::IDC_DELETE);
    EXPECT_EQ(List()->rowCount(), 1);
}

TEST_F(ParfocalTabTest, SetTakesTheErrorMeasuredWithoutOffset) {
    P& tab = OpenWith({"Red^13^1", "Blue^-8"});
    // Nothing measured yet: nothing changes.
    Click(P::IDC_SET);
    EXPECT_EQ(tab.ActiveOffset(), 1.3);

    // The reported error is already reduced by the active offset 1.3.
    window.focusError = 2.04;
    Click(P::IDC_SET);
    EXPECT_EQ(List()->CellText(1, 2), "3.3");
    // Without a new pass the same error is added again.
    Click(P::IDC_SET);
    EXPECT_EQ(List()->CellText(1, 2), "5.3");
    // After a pass with the new offset the error is near 0: the offset stays.
    window.focusError = 0.02;
    Click(P::IDC_SET);
    EXPECT_EQ(List()->CellText(1, 2), "5.3");
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^53^1", "Blue^-8"}));
}

TEST_F(ParfocalTabTest, ALoadWhileTheTabIsOpenShowsTheLoadedFilters) {
    P& tab = OpenWith({"Red^13^1"});
    Click(P::IDC_NEW);
    tab.LoadRecordTexts({"Lum^0", "Ha^-25^1"});
    EXPECT_TRUE(NameEditor()->isHidden());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Parfocal not used 0.0", "Lum 0.0", "*Ha -2.5"}));
    EXPECT_EQ(tab.ActiveOffset(), -2.5);
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Lum^0", "Ha^-25^1"}));
}

TEST_F(ParfocalTabTest, BeforeTheTabIsShownTheLoadedRecordsAnswer) {
    P& tab = Construct();
    tab.LoadRecordTexts({"Red^13", "Junk^x^1", "Blue^-8^1"});
    EXPECT_EQ(tab.ActiveOffset(), -0.8);
    EXPECT_EQ(tab.ActiveName(), "Blue");
    EXPECT_EQ(tab.RecordTexts(), (Texts{"Red^13", "Blue^-8^1"}));
}

// Keeps the text of the last analysis report.
class ReportObserver : public IAnalysisObserver {
public:
    void PassStarted(const char*, int) override {}
    void StageStarted(AnalysisStage, const char*, int) override {}
    void StageStepped() override {}
    void PassStepped() override {}
    void ResultReady(const std::string& text) override { report = text; }
    std::string report;
};

// The tab with a real analysis of a standard-mask star 3 px out of focus: the main window gives
// the active offset to each pass and answers Set with the pass's error.
TEST_F(ParfocalTabTest, SetZeroesTheNextPassAndSwitchingFiltersShiftsTheError) {
    P& tab = OpenWith({"Lum^0", "Red^13^1", "Blue^-8"});
    AnalysisSettings settings;
    settings.maskType = MaskType::Standard;
    settings.stackCount = 1;
    CAnalysisSession session(settings);
    ReportObserver observer;
    session.SetObserver(&observer);
    testing::TemporaryFolder folder;
    const std::string photo = testing::WriteSyntheticStar(
        folder / "star.fits", testing::DefocusedStandardStar(240, 240, 3.0));
    const auto pass = [&] {
        session.SetActiveOffset(tab.ActiveOffset());
        EXPECT_EQ(session.RunAnalysisPass(photo).outcome, AnalysisPassResult::Outcome::Completed);
        window.focusError = session.FocusError();
        return session.FocusError();
    };

    // The first pass sizes the annulus and finds the mask's rotation; the passes after it
    // measure the same image alike.
    pass();
    const double withRed = pass();
    EXPECT_NE(observer.report.find("    Parfocal offset: 1.3"), std::string::npos)
        << observer.report;
    EXPECT_NE(session.Advice(false).find("Parfocal"), std::string::npos);

    // Switching filters shifts the error by the difference of their offsets.
    ClickRow(3);
    const double withBlue = pass();
    EXPECT_NEAR(withBlue - withRed, 1.3 - -0.8, 1e-9);
    EXPECT_NE(observer.report.find("    Parfocal offset: -0.8"), std::string::npos);
    ClickRow(1);
    const double withLum = pass();
    EXPECT_NEAR(withLum - withRed, 1.3, 1e-9);
    EXPECT_EQ(observer.report.find("Parfocal offset"), std::string::npos);
    EXPECT_NE(session.Advice(false).find("Focus"), std::string::npos);
    ASSERT_GT(std::fabs(withLum), 0.5);  // the star is out of focus
    EXPECT_NEAR(withLum, 3.0, 0.3);

    // Set on Red takes the error without offset; the next pass of the same image reports
    // (to the offset's one decimal) no error.
    ClickRow(2);
    pass();
    Click(P::IDC_SET);
    EXPECT_EQ(List()->CellText(2, 2).toStdString(), FormatParfocalOffset(withLum));
    EXPECT_NEAR(pass(), 0.0, 0.05 + 1e-9);
    EXPECT_EQ(tab.RecordTexts()[1],
              "Red^" +
                  std::to_string(static_cast<int>(std::lround(RoundParfocalOffset(withLum) * 10))) +
                  "^1");
}

}  // namespace
}  // namespace vexalo
