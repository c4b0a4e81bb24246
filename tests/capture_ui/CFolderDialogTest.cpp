/*
 * Drives the capture panel through its Qt controls and checks what it shows, stores and tells the
 * main window. A recording window stands in for the main window and copies the panel's members
 * whenever a message is sent, so a test can prove that a value was stored before the message went
 * out. A recording chooser gives prepared answers in place of the file dialogs. Tests set members
 * on a constructed panel, open it, act on controls by identifier and let a tick pass where the
 * panel is to notice edited text. Messages sent and messages posted are kept in separate lists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/TestCaseName.h"
#include "PanelFixture.h"
#include "capture/CFolderDialog.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "platform/FileChooser.h"
#include "platform/IMessageTarget.h"

namespace vexalo {
namespace {

// What the panel had in its members when it sent a message.
struct Sent {
    int message;
    WParam wParam;
    std::string topic;  // UM_SHOW_HELP's lParam
    // From here on the fields are copies of the panel's members, so later changes in the panel do
    // not alter a record. They stay empty or zero when the window has no panel.
    std::string folder;
    int captureSource;
    int maskType;
    int deleteImages;
    std::string singleImage;
    int filterIndex;
};

// Stands for the main window: records every message the panel sends, with the panel's members
// at that moment.
class RecordingWindow : public QWidget, public IMessageTarget {
public:
    LResult SendMessage(UserMessage message, WParam wParam, LParam lParam) override {
        Sent sent{message, wParam, {}, {}, 0, 0, 0, {}, 0};
        // For the help message lParam is the address of a text, which is copied at once because
        // the record outlives the call. For other messages it is not read as a pointer.
        if (message == UM_SHOW_HELP && lParam != 0) {
            sent.topic = reinterpret_cast<const char*>(lParam);
        }
        if (panel != nullptr) {
            sent.folder = panel->m_captureFolder;
            sent.captureSource = panel->m_captureSource;
            sent.maskType = panel->m_maskType;
            sent.deleteImages = panel->m_deleteImages;
            sent.singleImage = panel->m_singleImage;
            sent.filterIndex = panel->m_filterIndex;
        }
        sent_.push_back(sent);
        return 1;
    }
    // Posted messages go to a list of their own and carry no member values: the zeros in these
    // records say nothing about the panel.
    void PostMessage(UserMessage message, WParam wParam, LParam /*lParam*/) override {
        posted.push_back({message, wParam, {}, {}, 0, 0, 0, {}, 0});
    }
    // Sent and posted commands share one list, so a test cannot tell them apart by it.
    void SendCommand(int controlId) override { commands.push_back(controlId); }
    void PostCommand(int controlId) override { commands.push_back(controlId); }

    // Covers the sent messages alone; a posted one has to be looked up in posted.
    std::vector<int> Messages() const {
        std::vector<int> messages;
        for (const Sent& s : sent_) {
            messages.push_back(s.message);
        }
        return messages;
    }
    const std::vector<Sent>& SentMessages() const { return sent_; }
    // Forgets the sent messages; posted and commands keep their entries.
    void Clear() { sent_.clear(); }

    // Read at every SendMessage, so it must be null or point to a living panel.
    CFolderDialog* panel = nullptr;
    std::vector<Sent> posted;
    std::vector<int> commands;

private:
    std::vector<Sent> sent_;
};

// Answers the file dialogs without showing them, and records what they were asked and which
// messages the panel had sent by then.
class RecordingChooser : public IFileChooser {
public:
    // Keeps a reference, so the window has to outlive the chooser.
    explicit RecordingChooser(const RecordingWindow& window) : m_window(window) {}

    std::optional<std::string> ChooseFolder(QWidget* /*owner*/, const std::string& start) override {
        folderStarts.push_back(start);
        // An empty optional plays the cancelled dialog. The answer stays in force for later calls
        // until a test changes it.
        return folderAnswer;
    }
    std::optional<OpenFileAnswer> ChooseOpenFile(QWidget* /*owner*/,
                                                 const OpenFileRequest& request) override {
        openRequests.push_back(request);
        // Taken while the dialog would be open, this separates messages sent before it from those
        // that follow the answer.
        messagesBeforeOpen = m_window.Messages();
        return openAnswer;
    }

    std::vector<std::string> folderStarts;
    std::optional<std::string> folderAnswer;
    std::vector<OpenFileRequest> openRequests;
    std::optional<OpenFileAnswer> openAnswer;
    std::vector<int> messagesBeforeOpen;

private:
    const RecordingWindow& m_window;
};

class FolderDialogTest : public ::testing::Test,
                         public test::PanelFixture<CFolderDialog, RecordingWindow> {
protected:
    // The member is already built when the constructor body runs and still exists in the
    // destructor body, so the installed pointer never refers to a destroyed chooser.
    FolderDialogTest() { SetFileChooser(&chooser); }
    ~FolderDialogTest() override { SetFileChooser(nullptr); }

    QLineEdit* FolderBox() const { return Find<QLineEdit>(CFolderDialog::IDC_FOLDER); }
    QLineEdit* WaitBox() const { return Find<QLineEdit>(CFolderDialog::IDC_WAIT); }
    CNumSpinCtrl* WaitSpin() const { return Find<CNumSpinCtrl>(CFolderDialog::IDC_WAIT_SPIN); }

    // The window comes from the fixture base, which is built before this member and destroyed
    // after it, as the chooser's reference requires.
    RecordingChooser chooser{window};
};

// --- Controls ---------------------------------------------------------------------------------

TEST_F(FolderDialogTest, EveryControlCarriesItsIdentifierTextLookAndTooltip) {
    Open();
    using Kind = CVXMFCButton::Kind;
    using Flat = CVXMFCButton::FlatStyle;
    struct Expected {
        int id;
        Kind kind;
        Flat flat;
        const char* text;
        const char* tip;
    };
    // The identifiers are written as numbers, so a change of a constant in the panel shows up
    // here.
    const Expected buttons[] = {
        {1007, Kind::RadioButton, Flat::NoBorder, "From image capture folder",
         "Automatically analyze images as they are captured"},
        {1008, Kind::RadioButton, Flat::NoBorder, "Single image file",
         "Analyze a single image file from disk"},
        {1050, Kind::CheckBox, Flat::NoBorder,
         "Delete images after use\n(all but last five images)",
         "Delete image files after analysis (all but the last 5 images) to save disk space"},
        {1011, Kind::PushButton, Flat::SemiFlat, "Open", "Open an image file from disk to analyze"},
        {1092, Kind::RadioButton, Flat::NoBorder, "Vexalo Mask:\nHigh-precision focus",
         "Choose the analysis for the high-precision Vexalo Mask"},
        {1093, Kind::RadioButton, Flat::NoBorder, "Vexalo Plus Mask:\nFocus plus collimation",
         "Choose the analysis for the Vexalo Plus Collimation Mask"},
        {1005, Kind::PushButton, Flat::SemiFlat, "", "Help for the Capture tab"},
    };
    for (const Expected& e : buttons) {
        CVXMFCButton* button = Button(e.id);
        ASSERT_NE(button, nullptr) << e.id;
        EXPECT_EQ(button->GetKind(), e.kind) << e.id;
        EXPECT_EQ(button->GetFlatStyle(), e.flat) << e.id;
        EXPECT_EQ(button->text(), e.text) << e.id;
        EXPECT_EQ(ToolTipPlainText(button), e.tip) << e.id;
        // Radio buttons and check boxes must switch their own state on a click; the push buttons
        // are left out of this check.
        if (e.kind != Kind::PushButton) {
            EXPECT_TRUE(button->IsAutoCheck()) << e.id;
        }
    }
    // Open and "?" are images without a gap; the mask types are left-aligned.
    for (int id : {1011, 1005}) {
        EXPECT_EQ(Button(id)->GetImageTextGap(), 0) << id;
    }
    EXPECT_EQ(Button(1092)->GetAlign(), CVXMFCButton::Align::Left);
    EXPECT_EQ(Button(1093)->GetAlign(), CVXMFCButton::Align::Left);

    const QString folderTip =
        "Folder where your image capture software is saving image files, the button to the "
        "right will browse for the folder";
    ASSERT_NE(FolderBox(), nullptr);
    EXPECT_EQ(ToolTipPlainText(FolderBox()), folderTip);
    // The browse button is looked up by object name, not by a number as the buttons in the table
    // are.
    auto* browse = panel->findChild<CVXMFCButton*>(CFolderDialog::kBrowseButtonName);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(ToolTipPlainText(browse), folderTip);
    ASSERT_NE(WaitBox(), nullptr);
    ASSERT_NE(WaitSpin(), nullptr);
    EXPECT_EQ(WaitSpin()->GetBuddy(), WaitBox());
    EXPECT_EQ(ToolTipPlainText(WaitBox()), "Minimum time to wait between images");
    EXPECT_EQ(ToolTipPlainText(WaitSpin()), "Minimum time to wait between images");
    auto* label = Find<QLabel>(1083);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Minimum wait between\nimages (seconds)");
    // A long tooltip wraps at the panels' width.
    EXPECT_EQ(FolderBox()->toolTip(), WrappedToolTip(folderTip, 150));

    for (const char* icon : {"icon233", "icon234"}) {
        auto* picture = panel->findChild<QLabel*>(icon);
        ASSERT_NE(picture, nullptr) << icon;
        // A null pixmap would mean that the label is there but its picture was not loaded.
        EXPECT_FALSE(picture->pixmap().isNull()) << icon;
    }
    EXPECT_EQ(panel->Control(CFolderDialog::kOpenButton), Button(1011));
}

TEST_F(FolderDialogTest, TheWaitSpinRunsFromAQuarterToFifteenSecondsInHundredths) {
    Open();
    CNumSpinCtrl* spin = WaitSpin();
    EXPECT_DOUBLE_EQ(spin->GetMinimum(), 0.25);
    EXPECT_DOUBLE_EQ(spin->GetMaximum(), 15.0);
    EXPECT_DOUBLE_EQ(spin->GetStep(), 0.01);
    EXPECT_EQ(spin->GetDecimals(), 2);
    // The range counted in steps: (15.00 - 0.25) / 0.01 = 1475.
    EXPECT_EQ(spin->GetIntegerRange(), 1475);
    ASSERT_EQ(spin->GetAccel().size(), 3u);
    // Each pair is the seconds a button has been held and the steps per move from then on. With a
    // step of 0.01 that is 0.05 at first, 0.25 after two seconds and 1.00 after five.
    const int expected[3][2] = {{0, 5}, {2, 25}, {5, 100}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spin->GetAccel()[i].seconds, expected[i][0]) << i;
        EXPECT_EQ(spin->GetAccel()[i].delta, expected[i][1]) << i;
    }
}

// A text put into the wait box, one arrow key, and what the box and the member must hold
// afterwards. The text may lie outside the range.
struct ClampCase {
    const char* typed;
    Qt::Key key;
    const char* shown;
    double member;
};

// GoogleTest finds this by argument lookup and uses it to print the case in place of its raw
// bytes.
void PrintTo(const ClampCase& c, std::ostream* out) {
    *out << c.typed << (c.key == Qt::Key_Up ? " up" : " down");
}

class WaitClampTest : public FolderDialogTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(WaitClampTest, AStepOutOfTheRangeStopsAtTheBound) {
    const ClampCase& c = GetParam();
    // Source 1 is set before opening because the folder controls are enabled only with it, as the
    // state table further down shows.
    Construct().m_captureSource = 1;
    Open();
    WaitBox()->setText(c.typed);
    QTest::keyClick(WaitBox(), c.key);
    EXPECT_EQ(WaitBox()->text(), c.shown);
    // The member is looked at after a tick, so the test does not demand that the key press itself
    // stores the value.
    Tick();
    EXPECT_DOUBLE_EQ(panel->m_minimumWait, c.member);
}

// From 0.1 a step down would give 0.05, so the box stops at 0.25. From 14.99 a step up would give
// 15.04 and stops at 15.00; from 20 it comes back to the same bound.
INSTANTIATE_TEST_SUITE_P(Bounds, WaitClampTest,
                         ::testing::Values(ClampCase{"0.1", Qt::Key_Down, "0.25", 0.25},
                                           ClampCase{"20", Qt::Key_Up, "15.00", 15.0},
                                           // A first step moves by five hundredths.
                                           ClampCase{"1", Qt::Key_Up, "1.05", 1.05},
                                           ClampCase{"14.99", Qt::Key_Up, "15.00", 15.0}),
                         [](const ::testing::TestParamInfo<ClampCase>& param) {
                             std::ostringstream text;
                             text << param.param.typed
                                  << (param.param.key == Qt::Key_Up ? "_Up" : "_Down");
                             // GoogleTest allows letters, digits and underscores in a case name,
                             // and a text such as 0.1_Down has a point in it, so it goes through
                             // CaseName first.
                             return vexalo::testing::CaseName(text.str());
                         });

TEST_F(FolderDialogTest, TheWaitBoxTakesOnlyDigitsAndThePoint) {
    Construct().m_captureSource = 1;
    Open();
    // Without this the typed keys would join the value that opening put into the box.
    WaitBox()->clear();
    QTest::keyClicks(WaitBox(), "1a,.5-s");
    // The letters, the comma and the minus sign are dropped one by one and the rest is kept. The
    // comma is not turned into a point, or the text would hold two.
    EXPECT_EQ(WaitBox()->text(), "1.5");
}

TEST_F(FolderDialogTest, EnterInTheFolderBoxMovesOnAndEscapeClosesNothing) {
    Open();
    window.show();
    panel->show();
    window.activateWindow();
    // Qt gives keyboard focus only within the active window, so the focus checks below mean
    // nothing until this has succeeded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FolderBox()->setFocus();
    ASSERT_TRUE(FolderBox()->hasFocus());
    QTest::keyClick(FolderBox(), Qt::Key_Return);
    EXPECT_FALSE(FolderBox()->hasFocus());
    // Goes to whichever control Return moved the focus to, as that is where a user's next key
    // would land.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(window.SentMessages().empty());
}

// --- Data exchange ----------------------------------------------------------------------------

struct ExchangeCase {
    const char* name;
    // 0 goes with button 1092 and 1 with button 1093.
    int maskType;
    const char* folder;
    // 1 is the capture folder and 2 the single image file.
    int captureSource;
    int deleteImages;
    double minimumWait;
    // The same wait as minimumWait in the form the box shows, with two decimals: 3.0 is 3.00.
    const char* waitText;
};

// Prints the case by name in failure messages.
std::ostream& operator<<(std::ostream& out, const ExchangeCase& c) {
    return out << c.name;
}

class ExchangeTest : public FolderDialogTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, MembersToControls) {
    const ExchangeCase& c = GetParam();
    Open();
    panel->m_maskType = c.maskType;
    panel->m_captureFolder = c.folder;
    panel->m_captureSource = c.captureSource;
    panel->m_deleteImages = c.deleteImages;
    panel->m_minimumWait = c.minimumWait;
    // False carries the members to the controls, true carries the controls to the members.
    ASSERT_TRUE(panel->UpdateData(false));
    EXPECT_EQ(Checked(1092), c.maskType == 0);
    EXPECT_EQ(Checked(1093), c.maskType == 1);
    EXPECT_EQ(Checked(1007), c.captureSource == 1);
    EXPECT_EQ(Checked(1008), c.captureSource == 2);
    EXPECT_EQ(Checked(1050), c.deleteImages == 1);
    EXPECT_EQ(FolderBox()->text(), c.folder);
    EXPECT_EQ(WaitBox()->text(), c.waitText);
    // Setting the controls from the members must not look like a user's click or typing, or
    // loading values would trigger actions.
    EXPECT_TRUE(window.SentMessages().empty());
}

TEST_P(ExchangeTest, TheFirstShowingShowsTheMembers) {
    const ExchangeCase& c = GetParam();
    CFolderDialog& dialog = Construct();
    // The members are set before the panel has a window, so opening it must show them without a
    // call of UpdateData by the test.
    dialog.m_maskType = c.maskType;
    dialog.m_captureFolder = c.folder;
    dialog.m_captureSource = c.captureSource;
    dialog.m_deleteImages = c.deleteImages;
    dialog.m_minimumWait = c.minimumWait;
    Open();
    EXPECT_EQ(Checked(1092), c.maskType == 0);
    EXPECT_EQ(Checked(1007), c.captureSource == 1);
    EXPECT_EQ(Checked(1050), c.deleteImages == 1);
    EXPECT_EQ(FolderBox()->text(), c.folder);
    EXPECT_EQ(WaitBox()->text(), c.waitText);
    // The first tick finds the box equal to the member and so has nothing to apply.
    Tick();
    EXPECT_TRUE(window.SentMessages().empty());
}

TEST_P(ExchangeTest, ControlsToMembers) {
    const ExchangeCase& c = GetParam();
    CFolderDialog& dialog = Construct();
    // The members start as the opposite of the case.
    dialog.m_maskType = 1 - c.maskType;
    // 3 minus the source swaps 1 and 2, as 1 minus the value swaps 0 and 1 for the other two. A
    // control that is not read back therefore leaves a wrong value and fails the test.
    dialog.m_captureSource = 3 - c.captureSource;
    dialog.m_deleteImages = 1 - c.deleteImages;
    dialog.m_captureFolder = "/previous";
    Open();
    Button(c.maskType == 0 ? 1092 : 1093)->SetCheck(CVXMFCButton::kChecked);
    Button(c.captureSource == 1 ? 1007 : 1008)->SetCheck(CVXMFCButton::kChecked);
    Button(1050)->SetCheck(c.deleteImages);
    FolderBox()->setText(c.folder);
    WaitBox()->setText(c.waitText);
    // Called directly and not through a tick, so the exchange itself is tested apart from the
    // check for a new folder.
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.m_maskType, c.maskType);
    EXPECT_EQ(dialog.m_captureSource, c.captureSource);
    EXPECT_EQ(dialog.m_deleteImages, c.deleteImages);
    EXPECT_EQ(dialog.m_captureFolder, c.folder);
    EXPECT_DOUBLE_EQ(dialog.m_minimumWait, c.minimumWait);
}

// The rows take in both ends of the wait range, an empty folder, a folder with a space in its
// name, and a folder that must survive although the single file is the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTest,
    ::testing::Values(ExchangeCase{"Defaults", 0, "", 2, 1, 0.25, "0.25"},
                      ExchangeCase{"FolderPlusMask", 1, "/data/capture", 1, 0, 12.5, "12.50"},
                      ExchangeCase{"FolderKeepImages", 0, "/mnt/ccd/night 1", 1, 1, 15.0, "15.00"},
                      ExchangeCase{"SingleFileWithFolder", 1, "/home/astro/Bilder", 2, 0, 3.0,
                                   "3.00"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& p) { return p.param.name; });

TEST_F(FolderDialogTest, EachNewFolderTextIsAppliedOnceAtATick) {
    Open();
    // Typing a path: every text the box holds at a tick is a folder of its own.
    const struct {
        const char* text;
        bool applied;
    } steps[] = {
        {"/", true},
        {"/d", true},
        {"/d", false},
        {"/data", true},
        {"/Data", true},  // another folder on a file system that tells capitals
                          // apart
        {"/Data", false},
        {"", true},
        {"", false},
    };
    // The steps build on each other: the second /d sends nothing because the step before left the
    // member at /d, while /Data after /data differs in one letter and is applied. An empty text
    // counts as a new folder once, too.
    for (const auto& step : steps) {
        // Cleared at each step so that the count below belongs to this step alone.
        window.Clear();
        FolderBox()->setText(step.text);
        Tick();
        if (step.applied) {
            ASSERT_EQ(window.SentMessages().size(), 1u) << step.text;
            const Sent& sent = window.SentMessages().front();
            EXPECT_EQ(sent.message, UM_APPLY_CAPTURE_SETUP) << step.text;
            // A wParam of 1 asks for the setup to be applied with a detection; 0 applies it
            // without one.
            EXPECT_EQ(sent.wParam, 1u) << step.text;
            EXPECT_EQ(sent.folder, step.text) << step.text;  // the member is already new
        } else {
            EXPECT_TRUE(window.SentMessages().empty()) << step.text;
        }
        EXPECT_EQ(panel->m_captureFolder, step.text);
    }
}

TEST_F(FolderDialogTest, ShowingALoadedConfigurationDoesNotRestartTheWatcher) {
    Open();
    // Applies one folder first, so that the panel has an earlier text with which it could wrongly
    // compare the loaded one.
    FolderBox()->setText("/data/capture");
    Tick();
    window.Clear();
    // A configuration is loaded while the tab is hidden; showing the tab shows its members.
    panel->m_captureFolder = "/data/other night";
    panel->m_captureSource = 1;
    ASSERT_TRUE(panel->UpdateData(false));
    // A panel that compared the box with the folder it applied last would take the loaded text for
    // typed text and send the setup message. Two ticks show that the silence lasts.
    Tick();
    Tick();
    ASSERT_TRUE(panel->UpdateData(true));
    EXPECT_TRUE(window.SentMessages().empty());
    EXPECT_EQ(panel->m_captureFolder, "/data/other night");
    EXPECT_EQ(FolderBox()->text(), "/data/other night");
}

TEST_F(FolderDialogTest, WithoutAWindowNothingIsExchanged) {
    CFolderDialog& dialog = Construct();
    dialog.m_captureFolder = "/data";
    // Without controls there is nothing to read, so the call reports false and leaves the member
    // alone. Treating the absent box as empty text would wipe out /data.
    EXPECT_FALSE(dialog.UpdateData(true));
    // The timer handler has to bear the same state, as it may be called before the panel was
    // opened.
    dialog.OnTimer(0);
    EXPECT_EQ(dialog.m_captureFolder, "/data");
    EXPECT_TRUE(window.SentMessages().empty());
}

// --- Enabled states ---------------------------------------------------------------------------

struct EnabledCase {
    const char* name;
    int captureSource;
    bool analysisBusy;
    // Expected state of the controls 1050, 1058, 1061 and 1083, which change together.
    bool folderControls;
    // Expected state of the Open button, 1011.
    bool open;
};

std::ostream& operator<<(std::ostream& out, const EnabledCase& c) {
    return out << c.name;
}

class EnabledTest : public FolderDialogTest, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(EnabledTest, TheSourceAndTheAnalysisDecide) {
    const EnabledCase& c = GetParam();
    Open();
    panel->m_captureSource = c.captureSource;
    panel->UpdateData(false);
    // Set after the exchange, so the panel has to combine the new busy state with the source it
    // already shows.
    panel->SetAnalysisBusy(c.analysisBusy);
    for (int id : {1050, 1058, 1061, 1083}) {
        EXPECT_EQ(Find(id)->isEnabled(), c.folderControls) << id;
    }
    EXPECT_EQ(Find(1011)->isEnabled(), c.open);
    // These stay enabled in each of the four states, so the source and the mask can be changed
    // even while an analysis runs.
    for (int id : {1000, 1005, 1007, 1008, 1092, 1093}) {
        EXPECT_TRUE(Find(id)->isEnabled()) << id;
    }
    // A tick keeps them.
    Tick();
    for (int id : {1050, 1058, 1061, 1083}) {
        EXPECT_EQ(Find(id)->isEnabled(), c.folderControls) << id;
    }
    EXPECT_EQ(Find(1011)->isEnabled(), c.open);
}

// The folder controls follow the source alone, busy or not. Open needs source 2 and no running
// analysis, so in SingleFileBusy both are disabled.
INSTANTIATE_TEST_SUITE_P(States, EnabledTest,
                         ::testing::Values(EnabledCase{"FolderIdle", 1, false, true, false},
                                           EnabledCase{"FolderBusy", 1, true, true, false},
                                           EnabledCase{"SingleFileIdle", 2, false, false, true},
                                           EnabledCase{"SingleFileBusy", 2, true, false, false}),
                         [](const ::testing::TestParamInfo<EnabledCase>& p) {
                             return p.param.name;
                         });

TEST_F(FolderDialogTest, TheSourceButtonsSwitchTheControlsWhichKeepTheirValues) {
    CFolderDialog& dialog = Construct();
    dialog.m_captureSource = 1;
    dialog.m_deleteImages = 0;
    dialog.m_minimumWait = 2.5;
    Open();
    Click(1008);
    EXPECT_FALSE(Find(1050)->isEnabled());
    EXPECT_FALSE(Find(1058)->isEnabled());
    EXPECT_TRUE(Find(1011)->isEnabled());
    // Disabling must not reset anything: the box still shows the wait and the check box its state,
    // ready for the switch back.
    EXPECT_EQ(WaitBox()->text(), "2.50");
    EXPECT_FALSE(Checked(1050));
    Click(1007);
    EXPECT_TRUE(Find(1050)->isEnabled());
    EXPECT_TRUE(Find(1061)->isEnabled());
    EXPECT_FALSE(Find(1011)->isEnabled());
    // Both source clicks have passed by now, so neither of them may have stored a default over
    // these members.
    EXPECT_EQ(dialog.m_deleteImages, 0);
    EXPECT_DOUBLE_EQ(dialog.m_minimumWait, 2.5);
}

// --- Commands ---------------------------------------------------------------------------------

TEST_F(FolderDialogTest, FromCaptureFolderActsOnlyWhenTheSingleFileWasTheSource) {
    Construct().m_captureSource = 1;
    Open();
    // The folder is the source already, so the click must not apply the setup a second time.
    Click(1007);
    EXPECT_TRUE(window.SentMessages().empty());
    EXPECT_TRUE(Checked(1007));

    // The member is set and shown without a click, so the one message counted below can only come
    // from the click that follows.
    panel->m_captureSource = 2;
    panel->UpdateData(false);
    Click(1007);
    ASSERT_EQ(window.SentMessages().size(), 1u);
    const Sent& sent = window.SentMessages().front();
    EXPECT_EQ(sent.message, UM_APPLY_CAPTURE_SETUP);
    EXPECT_EQ(sent.wParam, 1u);
    // This is the copy made during the message: the source was stored before the main window was
    // told.
    EXPECT_EQ(sent.captureSource, 1);
    EXPECT_EQ(panel->m_captureSource, 1);
    EXPECT_TRUE(Find(1050)->isEnabled());
}

TEST_F(FolderDialogTest, SingleImageFileStopsTheWatcher) {
    Construct().m_captureSource = 1;
    Open();
    Click(1008);
    ASSERT_EQ(window.SentMessages().size(), 1u);
    EXPECT_EQ(window.SentMessages()[0].message, UM_APPLY_CAPTURE_SETUP);
    // No detection is asked for, and the copied source of 2 tells the main window that the folder
    // is no longer used.
    EXPECT_EQ(window.SentMessages()[0].wParam, 0u);
    EXPECT_EQ(window.SentMessages()[0].captureSource, 2);
}

TEST_F(FolderDialogTest, DeleteImagesIsTakenAndApplied) {
    CFolderDialog& dialog = Construct();
    dialog.m_captureSource = 1;
    dialog.m_deleteImages = 1;
    Open();
    Click(1050);
    // A message of its own and not the capture setup, so changing this option does not apply the
    // whole setup again.
    ASSERT_EQ(window.Messages(), std::vector<int>{UM_APPLY_DELETE_IMAGES});
    EXPECT_EQ(window.SentMessages()[0].deleteImages, 0);
    // The first click took the option from 1 to 0; this one brings it back to 1, and the last copy
    // must show it.
    Click(1050);
    EXPECT_EQ(window.SentMessages().back().deleteImages, 1);
}

TEST_F(FolderDialogTest, TheMaskTypeButtonsTellTheMainWindow) {
    Open();
    ASSERT_TRUE(Checked(1092));
    Click(1093);
    Click(1092);
    ASSERT_EQ(window.Messages(), (std::vector<int>{UM_MASK_TYPE_CHANGED, UM_MASK_TYPE_CHANGED}));
    // The copies show the member at each message: 1 after the first click, 0 after the second. The
    // final member alone could not prove the first.
    EXPECT_EQ(window.SentMessages()[0].maskType, 1);
    EXPECT_EQ(window.SentMessages()[1].maskType, 0);
    EXPECT_EQ(panel->m_maskType, 0);
}

TEST_F(FolderDialogTest, HelpOpensTheCaptureTopic) {
    Open();
    Click(1005);
    ASSERT_EQ(window.Messages(), std::vector<int>{UM_SHOW_HELP});
    EXPECT_EQ(window.SentMessages()[0].wParam, 1u);
    // The window copied this text from the address in lParam while the message was being handled.
    EXPECT_EQ(window.SentMessages()[0].topic, "capture.html");
}

// --- Browse -----------------------------------------------------------------------------------

TEST_F(FolderDialogTest, TheBrowserPutsTheFolderIntoTheBoxForTheNextTick) {
    Construct().m_captureFolder = "/data/old";
    Open();
    chooser.folderAnswer = "/srv/images";
    EXPECT_TRUE(panel->BrowseForFolder());
    EXPECT_EQ(chooser.folderStarts, std::vector<std::string>{"/data/old"});
    EXPECT_EQ(FolderBox()->text(), "/srv/images");
    // Browsing only fills the box. The next tick finds a text that differs from the member and
    // applies it, on the same path as typed text.
    EXPECT_TRUE(window.SentMessages().empty());
    Tick();
    ASSERT_EQ(window.Messages(), std::vector<int>{UM_APPLY_CAPTURE_SETUP});
    EXPECT_EQ(window.SentMessages()[0].folder, "/srv/images");

    // Cancelled: the box keeps its text.
    chooser.folderAnswer.reset();
    EXPECT_FALSE(panel->BrowseForFolder());
    EXPECT_EQ(FolderBox()->text(), "/srv/images");
}

TEST_F(FolderDialogTest, TheBrowseButtonAndCommand1002OpenTheSameBrowser) {
    Open();
    // No tick follows, so the member does not hold /typed yet. The list at the end shows that the
    // browser starts from the text in the box and not from the member.
    FolderBox()->setText("/typed");
    chooser.folderAnswer = "/srv/a";
    QTest::mouseClick(panel->findChild<CVXMFCButton*>(CFolderDialog::kBrowseButtonName),
                      Qt::LeftButton);
    EXPECT_EQ(FolderBox()->text(), "/srv/a");
    chooser.folderAnswer = "/srv/b";
    // Reaches the same browser by command, without the button, and starts from the folder chosen
    // just before.
    panel->OnCommand(CFolderDialog::IDC_BROWSE_FOLDER);
    EXPECT_EQ(FolderBox()->text(), "/srv/b");
    EXPECT_EQ(chooser.folderStarts, (std::vector<std::string>{"/typed", "/srv/a"}));
}

TEST_F(FolderDialogTest, BrowsingBeforeTheTabWasShownAppliesTheFolderAtOnce) {
    Construct().m_captureFolder = "/gone";
    chooser.folderAnswer = "/srv/images";
    // The panel has no box yet that a tick could read, so the folder goes straight into the
    // member.
    EXPECT_TRUE(panel->BrowseForFolder());
    EXPECT_EQ(chooser.folderStarts, std::vector<std::string>{"/gone"});
    EXPECT_EQ(panel->m_captureFolder, "/srv/images");
    // Posted: the main window may be inside the handler of the setup that failed.
    EXPECT_TRUE(window.SentMessages().empty());
    ASSERT_EQ(window.posted.size(), 1u);
    EXPECT_EQ(window.posted[0].message, UM_APPLY_CAPTURE_SETUP);
    EXPECT_EQ(window.posted[0].wParam, 1u);
    // The same folder again changes nothing.
    EXPECT_TRUE(panel->BrowseForFolder());
    // Still one message: a choice equal to the member is accepted with true but not applied again.
    EXPECT_EQ(window.posted.size(), 1u);
    // Shown later, the tab shows it and applies nothing more.
    Open();
    EXPECT_EQ(FolderBox()->text(), "/srv/images");
    // The folder was already applied by the posted message, so the first tick must find box and
    // member equal.
    Tick();
    EXPECT_TRUE(window.SentMessages().empty());
}

// --- Open -------------------------------------------------------------------------------------

const std::vector<FileTypeFilter> kExpectedFilters = {
    {"FITS (*.fts; *.fit; *.fits)", "*.fts; *.fit; *.fits"},
    {"JPEG (*.jpg; *.jpeg)", "*.jpg; *.jpeg"},
    {"TIF (*.tif;*.tiff)", "*.tif;*.tiff"},
    {"RAW (*.nef;*.nrw;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.kdc;*.mos;*.rw2;*.raw;*.dng;"
     "*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf)",
     "*.nef;*.nrw;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.kdc;*.mos;*.rw2;*.raw;*.dng;*.pef;"
     "*.x3f;*.arw;*.sr2;*.mef;*.orf"},
    {"All Files (*.*)", "*.*"},
};

TEST_F(FolderDialogTest, OpenAsksForAFileInTheFolderAndTypeUsedLast) {
    CFolderDialog& dialog = Construct();
    dialog.m_singleImage = "/home/astro/night 2/Deneb.fit";
    // The index counts from 1, so 4 is the RAW entry of the list above.
    dialog.m_filterIndex = 4;
    Open();
    chooser.openAnswer = OpenFileAnswer{"/home/astro/raw/IMG_0042.CR2", 4};
    Click(1011);
    ASSERT_EQ(chooser.openRequests.size(), 1u);
    const OpenFileRequest& request = chooser.openRequests[0];
    EXPECT_EQ(request.title, "Single Image File Open");
    // The folder part of the image used last, with its space kept and without a final separator.
    EXPECT_EQ(request.initialFolder, "/home/astro/night 2");
    EXPECT_EQ(request.filterIndex, 4);
    ASSERT_EQ(request.filters.size(), kExpectedFilters.size());
    // Order matters as much as content, because the stored filter index refers to positions in
    // this list.
    for (std::size_t i = 0; i < kExpectedFilters.size(); ++i) {
        EXPECT_EQ(request.filters[i].description, kExpectedFilters[i].description) << i;
        EXPECT_EQ(request.filters[i].patterns, kExpectedFilters[i].patterns) << i;
    }
    EXPECT_TRUE(chooser.messagesBeforeOpen.empty());  // no detection ran
    ASSERT_EQ(window.Messages(), std::vector<int>{UM_ANALYSE_SINGLE_IMAGE});
    // The file and its type are stored before the main window analyses it.
    EXPECT_EQ(window.SentMessages()[0].singleImage, "/home/astro/raw/IMG_0042.CR2");
    EXPECT_EQ(window.SentMessages()[0].filterIndex, 4);
}

TEST_F(FolderDialogTest, OpenTakesTheTypeTheDialogEndedWith) {
    Open();
    chooser.openAnswer = OpenFileAnswer{"/data/m42.fits", 1};
    // Called directly, without the button; the next test but one goes through the click.
    panel->OpenSingleImage();
    ASSERT_EQ(chooser.openRequests.size(), 1u);
    EXPECT_EQ(chooser.openRequests[0].initialFolder, "");  // no single image yet
    EXPECT_EQ(chooser.openRequests[0].filterIndex, 1);
    chooser.openAnswer = OpenFileAnswer{"/data/m42.jpg", 2};
    panel->OpenSingleImage();
    // Derived from the file stored by the first call: /data/m42.fits gives /data.
    EXPECT_EQ(chooser.openRequests[1].initialFolder, "/data");
    EXPECT_EQ(panel->m_singleImage, "/data/m42.jpg");
    // The type in the answer replaces the one offered, 1 in the first call, so the next dialog
    // opens with the type the user ended with.
    EXPECT_EQ(panel->m_filterIndex, 2);
}

TEST_F(FolderDialogTest, OpenCancelsARunningDetectionBeforeTheDialog) {
    Open();
    panel->SetDetectionRunning(true);
    chooser.openAnswer = OpenFileAnswer{"/data/m42.fits", 1};
    Click(1011);
    // The list was copied inside the chooser, so it proves that the detection was cancelled before
    // the dialog and not merely before the analysis.
    EXPECT_EQ(chooser.messagesBeforeOpen, std::vector<int>{UM_CANCEL_DETECTION});
    EXPECT_EQ(window.Messages(), (std::vector<int>{UM_CANCEL_DETECTION, UM_ANALYSE_SINGLE_IMAGE}));
}

TEST_F(FolderDialogTest, CancellingTheDialogChangesNothing) {
    CFolderDialog& dialog = Construct();
    dialog.m_singleImage = "/data/old.fit";
    dialog.m_filterIndex = 3;
    Open();
    chooser.openAnswer.reset();
    Click(1011);
    // The dialog was asked once, so the unchanged members below come from the cancelled answer and
    // not from a click that did nothing.
    EXPECT_EQ(chooser.openRequests.size(), 1u);
    EXPECT_TRUE(window.SentMessages().empty());
    EXPECT_EQ(dialog.m_singleImage, "/data/old.fit");
    EXPECT_EQ(dialog.m_filterIndex, 3);
}

TEST_F(FolderDialogTest, OpenDoesNothingWhileAnAnalysisRuns) {
    Open();
    panel->SetAnalysisBusy(true);
    // A detection is marked as running too, so a command that cancelled it before looking at the
    // busy state would leave a message behind.
    panel->SetDetectionRunning(true);
    chooser.openAnswer = OpenFileAnswer{"/data/m42.fits", 1};
    // The button is disabled while an analysis runs, so the command is sent past it: the handler
    // has to refuse by itself, whatever the button allows.
    panel->OnCommand(CFolderDialog::IDC_OPEN);
    EXPECT_TRUE(chooser.openRequests.empty());
    EXPECT_TRUE(window.SentMessages().empty());
    EXPECT_EQ(panel->m_singleImage, "");
}

}  // namespace
}  // namespace vexalo
