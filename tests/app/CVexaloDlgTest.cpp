/*
 * Drives the shell's main window through its public interface: clicks, sent and posted messages,
 * timer ticks and resizes, followed by checks on titles, panels, flags and stored settings. Most
 * tests follow one pattern: write the store, let Start() build and show the window, act, then
 * compare state with the messages collected in `dispatched` or the data transfers collected in
 * `exchanges`. Timing matters throughout, because sent commands and clicks take effect before the
 * call returns, posted ones wait for the event loop, and the 250 ms panel timer adds transfers of
 * its own whenever the loop runs. A new fixture object per test gives each one an emptied store.
 * Two tests, for the progress panel and the About box, need no main window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "app/CAboutDlg.h"
#include "app/CConfigPanel.h"
#include "app/CFocusViewFrame.h"
#include "app/CVexaloDlg.h"
#include "capture/CFolderDialog.h"
#include "controls/CVXMFCButton.h"
#include "parfocal/CParfocalDialog.h"
#include "platform/CPanelDialog.h"
#include "platform/CProgressDualDlg.h"
#include "platform/DialogUnits.h"
#include "platform/ShellMutexes.h"
#include "settings/CConfigDialog.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

using test::MainWindowFixture;
using test::RunPostedEvents;

// GoogleTest makes a new object of this class for each test and each parameter, so `window`,
// `dispatched` and `exchanges` start out empty every time. The fixture part never creates the
// window itself; a test has to call Construct() or Start() before it touches `window`.
class MainWindowTest : public ::testing::Test, public MainWindowFixture {
protected:
    // The order of the data exchanges of the panels and the main window, as "1051 save",
    // "main load", ...
    void RecordExchanges() {
        // Needs an existing window, and records only what happens after the call. Tests therefore
        // call it after Start(), which keeps the start-up transfers out of `exchanges`.
        QObject::connect(window.get(), &CVexaloDlg::dataExchanged, [this](bool save) {
            exchanges.push_back(std::string("main ") + (save ? "save" : "load"));
        });
        // The panel objects exist before their windows do, so a panel can be connected here
        // although its tab was never shown; its first load is then recorded as well. The
        // identifier is captured by value since it labels the entry later, long after the loop
        // variable is gone.
        for (int id : CVexaloDlg::kTabIds) {
            CPanelDialog* panel = window->PanelForTab(id);
            QObject::connect(panel, &CPanelDialog::dataExchanged, [this, id](bool save) {
                exchanges.push_back(std::to_string(id) + (save ? " save" : " load"));
            });
        }
    }

    std::vector<std::string> exchanges;
};

// ---------------------------------------------------------------------------------------------
// Start-up

struct StartupCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and made
    // of letters, digits and underscores only.
    const char* name;
    // Empty means that no folder is written to the store, which leaves the window to start from an
    // empty configuration.
    std::string imageFolder;
    std::vector<int> postedOrder;  // messages and commands after the initialisation
};

// GoogleTest prints a parameter with this operator when a test fails; without it the output would
// be a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const StartupCase& c) {
    return out << c.name;
}

class StartupTest : public MainWindowTest, public ::testing::WithParamInterface<StartupCase> {};

// Start-up is checked in two halves: what Create() does before it returns, and what it only posts.
// That is why this test uses Construct() and Create() instead of Start(), which would run the
// posted half too.
TEST_P(StartupTest, InitialisesInOrderAndShowsTheCaptureTabFirst) {
    const StartupCase& c = GetParam();
    if (!c.imageFolder.empty()) {
        // A folder that exists: the detection starts watching it.
        std::filesystem::create_directories(c.imageFolder);
        // The store has to be filled before the window is created, because the configuration is
        // read during Create().
        store->WriteString(kDefaultConfigurationName, "ImageFolder", c.imageFolder);
        store->WriteInt(kDefaultConfigurationName, "AnnulusRadius", 32);
    }
    CVexaloDlg& dlg = Construct();
    dlg.Create();

    // During the initialisation: the configuration is loaded (which applies the capture setup)
    // and the capture setup is applied once more; the rest is posted.
    ASSERT_EQ(dispatched.size(), 3u);
    // A message is recorded before the messages its handler sends, so the load comes first and the
    // capture setup it applies comes second. The third entry is the separate, second application.
    EXPECT_EQ(dispatched[0].message, UM_LOAD_SETTINGS);
    EXPECT_EQ(dispatched[1].message, UM_APPLY_CAPTURE_SETUP);
    EXPECT_EQ(dispatched[1].wParam, 0u);
    EXPECT_EQ(dispatched[2].message, UM_APPLY_CAPTURE_SETUP);
    EXPECT_EQ(dispatched[2].wParam, 0u);
    EXPECT_EQ(dlg.windowTitle(), "Vexalo 4.3.0.52");
    // The Capture tab is selected by a posted command, so between Create() and the first run of
    // the event loop there is no current tab and no current panel.
    EXPECT_EQ(dlg.CurrentTab(), -1);
    EXPECT_EQ(dlg.CurrentPanel(), nullptr);
    EXPECT_TRUE(dlg.Timer(CVexaloDlg::kPanelTimer).isActive());
    EXPECT_EQ(dlg.Timer(CVexaloDlg::kPanelTimer).interval(), 250);
    EXPECT_FALSE(dlg.Timer(CVexaloDlg::kSpeechTimer).isActive());
    EXPECT_FALSE(dlg.Timer(CVexaloDlg::kWaitTimer).isActive());
    // The window is not shown yet, so isVisible() would be false for every child. isVisibleTo()
    // asks instead whether the child would appear once the window does.
    EXPECT_FALSE(dlg.FocusView()->isVisibleTo(&dlg));
    EXPECT_TRUE(dlg.QuickStartText()->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_EQ(dlg.FolderPanel().m_captureFolder, c.imageFolder);

    dlg.show();
    RunPostedEvents();
    std::vector<int> posted;
    // Skips the three messages already checked above. A command is entered by its identifier and
    // any other message by its own number, so one list of integers can hold both: the command for
    // the Capture tab appears as ids::kTabCapture, the QuickStart message as UM_SHOW_QUICKSTART.
    for (std::size_t i = 3; i < dispatched.size(); ++i) {
        posted.push_back(dispatched[i].message == kCommandMessage
                             ? static_cast<int>(dispatched[i].wParam)
                             : dispatched[i].message);
    }
    EXPECT_EQ(posted, c.postedOrder);

    EXPECT_EQ(dlg.CurrentTab(), ids::kTabCapture);
    EXPECT_EQ(dlg.CurrentPanel(), &dlg.FolderPanel());
    EXPECT_EQ(dlg.windowTitle(), "Vexalo 4.3.0.52 - Image Capture");
    EXPECT_TRUE(dlg.FolderPanel().isVisible());
    EXPECT_EQ(dlg.PanelArea()->currentWidget(), &dlg.FolderPanel());
    // Panels are made when their tab is first shown: only the Capture panel exists.
    for (int id : CVexaloDlg::kTabIds) {
        // The loop covers both sides of the rule: the Capture tab must have a window and an opaque
        // button, the other tabs neither. The identifier is streamed so that a failure tells which
        // tab broke it.
        EXPECT_EQ(dlg.PanelForTab(id)->HasWindow(), id == ids::kTabCapture) << id;
        EXPECT_EQ(dlg.TabButton(id)->IsTransparent(), id != ids::kTabCapture) << id;
    }
    EXPECT_EQ(dlg.CurrentTabButton(), dlg.TabButton(ids::kTabCapture));
}

// The two cases differ by one message: with a folder stored, UM_DETECT_CAPTURE_MODE runs after the
// tab command and before the QuickStart message.
INSTANTIATE_TEST_SUITE_P(
    Folders, StartupTest,
    // The QuickStart message shows the first tip (sent from its handler).
    ::testing::Values(
        StartupCase{"NoCaptureFolder", "", {ids::kTabCapture, UM_SHOW_QUICKSTART, UM_MESSAGE_BOX}},
        StartupCase{
            "CaptureFolderSet",
            "/tmp/vexalo-startup-captures",
            {ids::kTabCapture, UM_DETECT_CAPTURE_MODE, UM_SHOW_QUICKSTART, UM_MESSAGE_BOX}}),
    [](const ::testing::TestParamInfo<StartupCase>& p) { return p.param.name; });

// Runs both stored values through a complete start. The window is destroyed at the end of each
// round so that the store is not rewritten under a living window; assigning the next one in
// Construct() would also build it while the old one still existed.
TEST_F(MainWindowTest, TheQuickStartCheckBoxFollowsTheStoredFlag) {
    for (int stored : {0, 1}) {
        store->WriteInt(kDefaultConfigurationName, "AnnulusRadius", 32);
        store->WriteInt(kDefaultConfigurationName, "StepsAtStartup", stored);
        CVexaloDlg& dlg = Start();
        EXPECT_EQ(dlg.QuickStartOn(), stored == 1);
        EXPECT_EQ(dlg.QuickStartCheck()->GetCheck(), stored) << stored;
        window.reset();
    }
}

TEST_F(MainWindowTest, TheControlsCarryTheirIdentifiersAndTexts) {
    CVexaloDlg& dlg = Start();
    // Each control's object name is its identifier in decimal, which is how findChild() reaches it
    // here and in later tests. The ampersand in the last text marks the shortcut letter and is
    // part of what text() returns.
    const std::vector<std::pair<int, QString>> buttons = {
        {1051, "Capture"}, {1053, "Analysis"}, {1055, "View"},    {1100, "Select"},
        {1057, "Focuser"}, {1056, "Parfocal"}, {1054, "Config."}, {1013, "QuickStart tips"},
        {1044, "About"},   {1004, "Help"},     {2, "E&xit"}};
    for (const auto& [id, text] : buttons) {
        auto* button = dlg.findChild<CVXMFCButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->text(), text) << id;
    }
    EXPECT_NE(dlg.findChild<QPlainTextEdit*>("1003"), nullptr);
    EXPECT_NE(dlg.findChild<QTextBrowser*>("1082"), nullptr);
    EXPECT_NE(dlg.findChild<CFocusViewFrame*>("1042"), nullptr);
    EXPECT_NE(dlg.findChild<QStackedWidget*>("1049"), nullptr);
    // The tab buttons are left to right in the order of the tabs.
    for (int i = 1; i < 7; ++i) {
        // Compares neighbours only: six comparisons of x positions are enough to fix the order of
        // seven buttons.
        EXPECT_LT(dlg.TabButton(CVexaloDlg::kTabIds[i - 1])->x(),
                  dlg.TabButton(CVexaloDlg::kTabIds[i])->x());
    }
}

// ---------------------------------------------------------------------------------------------
// Tabs

struct TabCase {
    int id;
    const char* title;
    // Compared as an ordered list, so the titles have to stand in the order in which
    // findChildren() returns the boxes.
    std::vector<QString> groupBoxes;
};

std::ostream& operator<<(std::ostream& out, const TabCase& c) {
    return out << c.id;
}

class TabTest : public MainWindowTest, public ::testing::WithParamInterface<TabCase> {};

// Start() leaves the Capture tab selected, so each case is a change from 1051 to c.id; the 1051
// case selects the current tab again.
TEST_P(TabTest, SelectingATabShowsItsPanelTitleAndHighlight) {
    const TabCase& c = GetParam();
    CVexaloDlg& dlg = Start();
    RecordExchanges();
    CPanelDialog* previous = dlg.CurrentPanel();

    // click() runs the whole tab change before it returns. The event loop is not entered between
    // here and the checks, so no timer tick can add a \"main save\" to the recorded transfers.
    dlg.TabButton(c.id)->click();

    EXPECT_EQ(dlg.CurrentTab(), c.id);
    EXPECT_EQ(dlg.windowTitle(), QString("Vexalo 4.3.0.52 - ") + c.title);
    CPanelDialog* panel = dlg.PanelForTab(c.id);
    EXPECT_EQ(dlg.CurrentPanel(), panel);
    EXPECT_TRUE(panel->HasWindow());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(dlg.PanelArea()->currentWidget(), panel);
    EXPECT_EQ(panel->objectName(), QString::number(c.id));
    // For the 1051 case the previous panel and the new one are the same object, which must stay
    // visible.
    if (panel != previous) {
        EXPECT_FALSE(previous->isVisible());
    }
    for (int id : CVexaloDlg::kTabIds) {
        EXPECT_EQ(dlg.TabButton(id)->IsTransparent(), id != c.id) << id;
        EXPECT_EQ(dlg.TabButton(id)->GetFaceColor(), QColor(233, 36, 39)) << id;
    }
    // Controls to members on the panel that is left and on the main window, then members to
    // controls on the panel shown and on the main window.
    const std::vector<std::string> expected = {"1051 save", "main save",
                                               std::to_string(c.id) + " load", "main load"};
    EXPECT_EQ(exchanges, expected);

    std::vector<QString> captions;
    for (QGroupBox* box : panel->findChildren<QGroupBox*>()) {
        captions.push_back(box->title());
    }
    EXPECT_EQ(captions, c.groupBoxes);
}

INSTANTIATE_TEST_SUITE_P(
    AllTabs, TabTest,
    ::testing::Values(
        TabCase{1051, "Image Capture", {"Image Capture", "Vexalo Mask"}},
        TabCase{1053, "Focus Analysis", {"Focus Analysis"}},
        TabCase{1055, "Focus View", {"Focus View"}},
        TabCase{1100, "Star Selection", {"Star Selection"}},
        TabCase{1057, "ASCOM Focuser", {"ASCOM Focuser", "Auto Focus", "Pixel Step Focus"}},
        TabCase{1056, "Parfocal", {"Parfocal"}}, TabCase{1054, "Configuration", {"Configuration"}}),
    [](const ::testing::TestParamInfo<TabCase>& p) {
        // Builds a name GoogleTest accepts by dropping everything but letters and digits from the
        // title: 1053 with \"Focus Analysis\" becomes \"Tab1053_FocusAnalysis\". The identifier in
        // front keeps names unique even if two titles were alike.
        std::string name = "Tab" + std::to_string(p.param.id) + "_";
        for (const char* c = p.param.title; *c != '\0'; ++c) {
            // The cast is needed because isalnum() is undefined for negative values, which a plain
            // char can hold.
            if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
                name += *c;
            }
        }
        return name;
    });

// Selecting the current tab is not a no-op: the title is set and the data exchanged again, while
// the panel stays and the view is not redrawn. The title is overwritten first because otherwise an
// unchanged title would prove nothing.
TEST_F(MainWindowTest, TheSameTabAgainKeepsThePanelAndRepeatsTitleAndTransfer) {
    CVexaloDlg& dlg = Start();
    dlg.SendCommand(ids::kTabAnalysis);
    RecordExchanges();
    dlg.setWindowTitle("something else");
    const int redraws = Count(UM_REDRAW_VIEW);

    dlg.TabButton(ids::kTabAnalysis)->click();
    // Only the posted messages: a tick of the 250 ms timer would add its own transfer.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(dlg.CurrentPanel(), &dlg.AnalysisPanel());
    EXPECT_TRUE(dlg.AnalysisPanel().isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Vexalo 4.3.0.52 - Focus Analysis");
    EXPECT_EQ(exchanges,
              (std::vector<std::string>{"1053 save", "main save", "1053 load", "main load"}));
    EXPECT_FALSE(dlg.TabButton(ids::kTabAnalysis)->IsTransparent());
    EXPECT_EQ(Count(UM_REDRAW_VIEW), redraws);
}

// Follows the flag through three steps: SetCheck() alone leaves it on, the transfer of a tab
// change turns it off, and a click turns it on again. The first check relies on the event loop not
// running after SetCheck(), since a timer tick would transfer the box too.
TEST_F(MainWindowTest, TheQuickStartCheckBoxIsTakenIntoItsFlagByTheTransfer) {
    CVexaloDlg& dlg = Start();
    ASSERT_TRUE(dlg.QuickStartOn());
    // Changed without a click: only a data exchange takes it into the flag.
    dlg.QuickStartCheck()->SetCheck(CVXMFCButton::kUnchecked);
    EXPECT_TRUE(dlg.QuickStartOn());
    dlg.SendCommand(ids::kTabView);
    EXPECT_FALSE(dlg.QuickStartOn());
    // A click transfers at once.
    dlg.QuickStartCheck()->click();
    EXPECT_TRUE(dlg.QuickStartOn());
}

struct RedrawCase {
    const char* name;
    std::vector<int> tabs;  // pressed in this order after the Capture tab
    // How many UM_REDRAW_VIEW messages the presses add beyond those of the start-up.
    int redraws;
};

std::ostream& operator<<(std::ostream& out, const RedrawCase& c) {
    return out << c.name;
}

class RedrawTest : public MainWindowTest, public ::testing::WithParamInterface<RedrawCase> {};

// Counts against the number reached after Start(), so redraws during start-up do not matter.
// Events are run after each press so that a redraw that was only posted is counted as well.
TEST_P(RedrawTest, OnlyAChangeToOrFromStarSelectionRedrawsTheView) {
    const RedrawCase& c = GetParam();
    CVexaloDlg& dlg = Start();
    const int before = Count(UM_REDRAW_VIEW);
    for (int tab : c.tabs) {
        dlg.TabButton(tab)->click();
        RunPostedEvents();
    }
    EXPECT_EQ(Count(UM_REDRAW_VIEW) - before, c.redraws);
}

// One redraw is due for each change that enters or leaves tab 1100. From Capture, pressing 1100
// and then 1051 enters and leaves, which gives 2; pressing 1100 twice enters once and then changes
// nothing, which gives 1; the six presses that avoid 1100 give 0.
INSTANTIATE_TEST_SUITE_P(
    Switches, RedrawTest,
    ::testing::Values(RedrawCase{"CaptureToSelect", {1100}, 1},
                      RedrawCase{"SelectAndBack", {1100, 1051}, 2},
                      RedrawCase{"SelectToConfig", {1100, 1054}, 2},
                      RedrawCase{"SelectTwice", {1100, 1100}, 1},
                      RedrawCase{"BetweenOtherTabs", {1053, 1055, 1057, 1056, 1054, 1051}, 0},
                      RedrawCase{"CaptureAgain", {1051}, 0}),
    [](const ::testing::TestParamInfo<RedrawCase>& p) { return p.param.name; });

// Starts from the Parfocal tab so that the fallback is a real change; from the Capture tab the
// test would pass even if SelectPanel() ignored the unknown number.
TEST_F(MainWindowTest, AnUnknownTabIdentifierSelectsTheCaptureTab) {
    CVexaloDlg& dlg = Start();
    dlg.SendCommand(ids::kTabParfocal);
    dlg.SelectPanel(4242);
    EXPECT_EQ(dlg.CurrentPanel(), &dlg.FolderPanel());
    EXPECT_EQ(dlg.CurrentTab(), ids::kTabCapture);
    EXPECT_EQ(dlg.CurrentTabButton(), dlg.TabButton(ids::kTabCapture));
    EXPECT_EQ(dlg.windowTitle(), "Vexalo 4.3.0.52 - Image Capture");
}

// The flag can change only through a transfer, and here nothing but the timer causes one. The wait
// polls about every 10 ms and ends soon after the first tick, well before the next one 250 ms
// later, so exactly one \"main save\" is expected.
TEST_F(MainWindowTest, TimerZeroTakesTheMainWindowsControlsIntoItsMembers) {
    CVexaloDlg& dlg = Start();
    RecordExchanges();
    dlg.QuickStartCheck()->SetCheck(CVXMFCButton::kUnchecked);
    ASSERT_TRUE(test::WaitUntil([&dlg] { return !dlg.QuickStartOn(); }));
    EXPECT_EQ(std::count(exchanges.begin(), exchanges.end(), "main save"), 1);
}

struct OpenButtonCase {
    const char* name;
    bool analysisBusy;
    int captureSource;
    // The expected state. The cases show that the button is enabled only when the source is 2 and
    // no analysis is running.
    bool enabled;
};

std::ostream& operator<<(std::ostream& out, const OpenButtonCase& c) {
    return out << c.name;
}

class OpenButtonTest : public MainWindowTest,
                       public ::testing::WithParamInterface<OpenButtonCase> {};

// Puts the button into the wrong state and waits for the timer to correct it, once for each
// combination of source and analysis state.
TEST_P(OpenButtonTest, TimerZeroKeepsTheOpenButtonCurrent) {
    const OpenButtonCase& c = GetParam();
    CVexaloDlg& dlg = Start();
    // The Capture tab's Open button, as the tab has it.
    CFolderDialog& panel = dlg.FolderPanel();
    QWidget* open = panel.Control(CFolderDialog::kOpenButton);
    ASSERT_NE(open, nullptr);
    // A pass that waits for the paint mutex, held here, stays busy until it is released.
    std::unique_lock paint(PaintMutex(), std::defer_lock);
    // Only the busy cases take the mutex. It has to be locked before the analysis is started, or
    // the pass could finish before the timer looks at it.
    if (c.analysisBusy) {
        paint.lock();
        dlg.FolderPanel().m_singleImage = "/nonexistent/image.fits";
        dlg.SendMessage(UM_ANALYSE_SINGLE_IMAGE);
        ASSERT_TRUE(dlg.AnalysisBusy());
    }
    // The source as its radio buttons show it: the panel takes them at every tick.
    panel.m_captureSource = c.captureSource;
    // Writes the member to the radio buttons. Without this the next tick would read the old choice
    // back from the controls and overwrite m_captureSource.
    ASSERT_TRUE(panel.UpdateData(false));
    // Begins with the opposite of the expected state; otherwise the wait would succeed at once
    // without a single tick.
    open->setEnabled(!c.enabled);
    ASSERT_TRUE(test::WaitUntil([&] { return open->isEnabled() == c.enabled; }));
    // The pass can end only after the mutex is released, and the test waits for that so the window
    // is not destroyed in the middle of an analysis. If a check above returns early, the lock
    // object still releases the mutex.
    if (paint.owns_lock()) {
        paint.unlock();
        ASSERT_TRUE(test::WaitUntil([&] { return !dlg.AnalysisBusy(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(States, OpenButtonTest,
                         ::testing::Values(OpenButtonCase{"SingleFileIdle", false, 2, true},
                                           OpenButtonCase{"SingleFileBusy", true, 2, false},
                                           OpenButtonCase{"FolderIdle", false, 1, false},
                                           OpenButtonCase{"FolderBusy", true, 1, false}),
                         [](const ::testing::TestParamInfo<OpenButtonCase>& p) {
                             return p.param.name;
                         });

// Covers both directions: a button that looks pending with no alignment requested is made ready by
// the timer, and one with a request outstanding is left alone.
TEST_F(MainWindowTest, TheAlignButtonShowsPendingUntilTheAlignmentIsDone) {
    CVexaloDlg& dlg = Start();
    dlg.SendCommand(ids::kTabAnalysis);
    RecordExchanges();
    auto* align = dlg.AnalysisPanel().findChild<QAbstractButton*>("1043");
    ASSERT_NE(align, nullptr);
    align->setText("Pending...");
    align->setEnabled(false);
    // No alignment pending: the timer makes it ready again.
    ASSERT_TRUE(test::WaitUntil([align] { return align->isEnabled(); }));
    EXPECT_EQ(align->text(), "Align");

    // From here on an alignment is really pending: the message sets the button's text and disables
    // it before SendMessage() returns.
    EXPECT_EQ(dlg.SendMessage(UM_ALIGN_MASK), 1);
    EXPECT_EQ(align->text(), "Pending...");
    EXPECT_FALSE(align->isEnabled());
    EXPECT_EQ(dlg.SendMessage(UM_QUERY_ALIGN_PENDING), 1);
    // It stays pending over timer ticks.
    const auto ticks = std::count(exchanges.begin(), exchanges.end(), "main save");
    // Two further transfers are awaited, not one. The second can come only after the tick that
    // made the first has finished, so at least one full tick has had the chance to enable the
    // button.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return std::count(exchanges.begin(), exchanges.end(), "main save") >= ticks + 2; }));
    EXPECT_FALSE(align->isEnabled());
}

// Sends each closing key to the window, a tab button, the About and Exit buttons and the results
// box, since a key may be handled differently depending on the widget that receives it.
TEST_F(MainWindowTest, EscapeAndEnterDoNotCloseTheWindow) {
    CVexaloDlg& dlg = Start();
    dlg.activateWindow();
    // Should a key reach a button after all, a modal box must not hold the test up.
    QTimer guard;
    // A modal box runs an event loop of its own inside the key press, so the test could not close
    // it from the next statement. The timer keeps firing in that inner loop and closes the box
    // from there.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    guard.start(100);
    const std::vector<QWidget*> targets = {&dlg, dlg.TabButton(ids::kTabCapture),
                                           dlg.findChild<QWidget*>("1044"),
                                           dlg.findChild<QWidget*>("2"), dlg.ResultsBox()};
    for (QWidget* target : targets) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
        }
    }
    // Lets commands that a key may have posted run first, so that the counts below would show
    // them.
    RunPostedEvents();
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_FALSE(dlg.ExitRequested());
    EXPECT_EQ(CountCommand(ids::kAbout), 0);
    EXPECT_EQ(CountCommand(ids::kExit), 0);
}

// ---------------------------------------------------------------------------------------------
// Sizing

TEST_F(MainWindowTest, OnlyTheViewAreaFollowsTheWindowSize) {
    // The expected sizes are worked out from the margin and the view's own top left corner,
    // because pixel sizes depend on the font that dialog units are based on.
    CVexaloDlg& dlg = Start();
    const QRect margin = DialogUnits(dlg.font()).Rect(0, 0, 7, 7);
    const QPoint topLeft = dlg.FocusView()->geometry().topLeft();
    const QRect panelArea = dlg.PanelArea()->geometry();
    const QRect results = dlg.ResultsBox()->geometry();

    dlg.resize(1400, 1000);
    // This QRect constructor takes the bottom right corner as the last pixel inside, hence the -1.
    // With a margin of 12 pixels the view would end at column 1387, leaving columns 1388 to 1399
    // free.
    EXPECT_EQ(dlg.FocusView()->geometry(),
              QRect(topLeft, QPoint(1400 - margin.width() - 1, 1000 - margin.height() - 1)));
    EXPECT_EQ(dlg.QuickStartText()->geometry(), dlg.FocusView()->geometry());
    EXPECT_EQ(dlg.PanelArea()->geometry(), panelArea);
    EXPECT_EQ(dlg.ResultsBox()->geometry(), results);

    // Too small for any view: one pixel wide and high, never inverted.
    dlg.resize(topLeft.x() / 2, topLeft.y() / 2);
    EXPECT_EQ(dlg.FocusView()->geometry(), QRect(topLeft, QSize(1, 1)));
    EXPECT_EQ(dlg.QuickStartText()->geometry(), QRect(topLeft, QSize(1, 1)));
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST_F(MainWindowTest, PostedMessagesRunInOrderAlsoFromOtherThreads) {
    // The worker is joined before the command is posted, which fixes the order of all four
    // messages. Nothing may be dispatched until the event loop runs, not even the command posted
    // from the window's own thread.
    CVexaloDlg& dlg = Start();
    dispatched.clear();
    std::thread worker([&dlg] {
        dlg.PostMessage(UM_ZONES_CHANGED, 1);
        dlg.PostMessage(UM_QUERY_ALIGN_PENDING, 2);
        dlg.PostMessage(UM_REDRAW_VIEW, 3);
    });
    worker.join();
    dlg.PostCommand(ids::kTabView);
    EXPECT_TRUE(dispatched.empty());
    RunPostedEvents();
    ASSERT_EQ(dispatched.size(), 4u);
    EXPECT_EQ(dispatched[0].message, UM_ZONES_CHANGED);
    EXPECT_EQ(dispatched[1].message, UM_QUERY_ALIGN_PENDING);
    EXPECT_EQ(dispatched[2].message, UM_REDRAW_VIEW);
    EXPECT_EQ(dispatched[3].message, kCommandMessage);
    EXPECT_EQ(dlg.CurrentTab(), ids::kTabView);
}

// A QTimer can be started only in the thread it belongs to, so the request has to travel to the
// window's thread; that is why events are run after the join and before the checks. Restarting the
// timer must not allow speech again by itself.
TEST_F(MainWindowTest, TheSpeechTimerIsRestartedFromAnotherThread) {
    CVexaloDlg& dlg = Start();
    dlg.SetSpeechAllowed(false);
    std::thread speaker([&dlg] { dlg.RestartSpeechTimer(); });
    speaker.join();
    RunPostedEvents();
    EXPECT_TRUE(dlg.Timer(CVexaloDlg::kSpeechTimer).isActive());
    EXPECT_EQ(dlg.Timer(CVexaloDlg::kSpeechTimer).interval(), 7500);
    EXPECT_FALSE(dlg.SpeechAllowed());
}

// The answer changes from 0 to 1 once the Analysis panel has asked for an alignment, and the other
// panels then get 1 too, which shows that they all reach the same window.
TEST_F(MainWindowTest, PanelsReachTheMainWindowThroughTheirParent) {
    CVexaloDlg& dlg = Start();
    dlg.SendCommand(ids::kTabAnalysis);
    EXPECT_EQ(dlg.AnalysisPanel().SendMessageToParent(UM_QUERY_ALIGN_PENDING), 0);
    EXPECT_EQ(dlg.AnalysisPanel().SendMessageToParent(UM_ALIGN_MASK), 1);
    EXPECT_TRUE(dlg.AlignPending());
    EXPECT_EQ(dlg.FolderPanel().SendMessageToParent(UM_QUERY_ALIGN_PENDING), 1);
    // A panel whose window was never made still reaches it.
    EXPECT_FALSE(dlg.ParfocalPanel().HasWindow());
    EXPECT_EQ(dlg.ParfocalPanel().SendMessageToParent(UM_QUERY_ALIGN_PENDING), 1);
}

TEST_F(MainWindowTest, TheProgressPanelCoversTheResultsBoxUntilDestroyed) {
    CVexaloDlg& dlg = Start();
    ASSERT_EQ(dlg.ProgressPanel(), nullptr);
    dlg.CreateProgressPanel();
    CProgressDualDlg* panel = dlg.ProgressPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->HasWindow());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), dlg.ResultsBox()->geometry());
    EXPECT_EQ(panel->Label(1)->text(), "Analysis");
    EXPECT_EQ(panel->Label(2)->text(), "Task");
    for (int bar : {1, 2}) {
        EXPECT_EQ(panel->Bar(bar)->palette().color(QPalette::Highlight), QColor(192, 0, 0));
    }
    EXPECT_EQ(panel->Bar(1)->objectName(), "1000");
    EXPECT_EQ(panel->Bar(2)->objectName(), "1001");

    // A second request changes nothing.
    panel->SetRange(1, 0, 4);
    panel->SetStep(1, 1);
    panel->StepIt(1);
    dlg.CreateProgressPanel();
    EXPECT_EQ(dlg.ProgressPanel(), panel);
    EXPECT_EQ(panel->Pos(1), 1);

    dlg.PostMessage(UM_DESTROY_PROGRESS);
    RunPostedEvents();
    EXPECT_EQ(dlg.ProgressPanel(), nullptr);
}

// Past the end a bar goes back to its minimum, without carrying over the remainder: with the range
// 0 to 25 the steps give 10 and 20, then 30 is too far and gives 0, then 10. SetPos() behaves
// differently and limits 99 to 25.
TEST(ProgressPanel, BarsStepAndStartAgainPastTheEnd) {
    CProgressDualDlg panel;
    ASSERT_TRUE(panel.Create(nullptr));
    panel.SetRange(2, 0, 25);
    EXPECT_EQ(panel.Pos(2), 0);
    const std::vector<int> positions = {10, 20, 0, 10};  // step 10 by default
    for (int expected : positions) {
        panel.StepIt(2);
        EXPECT_EQ(panel.Pos(2), expected);
    }
    panel.SetPos(2, 99);
    EXPECT_EQ(panel.Pos(2), 25);
}

// ---------------------------------------------------------------------------------------------
// Settings through the window

VexaloSettings EveryValueChanged() {
    // Meant for save and load round trips. A field left at its default would compare equal even if
    // it had never been stored, so a new setting needs a line here with a value that differs from
    // its default.
    VexaloSettings s;
    s.MaskType = 1;
    s.FilterIndex = 3;
    s.AutoDetectMask = 0;
    s.MaskRotation = -4;
    s.AnnulusRadius = 100;
    s.AnnulusWidth = 20;
    s.StackCount = 7;
    s.Resample = 1.37;
    s.FocusInDown = 0;
    s.VoiceFeedback = 0;
    s.ImageFolder = "/home/astro/captures";
    // Must not be 2, the value written at exit; otherwise the exit test could not tell a changed
    // mode from a kept one.
    s.CaptureMode = 1;
    s.DeleteImages = 0;
    s.CompositeImage = "M42_*.fits";
    s.SingleImage = "/home/astro/Vega.fit";
    s.WaitTime = 1.75;
    s.WhiteLimit = 80;
    s.BlackLimit = 30;
    s.AutoContrast = 0;
    s.Negative = 0;
    s.Zoom = -2;
    s.FocusRate = -2.5;
    s.FocusTolerance = 0.4;
    s.FocusStep = 2.5;
    s.ParfocalTexts = {"Red^13^1", "Blue^-8"};
    s.StepsAtStartup = 0;
    s.Focuser = "sim:focuser";
    return s;
}

// Covers the full circle: stored values reach the panels at start, and a member changed afterwards
// reaches the store at exit. The exit command is sent, so saving is complete when the call
// returns.
TEST_F(MainWindowTest, TheDefaultConfigurationIsLoadedAtStartAndSavedAtExit) {
    const VexaloSettings stored = EveryValueChanged();
    SaveConfiguration(*store, kDefaultConfigurationName, stored);
    CVexaloDlg& dlg = Start();
    EXPECT_EQ(dlg.CollectSettings(), stored);
    // These limits are not among the values set in EveryValueChanged(); they are in place once the
    // configuration is loaded, and the stored rotation of -4 lies within them.
    EXPECT_EQ(dlg.AnalysisPanel().m_rotationMinimum, -5);
    EXPECT_EQ(dlg.AnalysisPanel().m_rotationMaximum, 65);

    dlg.FolderPanel().m_singleImage = "/home/astro/Deneb.fit";
    dlg.SendCommand(ids::kExit);
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_FALSE(dlg.isVisible());

    VexaloSettings expected = stored;
    expected.SingleImage = "/home/astro/Deneb.fit";
    expected.CaptureMode = 2;  // the next start begins with the single image file
    EXPECT_EQ(LoadConfiguration(*store, kDefaultConfigurationName), expected);
}

TEST_F(MainWindowTest, ANamedConfigurationIsNotSavedAtExit) {
    const VexaloSettings stored = EveryValueChanged();
    SaveConfiguration(*store, "Night", stored);
    WriteActiveConfigurationName(*store, "Night");
    CVexaloDlg& dlg = Start();
    EXPECT_EQ(dlg.CollectSettings(), stored);
    dlg.FolderPanel().m_singleImage = "/home/astro/Deneb.fit";
    dlg.SendCommand(ids::kExit);
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_EQ(LoadConfiguration(*store, "Night"), stored);
    // Getting the fallback of -1 back shows that the exit did not write to the default
    // configuration instead of the named one.
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "CaptureMode", -1), -1);
}

TEST_F(MainWindowTest, TheConfigurationTabIsHostedAndStoresItsListWithTheWindow) {
    CVexaloDlg& dlg = Start();
    // The configuration dialog is created with its tab's window, so there is none to ask for until
    // the tab has been shown.
    EXPECT_EQ(dlg.ConfigPanel().ConfigDialog(), nullptr);
    dlg.SendCommand(ids::kTabConfig);
    CConfigDialog* config = dlg.ConfigPanel().ConfigDialog();
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->isVisible());
    EXPECT_EQ(config->Entries(), QStringList{"Default Vexalo"});

    // Save under a new name: the main window writes every setting under it.
    dlg.AnalysisPanel().m_stackCount = 9;
    config->ConfigurationBox()->lineEdit()->setText("Night");
    config->findChild<QAbstractButton*>("1038")->click();
    EXPECT_EQ(ReadActiveConfigurationName(*store), "Night");
    EXPECT_EQ(store->GetInt("Night", "StackCount", 0), 9);

    // The list is written when the window is destroyed, so it can be read only after this. The
    // stored list holds just \"Night\": the default entry shown in the box is not part of it.
    window.reset();
    EXPECT_EQ(ReadConfigurationList(*store), std::vector<std::string>{"Night"});
}

// Only the active name changes in the store; the window takes up the new values when it is told to
// load. The recorder is cleared first, so the two entries expected are the load itself and the
// capture setup it applies.
TEST_F(MainWindowTest, LoadingAnotherConfigurationShowsItAndAppliesTheCaptureSetup) {
    VexaloSettings night;
    night.StackCount = 5;
    night.StepsAtStartup = 0;
    SaveConfiguration(*store, "Night", night);
    CVexaloDlg& dlg = Start();
    EXPECT_EQ(dlg.AnalysisPanel().m_stackCount, 1);
    dispatched.clear();
    WriteActiveConfigurationName(*store, "Night");
    EXPECT_EQ(dlg.SendMessage(UM_LOAD_SETTINGS), 1);
    EXPECT_EQ(dlg.AnalysisPanel().m_stackCount, 5);
    EXPECT_EQ(dlg.QuickStartCheck()->GetCheck(), 0);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1].message, UM_APPLY_CAPTURE_SETUP);
    EXPECT_EQ(dispatched[1].wParam, 0u);
}

// ---------------------------------------------------------------------------------------------
// About

TEST(AboutBox, NamesTheVersionAndTheLibrariesTheProgramUses) {
    // The version may stand in any one of the labels, so the loop collects a single result instead
    // of checking each label.
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Vexalo...");
    bool versionShown = false;
    for (QLabel* label : about.findChildren<QLabel*>()) {
        versionShown = versionShown || label->text() == "Vexalo 4.3.0.52";
    }
    EXPECT_TRUE(versionShown);
    const QString notices = CAboutDlg::NoticeText();
    for (const char* library : {"Qt", "CFITSIO", "LibRaw", "libjpeg-turbo",
                                "Independent JPEG Group", "LibTIFF", "zlib", "AS IS"}) {
        EXPECT_TRUE(notices.contains(library)) << library;
    }
}

}  // namespace
}  // namespace vexalo
