/*
 * Drives the panel through its real Qt controls and compares three things: what the controls show,
 * what the panel's members hold, and which messages reach the window. The window stores the
 * panel's members along with each message, so a test can tell a change made before the message
 * from one made after it. Construct comes first where a test presets members while no controls
 * exist; Open then builds the controls from those members. The tests bring edited limits into the
 * members with Tick or UpdateData(true), and they count redraws from the recorded posts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <ostream>
#include <string>
#include <vector>

#include "PanelFixture.h"
#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "display/CViewDialog.h"
#include "platform/IMessageTarget.h"
#include "resources/VexaloImages.h"

namespace vexalo {
namespace {

// One message from the panel, with the panel's members at that moment.
struct Message {
    int message;
    WParam wParam;
    // A copy of the text rather than the pointer, so it can still be read after the sender's
    // buffer is gone. Stays empty for other messages and for a zero lParam.
    std::string topic;  // UM_SHOW_HELP's lParam
    int black;
    int white;
    int autoContrast;
    int negative;
    int zoom;
};

// Stands for the main window: records every message the panel sends or posts.
class RecordingWindow : public QWidget, public IMessageTarget {
public:
    // Records at the moment of the call, as PostMessage does, so that the members in the snapshot
    // are those the panel had when it raised the message.
    LResult SendMessage(UserMessage message, WParam wParam, LParam lParam) override {
        sent.push_back(Record(message, wParam, lParam));
        return 1;
    }
    // Nothing is queued: a posted message is recorded at once and goes to its own list, which lets
    // a test tell a post from a send.
    void PostMessage(UserMessage message, WParam wParam, LParam lParam) override {
        posted.push_back(Record(message, wParam, lParam));
    }
    // Sent and posted commands share one list, so a test cannot tell the two routes apart here.
    void SendCommand(int controlId) override { commands.push_back(controlId); }
    void PostCommand(int controlId) override { commands.push_back(controlId); }

    // Counts redraws alone. ZoomTest compares the count with posted.size() as well, which rules
    // out posts of another kind.
    int PostedRedraws() const {
        int count = 0;
        for (const Message& m : posted) {
            count += m.message == UM_REDRAW_VIEW ? 1 : 0;
        }
        return count;
    }
    // Empties the three lists but keeps the panel pointer, so later messages still get their
    // snapshot.
    void Clear() {
        sent.clear();
        posted.clear();
        commands.clear();
    }

    // Not owned here. While it is null, Record leaves the five member values at 0.
    CViewDialog* panel = nullptr;
    std::vector<Message> sent;
    std::vector<Message> posted;
    std::vector<int> commands;

private:
    // Copies the values instead of keeping a reference, since the panel goes on changing after the
    // message.
    Message Record(UserMessage message, WParam wParam, LParam lParam) const {
        Message m{message, wParam, {}, 0, 0, 0, 0, 0};
        // For this message lParam holds the address of a text. The test on the message comes first
        // because other messages may carry plain numbers there, which must not be read as an
        // address.
        if (message == UM_SHOW_HELP && lParam != 0) {
            m.topic = reinterpret_cast<const char*>(lParam);
        }
        if (panel != nullptr) {
            m.black = panel->m_blackLimit;
            m.white = panel->m_whiteLimit;
            m.autoContrast = panel->m_autoContrast;
            m.negative = panel->m_negative;
            m.zoom = panel->m_zoom;
        }
        return m;
    }
};

// Looks the controls up by identifier on each call and keeps no pointers, so a test can begin with
// Construct and use the same helpers after Open.
class ViewDialogTest : public ::testing::Test,
                       public test::PanelFixture<CViewDialog, RecordingWindow> {
protected:
    QLineEdit* BlackBox() const { return Find<QLineEdit>(CViewDialog::IDC_BLACK_LIMIT); }
    QLineEdit* WhiteBox() const { return Find<QLineEdit>(CViewDialog::IDC_WHITE_LIMIT); }
    CNumSpinCtrl* BlackSpin() const { return Find<CNumSpinCtrl>(CViewDialog::IDC_BLACK_SPIN); }
    CNumSpinCtrl* WhiteSpin() const { return Find<CNumSpinCtrl>(CViewDialog::IDC_WHITE_SPIN); }

    // Presses an arrow key in a limit box `times` times, as the spin's arrow does.
    static void Press(QLineEdit* box, Qt::Key key, int times) {
        // Each key click is handled before the next one is made, so every step starts from the
        // value the last one left. Presses beyond the end of the range change nothing: 20 steps up
        // from 45 end at 59 when white is 60.
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(box, key);
        }
    }
    static void ExpectRange(const CNumSpinCtrl* spin, int low, int high) {
        EXPECT_DOUBLE_EQ(spin->GetMinimum(), low);
        EXPECT_DOUBLE_EQ(spin->GetMaximum(), high);
    }
};

// --- Controls ---------------------------------------------------------------------------------

TEST_F(ViewDialogTest, EveryControlCarriesItsIdentifierTextLookAndTooltip) {
    Open();
    using Kind = CVXMFCButton::Kind;
    using Flat = CVXMFCButton::FlatStyle;
    // The identifiers stand in the table as plain numbers, so renumbering a control in the panel
    // makes this test fail.
    struct Expected {
        int id;
        Kind kind;
        Flat flat;
        const char* text;
        int imageId;
        const char* tip;
    };
    const Expected buttons[] = {
        {1031, Kind::CheckBox, Flat::NoBorder, "Auto contrast", ImageId::kCheckOff,
         "Use automatically calculated black/white limits"},
        {1037, Kind::CheckBox, Flat::NoBorder, "Negative image", ImageId::kCheckOff,
         "Show the image as a negative which can help to see fainter parts of the diffraction "
         "patterns"},
        {1032, Kind::PushButton, Flat::SemiFlat, "Zoom Out", ImageId::kZoomOut,
         "Zoom out the image view"},
        {1033, Kind::PushButton, Flat::SemiFlat, "Actual", ImageId::kZoomActual,
         "Zoom to the actual pixel size in the image view"},
        {1034, Kind::PushButton, Flat::SemiFlat, "Zoom In", ImageId::kZoomIn,
         "Zoom in the image view"},
        {1045, Kind::PushButton, Flat::SemiFlat, "", ImageId::kHelp, "Help for the View tab"},
    };
    for (const Expected& e : buttons) {
        CVXMFCButton* button = Button(e.id);
        // Must be an ASSERT: the lines below go through the pointer.
        ASSERT_NE(button, nullptr) << e.id;
        EXPECT_EQ(button->GetKind(), e.kind) << e.id;
        EXPECT_EQ(button->GetFlatStyle(), e.flat) << e.id;
        EXPECT_EQ(button->text(), e.text) << e.id;
        // Checks the tooltip twice, first its words alone, then the exact stored string with its
        // wrapping, so a failure shows whether the wording or the layout differs.
        EXPECT_EQ(ToolTipPlainText(button), e.tip) << e.id;
        EXPECT_EQ(button->toolTip(), WrappedToolTip(e.tip, 150)) << e.id;
        EXPECT_TRUE(HasButtonImage(e.imageId)) << e.id;
        if (e.kind == Kind::PushButton) {
            EXPECT_EQ(button->GetImageTextGap(), 0) << e.id;
        } else {
            EXPECT_TRUE(button->IsAutoCheck()) << e.id;
        }
    }

    const QString blackTip =
        "Set the black limit for the image view on a scale 0 to 100 with the image adjusted to "
        "have an average of 50";
    const QString whiteTip =
        "Set the white limit for the image view on a scale 0 to 100 with the image adjusted to "
        "have an average of 50";
    ASSERT_NE(BlackBox(), nullptr);
    ASSERT_NE(WhiteBox(), nullptr);
    ASSERT_NE(BlackSpin(), nullptr);
    ASSERT_NE(WhiteSpin(), nullptr);
    EXPECT_EQ(BlackSpin()->GetBuddy(), BlackBox());
    EXPECT_EQ(WhiteSpin()->GetBuddy(), WhiteBox());
    // The casts give both list elements one type; a braced list of two different pointer types
    // would not compile in a range for.
    for (QWidget* w : {static_cast<QWidget*>(BlackBox()), static_cast<QWidget*>(BlackSpin())}) {
        EXPECT_EQ(ToolTipPlainText(w), blackTip);
        EXPECT_EQ(w->toolTip(), WrappedToolTip(blackTip, 150));
    }
    for (QWidget* w : {static_cast<QWidget*>(WhiteBox()), static_cast<QWidget*>(WhiteSpin())}) {
        EXPECT_EQ(ToolTipPlainText(w), whiteTip);
    }

    QStringList labels;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        labels << label->text();
    }
    // The labels are looked for by their text, and further labels in the panel do no harm.
    EXPECT_TRUE(labels.contains("Black limit"));
    EXPECT_TRUE(labels.contains("White limit"));
    const auto groups = panel->findChildren<QGroupBox*>();
    // Exactly one group box is required, which also keeps front() from being called on an empty
    // list.
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.front()->title(), "Focus View");
}

TEST_F(ViewDialogTest, TheLimitSpinsStepWholeNumbersFasterAfterTwoSeconds) {
    Open();
    for (const CNumSpinCtrl* spin : {BlackSpin(), WhiteSpin()}) {
        EXPECT_DOUBLE_EQ(spin->GetStep(), 1.0);
        EXPECT_EQ(spin->GetDecimals(), 0);
        // Guards the two index accesses below. The first entry applies from the start with steps
        // of 1, the second after 2 seconds with steps of 5.
        ASSERT_EQ(spin->GetAccel().size(), 2u);
        EXPECT_EQ(spin->GetAccel()[0].seconds, 0);
        EXPECT_EQ(spin->GetAccel()[0].delta, 1);
        EXPECT_EQ(spin->GetAccel()[1].seconds, 2);
        EXPECT_EQ(spin->GetAccel()[1].delta, 5);
    }
    // The defaults: black 45 below white 60.
    ExpectRange(BlackSpin(), 0, 59);
    // Each range ends one short of the other limit: 60 - 1 = 59 for black and 45 + 1 = 46 for
    // white. The two limits can therefore never be equal.
    ExpectRange(WhiteSpin(), 46, 100);
    EXPECT_EQ(BlackBox()->text(), "45");
    EXPECT_EQ(WhiteBox()->text(), "60");
}

// --- Data exchange ----------------------------------------------------------------------------

struct ExchangeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    int black;
    int white;
    int autoContrast;
    int negative;
};

// Without this operator GoogleTest would print a failing parameter as raw bytes, pointer included.
std::ostream& operator<<(std::ostream& out, const ExchangeCase& c) {
    return out << c.name;
}

class ExchangeTest : public ViewDialogTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, MembersToControls) {
    const ExchangeCase& c = GetParam();
    Open();
    // The ranges must admit the positions first, as SetViewLimits does before a transfer.
    panel->SetViewLimits(c.white, c.black);
    panel->m_autoContrast = c.autoContrast;
    panel->m_negative = c.negative;
    // The two flags were written straight into the members, so this transfer is what brings them
    // to the check boxes.
    ASSERT_TRUE(panel->UpdateData(false));
    EXPECT_EQ(BlackBox()->text().toInt(), c.black);
    EXPECT_EQ(WhiteBox()->text().toInt(), c.white);
    EXPECT_EQ(Checked(1031), c.autoContrast == 1);
    EXPECT_EQ(Checked(1037), c.negative == 1);
    // Filling the controls from the program must not look like an edit by the user, so no message
    // may go out.
    EXPECT_TRUE(window.posted.empty());
    EXPECT_TRUE(window.sent.empty());
}

TEST_P(ExchangeTest, TheFirstShowingShowsTheMembers) {
    const ExchangeCase& c = GetParam();
    Construct();
    // Set while there are no controls, so Open has to carry the values over; the test makes no
    // UpdateData call.
    panel->m_blackLimit = c.black;
    panel->m_whiteLimit = c.white;
    panel->m_autoContrast = c.autoContrast;
    panel->m_negative = c.negative;
    Open();
    EXPECT_EQ(BlackBox()->text().toInt(), c.black);
    EXPECT_EQ(WhiteBox()->text().toInt(), c.white);
    // The row "adjacent" is the tightest case: with 50 and 51 the ranges are 0 to 50 and 51 to
    // 100, and each limit already stands at the end of its range.
    ExpectRange(BlackSpin(), 0, c.white - 1);
    ExpectRange(WhiteSpin(), c.black + 1, 100);
    EXPECT_EQ(Checked(1031), c.autoContrast == 1);
    EXPECT_EQ(Checked(1037), c.negative == 1);
}

TEST_P(ExchangeTest, ControlsToMembersAndTheRangesFollow) {
    const ExchangeCase& c = GetParam();
    Construct();
    // Wide ranges first, so that every value of the table can be typed.
    panel->m_blackLimit = 0;
    panel->m_whiteLimit = 100;
    // Starts each flag at the opposite of its expected value, 1 - 1 = 0 or 1 - 0 = 1, so a
    // transfer that skipped the check boxes would be noticed.
    panel->m_autoContrast = 1 - c.autoContrast;
    panel->m_negative = 1 - c.negative;
    Open();
    BlackBox()->setText(QString::number(c.black));
    WhiteBox()->setText(QString::number(c.white));
    Button(1031)->SetCheck(c.autoContrast);
    Button(1037)->SetCheck(c.negative);
    ASSERT_TRUE(panel->UpdateData(true));
    EXPECT_EQ(panel->m_blackLimit, c.black);
    EXPECT_EQ(panel->m_whiteLimit, c.white);
    EXPECT_EQ(panel->m_autoContrast, c.autoContrast);
    EXPECT_EQ(panel->m_negative, c.negative);
    // The transfer also derives the ranges anew from the limits just read: 30 and 80 give 0 to 79
    // and 31 to 100.
    ExpectRange(BlackSpin(), 0, c.white - 1);
    ExpectRange(WhiteSpin(), c.black + 1, 100);
    EXPECT_TRUE(window.posted.empty());
}

// Each row runs through every TEST_P of ExchangeTest, and the lambda puts the row's name in place
// of an index.
INSTANTIATE_TEST_SUITE_P(Values, ExchangeTest,
                         ::testing::Values(ExchangeCase{"defaults", 45, 60, 1, 1},
                                           ExchangeCase{"both_off", 30, 80, 0, 0},
                                           ExchangeCase{"extremes", 0, 100, 0, 1},
                                           ExchangeCase{"adjacent", 50, 51, 1, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ViewDialogTest, ATypedLimitOutsideItsRangeLeavesTheMemberAsItWas) {
    Open();
    BlackBox()->setText("70");  // at or above white 60
    WhiteBox()->setText("101");
    // The transfer reports success although it takes neither text: 70 lies outside black's 0 to 59
    // and 101 outside white's 46 to 100. The return value does not tell a caller that a limit was
    // refused.
    ASSERT_TRUE(panel->UpdateData(true));
    EXPECT_EQ(panel->m_blackLimit, 45);
    EXPECT_EQ(panel->m_whiteLimit, 60);
    // An empty box is not read as 0, which would have been a valid black limit.
    BlackBox()->setText("");
    WhiteBox()->setText("40");  // below black 45
    ASSERT_TRUE(panel->UpdateData(true));
    EXPECT_EQ(panel->m_blackLimit, 45);
    EXPECT_EQ(panel->m_whiteLimit, 60);
}

TEST_F(ViewDialogTest, SetViewLimitsStoresTheMembersAndMovesTheSpinsWhenTheyExist) {
    Construct();
    // With no controls yet, the call can only store the members. Open later derives the ranges 0
    // to 79 and 21 to 100 from them.
    panel->SetViewLimits(80, 20);
    EXPECT_EQ(panel->m_whiteLimit, 80);
    EXPECT_EQ(panel->m_blackLimit, 20);

    Open();
    ExpectRange(BlackSpin(), 0, 79);
    ExpectRange(WhiteSpin(), 21, 100);
    // Once the controls exist, texts and ranges follow within the call itself, with no UpdateData:
    // 70 - 1 = 69 and 65 + 1 = 66.
    panel->SetViewLimits(70, 65);
    EXPECT_EQ(panel->m_whiteLimit, 70);
    EXPECT_EQ(panel->m_blackLimit, 65);
    ExpectRange(BlackSpin(), 0, 69);
    ExpectRange(WhiteSpin(), 66, 100);
    EXPECT_EQ(BlackBox()->text(), "65");
    EXPECT_EQ(WhiteBox()->text(), "70");
    EXPECT_TRUE(window.posted.empty());
}

// --- Zoom -------------------------------------------------------------------------------------

struct ZoomCase {
    const char* name;
    int start;
    int button;
    int presses;
    int end;
    int redraws;
};

std::ostream& operator<<(std::ostream& out, const ZoomCase& c) {
    return out << c.name;
}

class ZoomTest : public ViewDialogTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomTest, EachChangeRedrawsOnceAndTheZoomStaysWithinFourSteps) {
    const ZoomCase& c = GetParam();
    // Construct returns the panel, so the starting zoom is in place before the buttons exist.
    Construct().m_zoom = c.start;
    Open();
    for (int i = 0; i < c.presses; ++i) {
        Click(c.button);
    }
    EXPECT_EQ(panel->m_zoom, c.end);
    EXPECT_EQ(window.PostedRedraws(), c.redraws);
    EXPECT_EQ(window.posted.size(), static_cast<std::size_t>(c.redraws));
    // Each redraw comes after its zoom change.
    for (std::size_t i = 0; i < window.posted.size(); ++i) {
        // A redraw posted ahead of its change would still hold the starting zoom in its snapshot
        // and fail here.
        EXPECT_NE(window.posted[i].zoom, c.start) << i;
    }
    EXPECT_TRUE(window.sent.empty());
}

// Five presses from 0 reach 4 with the fourth, and the fifth changes nothing, hence 4 redraws.
// From 3, the first press of the actual size button gives 0 and the second finds 0 already there,
// hence 1.
INSTANTIATE_TEST_SUITE_P(Buttons, ZoomTest,
                         ::testing::Values(ZoomCase{"in_five_times_from_0", 0, 1034, 5, 4, 4},
                                           ZoomCase{"in_at_4", 4, 1034, 1, 4, 0},
                                           ZoomCase{"out_five_times_from_0", 0, 1032, 5, -4, 4},
                                           ZoomCase{"out_at_minus_4", -4, 1032, 1, -4, 0},
                                           ZoomCase{"actual_at_0", 0, 1033, 1, 0, 0},
                                           ZoomCase{"actual_from_3", 3, 1033, 2, 0, 1},
                                           ZoomCase{"actual_from_minus_2", -2, 1033, 1, 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Check boxes ------------------------------------------------------------------------------

TEST_F(ViewDialogTest, ACheckBoxTakesTheControlsIntoTheMembersThenRedraws) {
    Open();
    struct Step {
        int id;
        int autoContrast;
        int negative;
    };
    // The steps build on each other from the defaults 1 and 1, so their order matters: each click
    // flips one flag and must leave the other as the step before left it.
    const Step steps[] = {{1031, 0, 1}, {1037, 0, 0}, {1031, 1, 0}, {1037, 1, 1}};
    for (const Step& s : steps) {
        // Drops the earlier messages, so the count below belongs to this click alone.
        window.Clear();
        Click(s.id);
        EXPECT_EQ(panel->m_autoContrast, s.autoContrast) << s.id;
        EXPECT_EQ(panel->m_negative, s.negative) << s.id;
        ASSERT_EQ(window.posted.size(), 1u) << s.id;
        EXPECT_EQ(window.posted[0].message, UM_REDRAW_VIEW);
        // The snapshot dates from the moment of the post, so the right flags in it prove that the
        // members were updated before the redraw was asked for.
        EXPECT_EQ(window.posted[0].autoContrast, s.autoContrast) << s.id;
        EXPECT_EQ(window.posted[0].negative, s.negative) << s.id;
    }
}

// --- Limits -----------------------------------------------------------------------------------

TEST_F(ViewDialogTest, TheBlackSpinStopsBelowWhiteAndTheWhiteSpinAboveBlackAndAtAHundred) {
    // Auto contrast is turned off beforehand, so that the edits below test the ranges and do not
    // also end that mode.
    Construct().m_autoContrast = 0;
    Open();
    // With white 60 the black spin stops at 59.
    Press(BlackBox(), Qt::Key_Up, 20);
    EXPECT_EQ(BlackBox()->text(), "59");
    // The tick takes the new black limit into its member and moves the lower end of white's range
    // to 59 + 1 = 60.
    Tick();
    EXPECT_EQ(panel->m_blackLimit, 59);
    ExpectRange(WhiteSpin(), 60, 100);
    // Now the white spin cannot go below 60, nor above 100.
    Press(WhiteBox(), Qt::Key_Down, 5);
    EXPECT_EQ(WhiteBox()->text(), "60");
    // 45 steps up from 60 would give 105; the spin stops at 100.
    Press(WhiteBox(), Qt::Key_Up, 45);
    EXPECT_EQ(WhiteBox()->text(), "100");
    Tick();
    EXPECT_EQ(panel->m_whiteLimit, 100);
    ExpectRange(BlackSpin(), 0, 99);
    // And black cannot go below 0.
    Press(BlackBox(), Qt::Key_Down, 70);
    EXPECT_EQ(BlackBox()->text(), "0");
}

TEST_F(ViewDialogTest, TypingABlackLimitEndsAutoContrastAndRedrawsOneTickLater) {
    Open();
    // Confirms the starting state, since the unchecked box after the tick would otherwise prove
    // nothing.
    ASSERT_TRUE(Checked(1031));
    BlackBox()->clear();
    QTest::keyClicks(BlackBox(), "50");

    Tick();  // the value changed: auto contrast ends, the redraw waits
    EXPECT_FALSE(Checked(1031));
    EXPECT_EQ(panel->m_autoContrast, 0);
    EXPECT_EQ(panel->m_blackLimit, 50);
    // Marks a redraw that is owed but not yet posted. The next tick that finds the limits
    // unchanged posts it and sets the mark back to 0.
    EXPECT_EQ(panel->m_limitsPending, 1);
    EXPECT_TRUE(window.posted.empty());

    Tick();  // unchanged since: one redraw with black 50
    ASSERT_EQ(window.posted.size(), 1u);
    EXPECT_EQ(window.posted[0].message, UM_REDRAW_VIEW);
    EXPECT_EQ(window.posted[0].black, 50);
    EXPECT_EQ(panel->m_limitsPending, 0);

    // With nothing pending, a further tick must not post the same redraw again.
    Tick();
    EXPECT_EQ(window.posted.size(), 1u);
    EXPECT_TRUE(window.sent.empty());
}

TEST_F(ViewDialogTest, ALimitStillChangingWaitsForAQuietTick) {
    Construct().m_autoContrast = 0;
    Open();
    Tick();
    EXPECT_TRUE(window.posted.empty());  // nothing changed, nothing pending
    const char* typed[] = {"4", "40", "41"};
    for (const char* text : typed) {
        // White changes in the first pass alone; black changes in each one, so every tick finds a
        // new value and puts the redraw off again.
        WhiteBox()->setText("70");
        BlackBox()->setText(text);
        Tick();
        EXPECT_TRUE(window.posted.empty()) << text;
    }
    // Nothing was typed before this tick, so the waiting redraw goes out once with the last
    // values. The passing values 4 and 40 cause no redraw of their own.
    Tick();
    ASSERT_EQ(window.posted.size(), 1u);
    EXPECT_EQ(window.posted[0].black, 41);
    EXPECT_EQ(window.posted[0].white, 70);
    EXPECT_EQ(panel->m_autoContrast, 0);
}

TEST_F(ViewDialogTest, LimitsSetByTheViewInAutoContrastAreNoEdit) {
    Open();
    // Each paint in automatic contrast writes its limits into the panel.
    panel->SetViewLimits(60, 45);
    Tick();
    panel->SetViewLimits(60, 45);
    Tick();
    EXPECT_TRUE(Checked(1031));
    EXPECT_EQ(panel->m_autoContrast, 1);
    EXPECT_EQ(panel->m_limitsPending, 0);
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(ViewDialogTest, TicksBeforeTheWindowExistsDoNothing) {
    // A redraw is marked as pending beforehand, so that a tick acting too early would have
    // something to post.
    Construct().m_limitsPending = 1;
    panel->OnTimer(0);
    EXPECT_TRUE(window.posted.empty());
    Open();
    panel->OnTimer(1);  // only timer 0 polls
    EXPECT_TRUE(window.posted.empty());
}

// --- Help and keys ----------------------------------------------------------------------------

TEST_F(ViewDialogTest, HelpOpensTheViewTopic) {
    Open();
    Click(1045);
    // Help is sent, not posted: lParam points to the topic text, which has to be valid while the
    // receiver reads it.
    ASSERT_EQ(window.sent.size(), 1u);
    EXPECT_EQ(window.sent[0].message, UM_SHOW_HELP);
    EXPECT_EQ(window.sent[0].wParam, 1u);
    EXPECT_EQ(window.sent[0].topic, "view.html");
    EXPECT_TRUE(window.posted.empty());
}

TEST_F(ViewDialogTest, EnterInALimitBoxMovesOnAndEscapeClosesNothing) {
    Open();
    window.show();
    panel->show();
    window.activateWindow();
    // A widget reports focus only while its window is active, so the focus checks below need this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    BlackBox()->setFocus();
    ASSERT_TRUE(BlackBox()->hasFocus());
    QTest::keyClick(BlackBox(), Qt::Key_Return);
    EXPECT_FALSE(BlackBox()->hasFocus());
    // Escape goes to the widget that now has the focus and then to the panel itself. A plain
    // QDialog would hide on that key.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.sent.empty());
    EXPECT_TRUE(window.posted.empty());
    // Moving on with Enter left both limits at their defaults.
    EXPECT_EQ(panel->m_blackLimit, 45);
    EXPECT_EQ(panel->m_whiteLimit, 60);
}

}  // namespace
}  // namespace vexalo
