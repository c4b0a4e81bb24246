#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "PanelFixture.h"
#include "analysis/ui/CAnalysisDialog.h"
#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "platform/IMessageTarget.h"

namespace vexalo {
namespace {

// One sent message, kept by value so that a test can inspect it after the call has returned.
struct Message {
    int message;
    WParam wParam;
    std::string topic;  // UM_SHOW_HELP's lParam
};

// Stands for the main window: records what the panel sends and posts, and answers
// UM_QUERY_ALIGN_PENDING with alignPending.
class RecordingWindow : public QWidget, public IMessageTarget {
public:
    // Logs the call before answering it. The answer 1 for other messages is a plain non-zero
    // result; only the alignment query gets a value the test can choose.
    LResult SendMessage(UserMessage message, WParam wParam, LParam lParam) override {
        Message m{message, wParam, {}};
        // The lParam is read as a C string for this one message only, because for another message
        // it need not be a pointer. The text is copied into the record, so the record does not
        // depend on how long the caller's buffer lives.
        if (message == UM_SHOW_HELP && lParam != 0) {
            m.topic = reinterpret_cast<const char*>(lParam);
        }
        sent.push_back(m);
        return message == UM_QUERY_ALIGN_PENDING ? alignPending : 1;
    }
    // Only the id is logged, since the tests compare just which messages were posted and in what
    // order.
    void PostMessage(UserMessage message, WParam wParam, LParam /*lParam*/) override {
        posted.push_back(message);
        static_cast<void>(wParam);
    }
    void SendCommand(int /*controlId*/) override {}
    void PostCommand(int /*controlId*/) override {}

    // Reduces the log to ids in sending order, so one comparison checks the kind, the number and
    // the order of the messages.
    std::vector<int> SentIds() const {
        std::vector<int> ids;
        for (const Message& m : sent) {
            ids.push_back(m.message);
        }
        return ids;
    }

    // Must be set before Open when a test wants a pending alignment, because the panel asks for it
    // while it is being created.
    LResult alignPending = 0;
    std::vector<Message> sent;
    std::vector<int> posted;
};

// Joins the GoogleTest fixture with the panel helpers. GoogleTest builds a new object for every
// test, so logs and panel members do not carry over from one test to the next.
class AnalysisDialogTest : public ::testing::Test,
                           public test::PanelFixture<CAnalysisDialog, RecordingWindow> {
protected:
    QLineEdit* Box(int id) const { return Find<QLineEdit>(id); }
    CNumSpinCtrl* Spin(int id) const { return Find<CNumSpinCtrl>(id); }
};

// --- Controls ---------------------------------------------------------------------------------

TEST_F(AnalysisDialogTest, EverySpinFieldHasItsBoxLabelRangeAccelerationAndTooltip) {
    // The rotation limits are the only ones set from outside here, and they have to be in place
    // before Open builds the spin control from them.
    Construct().m_rotationMinimum = -89;
    panel->m_rotationMaximum = 90;
    Open();
    struct Expected {
        int box;
        int spin;
        const char* label;
        int lowest;
        int highest;
        // Compared entry by entry and in order: {2, 5} stands for a delta of 5 at 2 seconds.
        std::vector<SpinAcceleration> accel;
        const char* tip;
    };
    const Expected fields[] = {
        {1016,
         1021,
         "Mask rotation",
         -89,
         90,
         {{0, 1}, {2, 5}},
         "Rotation angle (degrees) of the mask relative to the top of the camera"},
        {1018,
         1024,
         "Pixel aspect ratio (%)",
         66,
         150,
         {{0, 1}},
         "Aspect ratio (percentage) of the pixel size, e.g., 100 is a square pixel"},
        {1019,
         1026,
         "Annulus inner radius",
         16,
         256,
         {{0, 1}, {2, 5}, {5, 10}},
         "Radius of the annulus (pixels) for the analysis region"},
        {1020,
         1028,
         "Annulus width",
         4,
         32,
         {{0, 1}, {2, 5}},
         "Width of the annulus (pixels) for the analysis region"},
        {1047,
         1048,
         "Track-and-stack count",
         1,
         15,
         {{0, 1}},
         "Number of focus images to stack for accuracy and stability"},
    };
    // The null checks are ASSERTs because the lines after them dereference the pointers; the
    // remaining checks are EXPECTs, so one wrong field does not hide the others.
    for (const Expected& e : fields) {
        QLineEdit* box = Box(e.box);
        CNumSpinCtrl* spin = Spin(e.spin);
        ASSERT_NE(box, nullptr) << e.box;
        ASSERT_NE(spin, nullptr) << e.spin;
        // The label is found by object name, the box id followed by ".label", for example
        // "1016.label". Renaming the labels in the panel breaks this lookup.
        auto* label = panel->findChild<QLabel*>(QStringLiteral("%1.label").arg(e.box));
        ASSERT_NE(label, nullptr) << e.box;
        EXPECT_EQ(label->text(), e.label);
        EXPECT_EQ(spin->GetBuddy(), box) << e.spin;
        EXPECT_DOUBLE_EQ(spin->GetMinimum(), e.lowest) << e.spin;
        EXPECT_DOUBLE_EQ(spin->GetMaximum(), e.highest) << e.spin;
        EXPECT_DOUBLE_EQ(spin->GetStep(), 1.0) << e.spin;
        EXPECT_EQ(spin->GetDecimals(), 0) << e.spin;
        // The integer range is the distance between the limits, not the number of values: for the
        // rotation 90 - (-89) = 179, for the aspect ratio 150 - 66 = 84.
        EXPECT_EQ(spin->GetIntegerRange(), e.highest - e.lowest) << e.spin;
        ASSERT_EQ(spin->GetAccel().size(), e.accel.size()) << e.spin;
        for (std::size_t i = 0; i < e.accel.size(); ++i) {
            EXPECT_EQ(spin->GetAccel()[i].seconds, e.accel[i].seconds) << e.spin;
            EXPECT_EQ(spin->GetAccel()[i].delta, e.accel[i].delta) << e.spin;
        }
        EXPECT_EQ(ToolTipPlainText(box), e.tip) << e.box;
        EXPECT_EQ(ToolTipPlainText(spin), e.tip) << e.spin;
    }
}

TEST_F(AnalysisDialogTest, TheButtonsCarryTheirTextsLooksImagesAndTooltips) {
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
    const Expected buttons[] = {
        {1014, Kind::CheckBox, Flat::NoBorder, "Reverse focus adjustment direction",
         "Reverse the direction of the focus 'In' and 'Out' adjustments"},
        {1015, Kind::CheckBox, Flat::NoBorder, "Voice feedback of focus analysis",
         "Voice feedback of the focus error to assist adjustment at the scope"},
        {1046, Kind::CheckBox, Flat::NoBorder, "Auto-align to mask at start-up",
         "Auto-align to the mask at start-up"},
        {1059, Kind::CheckBox, Flat::NoBorder, "Fitted estimate",
         "Measure the focus error by fitting the spike lines over many rings instead of the "
         "annulus zones: it keeps tracking far from focus"},
        {1043, Kind::PushButton, Flat::SemiFlat, "Align",
         "Align to the mask using the annulus radius and width settings"},
        {1030, Kind::PushButton, Flat::SemiFlat, "", "Help for the Analysis tab"},
    };
    for (const Expected& e : buttons) {
        CVXMFCButton* button = Button(e.id);
        ASSERT_NE(button, nullptr) << e.id;
        EXPECT_EQ(button->GetKind(), e.kind) << e.id;
        EXPECT_EQ(button->GetFlatStyle(), e.flat) << e.id;
        EXPECT_EQ(button->text(), e.text) << e.id;
        EXPECT_EQ(ToolTipPlainText(button), e.tip) << e.id;
    }
    // Auto-check makes a button toggle its own mark when clicked; the click tests further down
    // rely on the state changing without help from the panel's owner.
    for (int id : {1014, 1015, 1046, 1059}) {
        EXPECT_TRUE(Button(id)->IsAutoCheck()) << id;
    }
    for (int id : {1043, 1030}) {
        EXPECT_EQ(Button(id)->GetImageTextGap(), 0) << id;
    }
    EXPECT_TRUE(HasButtonImage(245));
    EXPECT_TRUE(Button(1043)->isEnabled());
}

// Covers both directions: the answer to the query disables the button and changes its text at
// creation, and ShowAlignPending(false) restores both later.
TEST_F(AnalysisDialogTest, TheAlignButtonShowsThePendingAlignmentAtCreation) {
    window.alignPending = 1;
    Open();
    // Comparing the whole list also proves that the query is sent exactly once and that creation
    // sends nothing else.
    EXPECT_EQ(window.SentIds(), std::vector<int>{UM_QUERY_ALIGN_PENDING});
    EXPECT_EQ(Button(1043)->text(), "Pending...");
    EXPECT_FALSE(Button(1043)->isEnabled());
    panel->ShowAlignPending(false);
    EXPECT_EQ(Button(1043)->text(), "Align");
    EXPECT_TRUE(Button(1043)->isEnabled());
}

TEST_F(AnalysisDialogTest, AlignAsksTheMainWindowAndHelpOpensTheAnalysisTopic) {
    Open();
    // Drops the alignment query sent by Open, so that index 0 is the Align click and index 1 the
    // Help click.
    window.sent.clear();
    Click(1043);
    Click(1030);
    ASSERT_EQ(window.SentIds(), (std::vector<int>{UM_ALIGN_MASK, UM_SHOW_HELP}));
    EXPECT_EQ(window.sent[1].wParam, 1u);
    EXPECT_EQ(window.sent[1].topic, "analysis.html");
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(AnalysisDialogTest, EnterMovesOnAndEscapeClosesNothing) {
    Open();
    window.show();
    panel->show();
    window.activateWindow();
    // Keyboard focus is given only to widgets of an active window, so without this wait the
    // hasFocus checks could fail for reasons that have nothing to do with the panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.sent.clear();
    Box(1016)->setFocus();
    ASSERT_TRUE(Box(1016)->hasFocus());
    QTest::keyClick(Box(1016), Qt::Key_Return);
    EXPECT_FALSE(Box(1016)->hasFocus());
    // Escape goes to whichever widget received the focus from Return, not to the box that lost it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(window.sent.empty());
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(AnalysisDialogTest, TheRotationBoxTakesASignAndTheOthersOnlyDigits) {
    Open();
    Box(1016)->clear();
    // Typed key by key, because setText would bypass an input validator. The "a" and the "." are
    // refused and the rest stays, giving "-12"; in the radius box below, "-4,0" loses its sign and
    // comma and becomes "40".
    QTest::keyClicks(Box(1016), "-1a2.");
    EXPECT_EQ(Box(1016)->text(), "-12");
    Box(1019)->clear();
    QTest::keyClicks(Box(1019), "-4,0");
    EXPECT_EQ(Box(1019)->text(), "40");
}

// --- Data exchange ----------------------------------------------------------------------------

struct ExchangeCase {
    const char* name;
    double aspectRatio;
    const char* aspectShown;
    // Differs from aspectRatio when that is not a whole percentage: 1.125 is shown as 113 and
    // comes back as 1.13.
    double aspectTaken;  // what the next tick takes back
    int rotation;
    int radius;
    int width;
    int stack;
    int reverse;
    int voice;
    int autoAlign;
    // Defaults to off, so the cases that leave out the last value test the unfitted estimate.
    int fitted = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExchangeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* out) {
    *out << c.name;
}

class AnalysisExchangeTest : public AnalysisDialogTest,
                             public ::testing::WithParamInterface<ExchangeCase> {};

// A round trip: members are set before Open, checked in the controls, then read back by a tick.
// Only the aspect ratio may change on the way, by rounding to whole percent.
TEST_P(AnalysisExchangeTest, MembersReachTheControlsAndComeBack) {
    const ExchangeCase& c = GetParam();
    CAnalysisDialog& p = Construct();
    p.m_rotationMinimum = -89;  // the standard mask's range
    p.m_rotationMaximum = 90;
    p.m_aspectRatio = c.aspectRatio;
    p.m_maskRotation = c.rotation;
    p.m_annulusRadius = c.radius;
    p.m_annulusWidth = c.width;
    p.m_stackCount = c.stack;
    p.m_reverseDirection = c.reverse;
    p.m_voiceFeedback = c.voice;
    p.m_autoAlign = c.autoAlign;
    p.m_fittedEstimate = c.fitted;
    Open();
    EXPECT_EQ(Box(1018)->text(), c.aspectShown);
    EXPECT_EQ(Box(1016)->text(), QString::number(c.rotation));
    EXPECT_EQ(Box(1019)->text(), QString::number(c.radius));
    EXPECT_EQ(Box(1020)->text(), QString::number(c.width));
    EXPECT_EQ(Box(1047)->text(), QString::number(c.stack));
    // Reduces the check state to 0 or 1 so that it can be compared with the integer members.
    const auto checked = [this](int id) {
        return Button(id)->GetCheck() == CVXMFCButton::kChecked ? 1 : 0;
    };
    EXPECT_EQ(checked(1014), c.reverse);
    EXPECT_EQ(checked(1015), c.voice);
    EXPECT_EQ(checked(1046), c.autoAlign);
    EXPECT_EQ(checked(1059), c.fitted);

    Tick();
    EXPECT_DOUBLE_EQ(p.m_aspectRatio, c.aspectTaken);
    EXPECT_EQ(p.m_maskRotation, c.rotation);
    EXPECT_EQ(p.m_annulusRadius, c.radius);
    EXPECT_EQ(p.m_annulusWidth, c.width);
    EXPECT_EQ(p.m_stackCount, c.stack);
    EXPECT_EQ(p.m_reverseDirection, c.reverse);
    EXPECT_EQ(p.m_voiceFeedback, c.voice);
    EXPECT_EQ(p.m_autoAlign, c.autoAlign);
    EXPECT_EQ(p.m_fittedEstimate, c.fitted);
    // Reading back unchanged geometry must not count as an edit, or merely opening the panel would
    // make the main window rebuild its zones.
    EXPECT_TRUE(window.posted.empty());
}

// The cases also reach the limits of the ranges: half_up has the lowest rotation, radius and width
// with the highest stack count, below_half the highest rotation, radius and width.
INSTANTIATE_TEST_SUITE_P(
    Values, AnalysisExchangeTest,
    ::testing::Values(ExchangeCase{"square", 1.0, "100", 1.0, 0, 32, 8, 1, 1, 1, 1},
                      // Half a percent rounds up, just below it rounds down.
                      ExchangeCase{"half_up", 1.125, "113", 1.13, -89, 16, 4, 15, 0, 1, 0, 1},
                      ExchangeCase{"below_half", 1.1249, "112", 1.12, 90, 256, 32, 7, 1, 0, 0},
                      ExchangeCase{"lowest", 0.66, "66", 0.66, -5, 100, 12, 3, 0, 0, 1},
                      ExchangeCase{"highest", 1.5, "150", 1.5, 65, 40, 10, 2, 1, 1, 0, 1}),
    [](const ::testing::TestParamInfo<ExchangeCase>& test) { return test.param.name; });

// setText puts in values that the ranges forbid, and the tick must clamp them: rotation 80 becomes
// 65, 200 % becomes 1.5, radius 3 becomes 16 and stack count 99 becomes 15.
TEST_F(AnalysisDialogTest, TypedValuesOutsideTheRangesAreTakenAtTheirBounds) {
    Construct().m_rotationMinimum = -5;
    panel->m_rotationMaximum = 65;
    Open();
    Box(1016)->setText("80");
    Box(1018)->setText("200");
    Box(1019)->setText("3");
    Box(1047)->setText("99");
    Tick();
    EXPECT_EQ(panel->m_maskRotation, 65);
    EXPECT_DOUBLE_EQ(panel->m_aspectRatio, 1.5);
    EXPECT_EQ(panel->m_annulusRadius, 16);
    EXPECT_EQ(panel->m_stackCount, 15);
}

// No tick runs between a click and its check, so the click handler itself has to update the
// member. The three options start switched on, which is why the first click gives 0.
TEST_F(AnalysisDialogTest, CheckBoxClicksAreTakenAtOnceAndPostNothing) {
    Open();
    Click(1014);
    EXPECT_EQ(panel->m_reverseDirection, 0);
    Click(1015);
    EXPECT_EQ(panel->m_voiceFeedback, 0);
    Click(1046);
    EXPECT_EQ(panel->m_autoAlign, 0);
    Click(1046);
    EXPECT_EQ(panel->m_autoAlign, 1);
    EXPECT_EQ(window.SentIds(), std::vector<int>{UM_QUERY_ALIGN_PENDING});
    Tick();
    EXPECT_TRUE(window.posted.empty());
}

// Unlike the other check boxes, this one changes what the view shows, so each click posts one
// redraw. The tick at the end must not post it again.
TEST_F(AnalysisDialogTest, TheFittedEstimateIsTakenAtOnceAndRedrawsTheView) {
    Open();
    EXPECT_EQ(panel->m_fittedEstimate, 0);
    EXPECT_NE(Button(1059)->GetCheck(), CVXMFCButton::kChecked);
    window.posted.clear();
    Click(1059);
    EXPECT_EQ(panel->m_fittedEstimate, 1);
    EXPECT_EQ(window.posted, std::vector<int>{UM_REDRAW_VIEW});
    window.posted.clear();
    Click(1059);
    EXPECT_EQ(panel->m_fittedEstimate, 0);
    EXPECT_EQ(window.posted, std::vector<int>{UM_REDRAW_VIEW});
    window.posted.clear();
    Tick();
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(AnalysisDialogTest, ANewRotationRangeClampsTheRotationAndTheSpin) {
    Construct().m_rotationMinimum = -89;
    panel->m_rotationMaximum = 90;
    panel->m_maskRotation = 80;
    // With no controls yet, only the member can be clamped: 80 is above the new maximum and
    // becomes 65.
    panel->SetRotationRange(-5, 65);  // before the window exists
    EXPECT_EQ(panel->m_maskRotation, 65);
    Open();
    EXPECT_DOUBLE_EQ(Spin(1021)->GetMaximum(), 65);
    // Widening the range does not bring back the earlier 80; the clamped 65 is now the value.
    panel->SetRotationRange(-89, 90);
    EXPECT_EQ(panel->m_maskRotation, 65);
    Box(1016)->setText("-80");
    Tick();
    EXPECT_EQ(panel->m_maskRotation, -80);
    // With the window open, the clamp must reach the member, the box and the spin together: -80
    // becomes -5 in the first two, and the spin's minimum moves to -5.
    panel->SetRotationRange(-5, 65);
    EXPECT_EQ(panel->m_maskRotation, -5);
    EXPECT_EQ(Box(1016)->text(), "-5");
    EXPECT_DOUBLE_EQ(Spin(1021)->GetMinimum(), -5);
    Tick();
    EXPECT_EQ(panel->m_maskRotation, -5);
}

TEST_F(AnalysisDialogTest, ShowingTheMembersAlsoShowsTheirRotationRange) {
    Open();
    ASSERT_DOUBLE_EQ(Spin(1021)->GetMaximum(), 65);
    // A configuration for the standard mask loaded while the window exists.
    panel->m_rotationMinimum = -89;
    panel->m_rotationMaximum = 90;
    panel->m_maskRotation = 80;
    // UpdateData(false) copies members to controls. It has to carry the new limits along with the
    // value: under the old maximum of 65, the rotation of 80 would not survive the next tick.
    panel->UpdateData(false);
    EXPECT_DOUBLE_EQ(Spin(1021)->GetMinimum(), -89);
    EXPECT_DOUBLE_EQ(Spin(1021)->GetMaximum(), 90);
    EXPECT_EQ(Box(1016)->text(), "80");
    Tick();
    EXPECT_EQ(panel->m_maskRotation, 80);
}

// --- The geometry debounce --------------------------------------------------------------------

struct DebounceCase {
    const char* name;
    int spin;
    int steps;
    // True for the mask rotation and the annulus radius, and width too, which shape the zones;
    // stack count and aspect ratio changes post nothing.
    bool posts;
};

void PrintTo(const DebounceCase& c, std::ostream* out) {
    *out << c.name;
}

class GeometryDebounceTest : public AnalysisDialogTest,
                             public ::testing::WithParamInterface<DebounceCase> {};

// While the value changes between ticks, the panel holds the notification back; the first tick
// that finds it unchanged posts it. This keeps a held arrow from rebuilding the zones at every
// step.
TEST_P(GeometryDebounceTest, HoldingASpinAppliesTheGeometryOnceAfterItStops) {
    const DebounceCase& c = GetParam();
    Open();
    Tick();
    // One step per tick, as a held arrow steps between two ticks.
    for (int i = 0; i < c.steps; ++i) {
        Spin(c.spin)->OnDeltaPos(1);
        Tick();
        EXPECT_TRUE(window.posted.empty()) << "step " << i;
    }
    // The first quiet tick posts the pair of messages. The two after it show that the pair is not
    // repeated, since the exact list is compared.
    Tick();
    Tick();
    Tick();
    if (c.posts) {
        EXPECT_EQ(window.posted, (std::vector<int>{UM_ZONES_CHANGED, UM_REDRAW_VIEW}));
    } else {
        EXPECT_TRUE(window.posted.empty());
    }
    EXPECT_EQ(window.SentIds(), std::vector<int>{UM_QUERY_ALIGN_PENDING});
    // The pending mark must be back at zero, both after a posted change and where nothing was ever
    // due.
    EXPECT_EQ(panel->m_geometryPending, 0);
}

INSTANTIATE_TEST_SUITE_P(Spins, GeometryDebounceTest,
                         ::testing::Values(DebounceCase{"width_8_to_12", 1028, 4, true},
                                           DebounceCase{"rotation", 1021, 3, true},
                                           DebounceCase{"radius", 1026, 2, true},
                                           DebounceCase{"stack_count", 1048, 3, false},
                                           DebounceCase{"aspect", 1024, 3, false}),
                         [](const ::testing::TestParamInfo<DebounceCase>& test) {
                             return test.param.name;
                         });

// Pins the delay that the parameterised test leaves open: four steps from 8 give 12 in the member
// at once, nothing is posted during them, and a single quiet tick is enough to post.
TEST_F(AnalysisDialogTest, TheWidthHeldFrom8To12EndsAt12) {
    Open();
    for (int i = 0; i < 4; ++i) {
        Spin(1028)->OnDeltaPos(1);
        Tick();
    }
    EXPECT_EQ(panel->m_annulusWidth, 12);
    EXPECT_TRUE(window.posted.empty());
    Tick();
    EXPECT_EQ(window.posted, (std::vector<int>{UM_ZONES_CHANGED, UM_REDRAW_VIEW}));
}

// The click reads all the boxes, so radius 40 is already in the member when the tick comes and the
// tick finds no difference. The change noticed during the click must therefore stay pending, or
// the zones would keep the old radius.
TEST_F(AnalysisDialogTest, AGeometryEditTakenByACheckBoxClickIsStillApplied) {
    Open();
    Box(1019)->setText("40");
    Click(1015);
    EXPECT_EQ(panel->m_annulusRadius, 40);
    EXPECT_TRUE(window.posted.empty());
    Tick();
    EXPECT_EQ(window.posted, (std::vector<int>{UM_ZONES_CHANGED, UM_REDRAW_VIEW}));
}

// Construct without Open leaves no controls to read. A tick must then keep the member's 12, and
// not even the alignment query is sent, since that belongs to creation.
TEST_F(AnalysisDialogTest, WithoutAWindowTicksTakeNothing) {
    Construct().m_annulusWidth = 12;
    Tick();
    EXPECT_EQ(panel->m_annulusWidth, 12);
    EXPECT_TRUE(window.posted.empty());
    EXPECT_TRUE(window.sent.empty());
}

}  // namespace
}  // namespace vexalo
