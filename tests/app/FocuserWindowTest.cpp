#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "AlpacaTestServer.h"
#include "AppTestSupport.h"
#include "CaptureTestSupport.h"
#include "IndiServerProcess.h"
#include "TestImageWriters.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "capture/CCaptureController.h"
#include "capture/CFolderDialog.h"
#include "controls/CVXMFCButton.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CPulsefocusDialog.h"
#include "focuser/FocuserChooser.h"
#include "focuser/IFocuserChooser.h"
#include "resources/StringTable.h"
#include "settings/VexaloSettings.h"

// The Focuser tab inside the real main window (offscreen): linking through the chooser, the
// tab's enabling, pulses and pixel steps on the built-in focuser, link failures; and the whole
// road end to end: a real indiserver with its focuser simulator, the simulator drawing the star
// at the focuser's position into the watched folder, and the window calibrating the focuser
// and focusing it through the analysis of those images.
namespace vexalo {
namespace {

namespace fs = std::filesystem;
using P = CPulsefocusDialog;

// Answers the Link button's chooser with what the test put in, and records what it preselected.
class RecordingFocuserChooser : public IFocuserChooser {
public:
    std::string Choose(const std::string& current) override {
        preselected.push_back(current);
        if (whileOpen) {
            whileOpen();
        }
        return answer;
    }
    std::string answer;
    std::vector<std::string> preselected;
    std::function<void()> whileOpen;  // runs while the chooser is open
};

class FocuserWindowFixture : public test::MainWindowFixture {
public:
    // The QuickStart tips off, so that every box the presenter records is the focuser's.
    FocuserWindowFixture() {
        SetFocuserChooser(&focuserChooser);
        store->WriteInt(kDefaultConfigurationName, "StepsAtStartup", 0);
    }
    ~FocuserWindowFixture() {
        // The window goes first: it disposes of its driver while the chooser is still set.
        window.reset();
        SetFocuserChooser(nullptr);
    }

    CPulsefocusDialog& Tab() const { return window->FocuserPanel(); }
    QWidget* Control(int id) const { return Tab().findChild<QWidget*>(QString::number(id)); }
    void Click(int id) const {
        QWidget* button = Control(id);
        ASSERT_NE(button, nullptr) << id;
        // What the user can click: shown on the tab shown, and enabled.
        ASSERT_TRUE(button->isVisible()) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void Type(int boxId, const QString& text) const {
        auto* box = qobject_cast<QLineEdit*>(Control(boxId));
        ASSERT_NE(box, nullptr) << boxId;
        box->selectAll();
        box->del();
        QTest::keyClicks(box, text);
    }

    // The ids among the tab's focusing controls (and Link, Cancel) that are enabled.
    std::vector<int> Enabled() const {
        std::vector<int> ids;
        for (int id : {P::IDC_LINK, P::IDC_UNLINK, P::IDC_CALIBRATE, P::IDC_RATE, P::IDC_RATE_SPIN,
                       P::IDC_PULSE, P::IDC_TOLERANCE, P::IDC_TOLERANCE_SPIN, P::IDC_AUTO,
                       P::IDC_CANCEL, P::IDC_IN, P::IDC_OUT, P::IDC_STEP, P::IDC_STEP_SPIN}) {
            if (Control(id)->isEnabled()) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    static std::vector<int> Only(std::initializer_list<int> ids) { return ids; }
    // Every focusing control but Link and Cancel, in the order of their ids.
    static std::vector<int> AllButLinkAndCancel() {
        std::vector<int> ids = {
            P::IDC_UNLINK, P::IDC_CALIBRATE, P::IDC_RATE,           P::IDC_RATE_SPIN,
            P::IDC_PULSE,  P::IDC_TOLERANCE, P::IDC_TOLERANCE_SPIN, P::IDC_AUTO,
            P::IDC_IN,     P::IDC_OUT,       P::IDC_STEP,           P::IDC_STEP_SPIN};
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<int> EnabledSorted() const {
        std::vector<int> ids = Enabled();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The window shown on the Focuser tab.
    CVexaloDlg& StartOnFocuserTab() {
        CVexaloDlg& dlg = Start();
        dlg.SelectPanel(ids::kTabFocuser);
        EXPECT_TRUE(Tab().HasWindow());
        return dlg;
    }

    std::int32_t Position() const { return window->Focuser().GetLong("Position"); }
    bool FocuserStill() const { return window->SendMessage(UM_FOCUSER_IS_MOVING) == 0; }
    double FocusError() const {
        double error = 0.0;
        EXPECT_EQ(window->SendMessage(UM_GET_FOCUS_ERROR, reinterpret_cast<WParam>(&error)), 1);
        return error;
    }

    // One analysis pass of a simulated star image, run to its end.
    void AnalyseOneImage() {
        const std::vector<fs::path>& sources = test::SourceImages();
        ASSERT_FALSE(sources.empty());
        int ended = 0;
        const QMetaObject::Connection counter = QObject::connect(
            &window->AnalysisRunner(), &CAnalysisPassRunner::passEnded, [&ended] { ++ended; });
        window->FolderPanel().m_singleImage = sources[0].string();
        window->SendMessage(UM_ANALYSE_SINGLE_IMAGE);
        const bool done =
            test::WaitUntil([&] { return ended == 1 && !window->AnalysisBusy(); }, 300000);
        QObject::disconnect(counter);
        ASSERT_TRUE(done);
    }

    RecordingFocuserChooser focuserChooser;
};

class FocuserWindowTest : public ::testing::Test, public FocuserWindowFixture {};

// Link with the built-in focuser, the enabling in each state, the rate check, a typed rate, the
// pixel steps and Unlink, all through the tab's buttons.
TEST_F(FocuserWindowTest, TheTabLinksPulsesStepsAndUnlinksTheBuiltInFocuser) {
    store->WriteString(kDefaultConfigurationName, "Focuser", "indi://127.0.0.1:7624/Last one");
    CVexaloDlg& dlg = StartOnFocuserTab();
    // Not linked, from the tab's first showing on (before any tick of the panel timer).
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
    AnalyseOneImage();
    const double error = FocusError();
    ASSERT_GT(std::fabs(error), 0.5);

    // Link: the chooser opens on the last focuser, its answer is linked and kept.
    focuserChooser.answer = "sim:focuser";
    Click(P::IDC_LINK);
    EXPECT_EQ(focuserChooser.preselected,
              std::vector<std::string>{"indi://127.0.0.1:7624/Last one"});
    EXPECT_EQ(Tab().m_linked, 1);
    EXPECT_EQ(dlg.FocuserId(), "sim:focuser");
    EXPECT_TRUE(dlg.FocuserControl().Absolute());
    EXPECT_EQ(EnabledSorted(), AllButLinkAndCancel());
    EXPECT_TRUE(presenter.boxes.empty());

    // Rate 0: the pulse, the steps and Auto are refused with message 272 and nothing moves.
    ASSERT_EQ(Tab().m_focuserRate, 0.0);
    const std::int32_t start = Position();
    for (int id : {P::IDC_PULSE, P::IDC_IN, P::IDC_OUT, P::IDC_AUTO}) {
        SCOPED_TRACE(id);
        presenter.boxes.clear();
        Click(id);
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0].text, LoadVexaloString(strings::kFocuserRateMissing));
        EXPECT_EQ(presenter.boxes[0].style, kBoxOk | kBoxIconExclamation);
        EXPECT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Idle);
    }
    EXPECT_EQ(Position(), start);
    presenter.boxes.clear();

    // A rate typed into the box is used by the very next pulse: the focuser moves by the
    // focus error times that rate, rounded as the moves round.
    Type(P::IDC_RATE, "12.5");
    Click(P::IDC_PULSE);
    ASSERT_TRUE(test::WaitUntil([&] { return FocuserStill(); }));
    const std::int32_t afterPulse = Position();
    EXPECT_EQ(afterPulse - start, static_cast<std::int32_t>(error * 12.5 + 0.5));
    EXPECT_EQ(Tab().m_focuserRate, 12.5);

    // Pixel steps of 2 pixels; with the reverse direction on (the default) In is outward.
    ASSERT_EQ(dlg.AnalysisPanel().m_reverseDirection, 1);
    Tab().m_pixelStep = 2.0;
    dlg.PushToControls();
    Click(P::IDC_IN);
    ASSERT_TRUE(test::WaitUntil([&] { return FocuserStill(); }));
    EXPECT_EQ(Position() - afterPulse, static_cast<std::int32_t>(-2.0 * 12.5 + 0.5));  // -24
    const std::int32_t afterIn = Position();
    Click(P::IDC_OUT);
    ASSERT_TRUE(test::WaitUntil([&] { return FocuserStill(); }));
    EXPECT_EQ(Position() - afterIn, static_cast<std::int32_t>(2.0 * 12.5 + 0.5));  // 25
    EXPECT_TRUE(presenter.boxes.empty());

    // A sequence running: among the focusing controls only Cancel and Unlink; Cancel ends it.
    ASSERT_TRUE(test::WaitUntil([&] {
        Tab().RefreshControls();
        return EnabledSorted() == AllButLinkAndCancel();
    }));
    Click(P::IDC_CALIBRATE);
    EXPECT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Calibrating);
    EXPECT_EQ(EnabledSorted(), Only({P::IDC_CANCEL, P::IDC_UNLINK}));
    Click(P::IDC_CANCEL);
    EXPECT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(dlg.FocuserControl().Outcome(), SequenceOutcome::Cancelled);
    EXPECT_EQ(EnabledSorted(), AllButLinkAndCancel());

    // Unlink: only Link again, and a pulse sent now moves nothing.
    Click(P::IDC_UNLINK);
    EXPECT_EQ(Tab().m_linked, 0);
    EXPECT_FALSE(dlg.Focuser().IsHeld());
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
    EXPECT_EQ(dlg.SendMessage(UM_FOCUSER_MOVE), 1);
    EXPECT_TRUE(presenter.boxes.empty());
}

// Links that fail: the user cancels the chooser, or chooses an INDI server that is not there.
TEST_F(FocuserWindowTest, ACancelledChooserLeavesTheWindowUnlinkedAndSilent) {
    store->WriteString(kDefaultConfigurationName, "Focuser", "sim:focuser");
    CVexaloDlg& dlg = StartOnFocuserTab();
    focuserChooser.answer.clear();
    Click(P::IDC_LINK);
    EXPECT_EQ(focuserChooser.preselected, std::vector<std::string>{"sim:focuser"});
    EXPECT_EQ(Tab().m_linked, 0);
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_EQ(dlg.FocuserId(), "");
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
    // The next chooser opens with nothing preselected.
    Click(P::IDC_LINK);
    EXPECT_EQ(focuserChooser.preselected.back(), "");
}

TEST_F(FocuserWindowTest, AnUnreachableIndiServerIsNamedAndTheWindowGoesOn) {
    CVexaloDlg& dlg = StartOnFocuserTab();
    const std::string unreachable =
        "indi://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/X";
    focuserChooser.answer = unreachable;
    // A timer started while the chooser is open fires only once the link has given up.
    bool ticked = false;
    focuserChooser.whileOpen = [&ticked] { QTimer::singleShot(0, [&ticked] { ticked = true; }); };
    Click(P::IDC_LINK);
    focuserChooser.whileOpen = nullptr;
    EXPECT_EQ(Tab().m_linked, 0);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, kMessageBoxCaption);
    EXPECT_EQ(presenter.boxes[0].style, kBoxOk | kBoxIconExclamation);
    EXPECT_TRUE(presenter.boxes[0].text.startsWith(QString::fromStdString(
        "The ASCOM focuser " + unreachable + " was not found or has not been installed.")))
        << presenter.boxes[0].text.toStdString();
    EXPECT_EQ(dlg.FocuserId(), unreachable);
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
    // The link gave up at the driver's time-out at the latest: the window handles its events
    // again and links the next focuser chosen.
    EXPECT_TRUE(test::WaitUntil([&] { return ticked; }));
    focuserChooser.answer = "sim:focuser";
    Click(P::IDC_LINK);
    EXPECT_EQ(Tab().m_linked, 1);
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// A focuser lost while linked

// The INDI server is killed while the window has its focuser linked; then the user acts (or an
// analysis pass ends during a calibration). The window stops what runs, says what failed and
// returns the tab to unlinked, instead of staying linked with nothing happening.
struct LostFocuserCase {
    const char* name;
    int button;          // pressed after the kill; 0: none
    bool calibrating;    // a calibration runs when the server dies
    bool passAfterKill;  // an analysis pass ends after the kill
};

class FocuserLostTest : public ::testing::TestWithParam<LostFocuserCase>,
                        public FocuserWindowFixture {};

TEST_P(FocuserLostTest, TheTabReturnsToUnlinkedWithAMessageNamingTheFailure) {
    if (!testing::IndiServerProcess::Available()) {
        GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed (indi-bin)";
    }
    const LostFocuserCase& c = GetParam();
    testing::IndiServerProcess server;
    std::string reason;
    ASSERT_TRUE(server.Start(reason)) << reason;
    CVexaloDlg& dlg = StartOnFocuserTab();
    if (c.passAfterKill) {
        AnalyseOneImage();
    }
    focuserChooser.answer = server.Identifier();
    Click(P::IDC_LINK);
    ASSERT_EQ(Tab().m_linked, 1);
    Type(P::IDC_RATE, "100");
    if (c.calibrating) {
        Click(P::IDC_CALIBRATE);
        ASSERT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Calibrating);
        // Unlink is within reach while the calibration runs.
        EXPECT_TRUE(Control(P::IDC_UNLINK)->isEnabled());
    }
    // Another tab shown: the Focuser tab's own polling does not see the loss first.
    dlg.SelectPanel(ids::kTabCapture);
    server.Kill();
    if (c.button != 0) {
        Tab().OnCommand(c.button);
    }
    if (c.passAfterKill) {
        AnalyseOneImage();
    }
    // The press may come before the INDI client has read the closed connection (a user never
    // acts that fast): the call then still answers from what the server said last, and the loss
    // shows at the next call the window makes, the next pass's or the tab's own while it is
    // shown.
    if (!test::WaitUntil([&] { return Tab().m_linked == 0; }, 10000)) {
        dlg.SelectPanel(ids::kTabFocuser);
        AnalyseOneImage();
    }
    ASSERT_TRUE(test::WaitUntil([&] { return Tab().m_linked == 0; }, 60000));
    EXPECT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Idle);
    EXPECT_FALSE(dlg.Focuser().IsHeld());
    const test::RecordingPresenter::Box* box =
        presenter.Find("The focuser " + QString::fromStdString(server.Identifier()) + " failed");
    ASSERT_NE(box, nullptr) << (presenter.boxes.empty() ? std::string("no box")
                                                        : presenter.boxes[0].text.toStdString());
    EXPECT_EQ(box->caption, kMessageBoxCaption);
    EXPECT_EQ(box->style, kBoxOk | kBoxIconExclamation);
    // The driver's own words say what went wrong.
    EXPECT_TRUE(box->text.contains("INDI")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("unlinked")) << box->text.toStdString();
    // A sequence the loss ended is named; one the user cancelled is not.
    EXPECT_EQ(box->text.contains("calibration or auto-focus was stopped"),
              (c.calibrating && c.button != P::IDC_CANCEL) || c.button == P::IDC_AUTO)
        << box->text.toStdString();
    // One box only, and the tab offers Link again.
    EXPECT_EQ(presenter.boxes.size(), 1u);
    dlg.SelectPanel(ids::kTabFocuser);
    Tab().RefreshControls();
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FocuserLostTest,
    ::testing::Values(LostFocuserCase{"In", P::IDC_IN, false, false},
                      LostFocuserCase{"Auto", P::IDC_AUTO, false, false},
                      LostFocuserCase{"PassDuringCalibration", 0, true, true},
                      LostFocuserCase{"CancelDuringCalibration", P::IDC_CANCEL, true, false}),
    [](const ::testing::TestParamInfo<LostFocuserCase>& param) { return param.param.name; });

// An Alpaca focuser that stays reachable but fails or stops answering one member: the first
// call of it fails within the driver's time-out, and the window takes the focuser away with a
// box that names the member.
struct SilentFocuserCase {
    const char* name;
    const char* member;  // as the Alpaca path names it
    test::AlpacaTestServer::Fault fault;
    const char* named;  // as the box names it
};

class FocuserSilentTest : public ::testing::TestWithParam<SilentFocuserCase>,
                          public FocuserWindowFixture {};

TEST_P(FocuserSilentTest, AMemberThatFailsOrNeverAnswersUnlinksTheTabWithAMessage) {
    const SilentFocuserCase& c = GetParam();
    test::AlpacaTestServer alpaca;
    CVexaloDlg& dlg = StartOnFocuserTab();
    focuserChooser.answer = alpaca.Identifier(0);
    Click(P::IDC_LINK);
    ASSERT_EQ(Tab().m_linked, 1);
    Type(P::IDC_RATE, "100");
    dlg.SelectPanel(ids::kTabCapture);
    alpaca.SetFault(c.member, c.fault);
    Tab().OnCommand(P::IDC_IN);
    ASSERT_TRUE(test::WaitUntil([&] { return Tab().m_linked == 0; }, 60000));
    EXPECT_FALSE(dlg.Focuser().IsHeld());
    const test::RecordingPresenter::Box* box =
        presenter.Find("The focuser " + QString::fromStdString(alpaca.Identifier(0)) + " failed");
    ASSERT_NE(box, nullptr) << (presenter.boxes.empty() ? std::string("no box")
                                                        : presenter.boxes[0].text.toStdString());
    EXPECT_TRUE(box->text.contains(QStringLiteral("its %1 call").arg(QLatin1String(c.named))))
        << box->text.toStdString();
    dlg.SelectPanel(ids::kTabFocuser);
    Tab().RefreshControls();
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FocuserSilentTest,
    ::testing::Values(SilentFocuserCase{"IsMovingNeverAnswers", "ismoving",
                                        test::AlpacaTestServer::Fault::Hang, "IsMoving"},
                      SilentFocuserCase{"PositionFails", "position",
                                        test::AlpacaTestServer::Fault::Http500, "Position"}),
    [](const ::testing::TestParamInfo<SilentFocuserCase>& param) { return param.param.name; });

// Unlink while a calibration runs: enabled, and it ends the sequence and lets go of the focuser.
TEST_F(FocuserWindowTest, UnlinkIsEnabledDuringACalibrationAndEndsIt) {
    CVexaloDlg& dlg = StartOnFocuserTab();
    focuserChooser.answer = "sim:focuser";
    Click(P::IDC_LINK);
    ASSERT_EQ(Tab().m_linked, 1);
    Click(P::IDC_CALIBRATE);
    ASSERT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Calibrating);
    EXPECT_EQ(EnabledSorted(), Only({P::IDC_CANCEL, P::IDC_UNLINK}));
    Click(P::IDC_UNLINK);
    EXPECT_EQ(Tab().m_linked, 0);
    EXPECT_EQ(dlg.FocuserControl().Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(dlg.FocuserControl().Outcome(), SequenceOutcome::Cancelled);
    EXPECT_FALSE(dlg.Focuser().IsHeld());
    EXPECT_EQ(Enabled(), Only({P::IDC_LINK}));
    EXPECT_TRUE(presenter.boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// End to end through INDI

// The focus model of the simulated sky: the star is in focus at focuser position kBest, and
// each step away defocuses it by kWavesPerStep waves.
constexpr int kBest = 50000;
constexpr double kWavesPerStep = 0.001;
// Where the focuser starts: 180 steps (0.18 waves, about 5 pixels) inside focus.
constexpr int kStartOffset = -180;

// The focuser's position as indiserver reports it, through a client of the test's own.
std::int32_t ServerPosition(const std::string& identifier) {
    CASCOMFocuser reader;
    std::string id = identifier;
    if (!reader.Open(id, false)) {
        ADD_FAILURE() << "cannot open " << identifier << ": " << reader.ErrorDetail();
        return -1;
    }
    const std::int32_t position = reader.GetLong("Position");
    reader.InvokeMethod("Dispose");
    return position;
}

void MoveServerFocuser(const std::string& identifier, std::int32_t target) {
    CASCOMFocuser mover;
    std::string id = identifier;
    ASSERT_TRUE(mover.Open(id, false)) << mover.ErrorDetail();
    mover.InvokeMethodLong("Move", target);
    ASSERT_EQ(mover.ErrorCode(), 0) << mover.ErrorDetail();
    mover.WaitWhileMoving();
    ASSERT_EQ(mover.GetLong("Position"), target);
    mover.InvokeMethod("Dispose");
}

// The true focus error per wave of defocus, from the simulator's own record of its images.
double PixelsPerWave(const fs::path& truthFile) {
    std::ifstream in(truthFile);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        const double waves = record.at("defocus_waves").get<double>();
        if (std::fabs(waves) > 0.01) {
            return record.at("focus_error").get<double>() / waves;
        }
    }
    return 0.0;
}

class FocuserEndToEndTest : public ::testing::Test, public FocuserWindowFixture {
protected:
    void SetUp() override {
        if (!testing::IndiServerProcess::Available()) {
            GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed (indi-bin)";
        }
        std::string reason;
        ASSERT_TRUE(server.Start(reason)) << reason;
    }
    void TearDown() override {
        if (simulate.state() != QProcess::NotRunning) {
            simulate.kill();
            simulate.waitForFinished(30000);
        }
    }

    testing::IndiServerProcess server;
    QProcess simulate;
};

// The user's road: the capture program (the simulator) saves images of a star whose focus
// follows the INDI focuser, the window watches the folder; Link, Calibrate, Auto. The focuser
// ends within the tolerance of best focus, as indiserver reports it.
TEST_F(FocuserEndToEndTest, CalibrateThenAutoBringsTheIndiFocuserToBestFocus) {
    const std::string identifier = server.Identifier();
    ASSERT_NO_FATAL_FAILURE(MoveServerFocuser(identifier, kBest + kStartOffset));

    testing::TemporaryFolder work;
    const fs::path captures = work.path() / "captures";
    const fs::path truth = work.path() / "truth.jsonl";
    fs::create_directories(captures);
    store->WriteString(kDefaultConfigurationName, "ImageFolder", captures.string());
    store->WriteInt(kDefaultConfigurationName, "CaptureMode", 1);
    store->WriteInt(kDefaultConfigurationName, "DeleteImages", 1);
    std::vector<double> errors;  // the focus error of every pass
    CVexaloDlg& dlg = Construct();
    QObject::connect(&dlg.AnalysisRunner(), &CAnalysisPassRunner::passEnded,
                     [&] { errors.push_back(dlg.AnalysisRunner().LastResult().focusError); });
    dlg.Create();
    dlg.show();
    test::RunPostedEvents();
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));

    // Seven wavelengths: a single one draws speckled spikes that the analysis misreads.
    std::ostringstream model;
    model << kBest << "," << kWavesPerStep;
    simulate.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulate.start(QStringLiteral(VEXALO_CLI_PATH), {"simulate",
                                                     "--indi",
                                                     QString::fromStdString(identifier.substr(7)),
                                                     "--focus-model",
                                                     QString::fromStdString(model.str()),
                                                     "--count",
                                                     "0",
                                                     "--cadence",
                                                     "3",
                                                     "--width",
                                                     "320",
                                                     "--height",
                                                     "240",
                                                     "--grid",
                                                     "256",
                                                     "--wavelengths",
                                                     "7",
                                                     "--truth",
                                                     QString::fromStdString(truth.string()),
                                                     "--quiet",
                                                     "--out",
                                                     QString::fromStdString(captures.string())});
    ASSERT_TRUE(simulate.waitForStarted(30000));

    // The star is analysed out of focus: 4 pixels or more.
    ASSERT_TRUE(test::WaitUntil([&] { return errors.size() >= 3; }, 120000))
        << "passes: " << errors.size();
    ASSERT_GE(std::fabs(errors.back()), 4.0) << errors.back();
    const double pixelsPerStep = PixelsPerWave(truth) * kWavesPerStep;
    ASSERT_GT(pixelsPerStep, 0.0);

    // The detection of the capture mode has brought the Analysis tab forward; the user turns
    // to the Focuser tab.
    ASSERT_FALSE(dlg.CaptureController().Detecting());
    ASSERT_EQ(dlg.CurrentTab(), ids::kTabAnalysis);
    dlg.SendCommand(ids::kTabFocuser);
    ASSERT_EQ(dlg.CurrentTab(), ids::kTabFocuser);

    // Link: the chooser answers the INDI focuser.
    focuserChooser.answer = identifier;
    Click(P::IDC_LINK);
    ASSERT_EQ(Tab().m_linked, 1) << (presenter.boxes.empty()
                                         ? std::string()
                                         : presenter.boxes[0].text.toStdString());
    EXPECT_EQ(dlg.FocuserId(), identifier);
    EXPECT_TRUE(dlg.FocuserControl().Absolute());
    EXPECT_EQ(dlg.FocuserControl().MaxStep(), 100000);

    // Calibrate: runs until a rate is found, without a message; its size is the model's steps
    // per pixel, as far as the analysis reads errors of a few pixels.
    Click(P::IDC_CALIBRATE);
    EXPECT_EQ(EnabledSorted(), Only({P::IDC_CANCEL, P::IDC_UNLINK}));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return dlg.FocuserControl().Mode() == FocusSequenceMode::Idle; }, 600000));
    EXPECT_TRUE(presenter.boxes.empty()) << presenter.boxes[0].text.toStdString();
    ASSERT_EQ(dlg.FocuserControl().Outcome(), SequenceOutcome::Calibrated);
    const double rate = Tab().m_focuserRate;
    EXPECT_NEAR(std::fabs(rate) * pixelsPerStep, 1.0, 0.3) << "rate " << rate;
    EXPECT_NEAR(qobject_cast<QLineEdit*>(Control(P::IDC_RATE))->text().toDouble(), rate, 0.05);

    // Auto: pulses until the error is within the tolerance.
    ASSERT_TRUE(test::WaitUntil([&] {
        Tab().RefreshControls();
        return Control(P::IDC_AUTO)->isEnabled();
    }));
    Click(P::IDC_AUTO);
    EXPECT_EQ(EnabledSorted(), Only({P::IDC_CANCEL, P::IDC_UNLINK}));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return dlg.FocuserControl().Mode() == FocusSequenceMode::Idle; }, 600000));
    EXPECT_TRUE(presenter.boxes.empty()) << presenter.boxes[0].text.toStdString();
    EXPECT_EQ(dlg.FocuserControl().Outcome(), SequenceOutcome::Focused);

    // Where the focuser stands, asked of indiserver: within the tolerance's steps of best
    // focus (the model's pixels per step, from the simulator's record of the true error).
    const std::int32_t position = ServerPosition(identifier);
    const double allowed = Tab().m_tolerance / pixelsPerStep;
    EXPECT_LE(std::abs(position - kBest), allowed)
        << "position " << position << ", " << pixelsPerStep << " px per step";
}

}  // namespace
}  // namespace vexalo
