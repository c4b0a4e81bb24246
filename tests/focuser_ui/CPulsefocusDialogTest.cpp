/*
 * Tests the Focuser tab by clicking its controls inside a fixture window that answers the panel's
 * messages and logs them. A test usually sets the window's answers, opens the panel, clicks Link,
 * and calls Tick so that the panel asks for the state again and updates its controls. The log of
 * messages, the recorded message boxes and the opened addresses then show what the panel did. Some
 * tests call Construct before Open, because member values set in between are the ones the boxes
 * show on opening.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "PanelFixture.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "focuser/CPulsefocusDialog.h"
#include "platform/IMessageTarget.h"
#include "platform/MessageBoxes.h"
#include "platform/UrlOpener.h"

namespace vexalo {
namespace {

using P = CPulsefocusDialog;

// Stands for the main window: answers the focuser messages from its state and records them
// with the panel's rate at that moment.
class FocuserWindow : public QWidget, public IMessageTarget {
public:
    LResult SendMessage(UserMessage message, WParam, LParam lParam) override {
        sent.push_back(message);
        // Pushed together with `sent`, so entry i of both lists belongs to the same message. Until
        // a test sets `panel`, the rate is recorded as 0.
        ratesSeen.push_back(panel != nullptr ? panel->m_focuserRate : 0.0);
        switch (message) {
            case UM_FOCUSER_LINK:
                return linkAnswer;
            case UM_FOCUSER_GET_MODE:
                return mode;
            case UM_FOCUSER_IS_MOVING:
                return moving;
            case UM_SHOW_HELP:
                // The help topic arrives as a pointer to characters inside lParam; it is copied
                // into a string because the pointer need not outlive the call.
                topics.emplace_back(reinterpret_cast<const char*>(lParam));
                return 1;
            default:
                // The answer to Unlink is 0 and the panel ends up with m_linked 0; other messages
                // not listed above are answered with 1.
                return message == UM_FOCUSER_UNLINK ? 0 : 1;
        }
    }
    // Posted messages and commands are dropped without a record, so Count covers sent messages
    // only.
    void PostMessage(UserMessage, WParam, LParam) override {}
    void SendCommand(int) override {}
    void PostCommand(int) override {}

    int Count(int message) const {
        int n = 0;
        for (int m : sent) {
            n += m == message ? 1 : 0;
        }
        return n;
    }

    P* panel = nullptr;
    // These three are the focuser's state as the panel sees it: 1 for a successful link, a mode of
    // 0 for no sequence running, and a non-zero `moving` while the focuser moves. Changing them
    // takes effect when the panel next asks, which is why tests call Tick afterwards.
    LResult linkAnswer = 1;
    LResult mode = 0;
    LResult moving = 0;
    std::vector<int> sent;
    std::vector<double> ratesSeen;
    std::vector<std::string> topics;
};

// Replaces real message boxes, which would wait for a user; it keeps text and style and answers OK
// at once.
class RecordingBoxes : public IMessagePresenter {
public:
    int Show(QWidget*, const QString&, const QString& text, int style) override {
        texts.push_back(text);
        styles.push_back(style);
        return kAnswerOk;
    }
    std::vector<QString> texts;
    std::vector<int> styles;
};

class FocuserTabTest : public ::testing::Test, public test::PanelFixture<P, FocuserWindow> {
protected:
    FocuserTabTest() {
        SetMessagePresenter(&boxes);
        SetUrlOpener([this](const QString& url) { urls.push_back(url); });
    }
    ~FocuserTabTest() override {
        // Both hooks are global and refer to members of this fixture, so they are taken out before
        // `boxes` and `urls` are destroyed.
        SetMessagePresenter(nullptr);
        SetUrlOpener(nullptr);
    }
    bool Enabled(int id) const { return Find(id)->isEnabled(); }
    // The focusing controls' enabled states, in a fixed order.
    std::map<int, bool> States() const {
        std::map<int, bool> states;
        for (int id :
             {P::IDC_LINK, P::IDC_UNLINK, P::IDC_CALIBRATE, P::IDC_RATE, P::IDC_RATE_SPIN,
              P::IDC_PULSE, P::IDC_TOLERANCE, P::IDC_TOLERANCE_SPIN, P::IDC_AUTO, P::IDC_CANCEL,
              P::IDC_STEP, P::IDC_STEP_SPIN, P::IDC_IN, P::IDC_OUT, P::IDC_HELP, P::IDC_ASCOM}) {
            states[id] = Enabled(id);
        }
        return states;
    }
    // Sends a mouse click through Qt's event handling to the button widget instead of using the
    // fixture's Click.
    void ClickAscom() { QTest::mouseClick(Find<QPushButton>(P::IDC_ASCOM), Qt::LeftButton); }

    RecordingBoxes boxes;
    std::vector<QString> urls;
};

struct EnablingCase {
    const char* name;
    LResult linkAnswer;
    LResult mode;
    LResult moving;
    // Enabled: Link, Cancel, Unlink, and the rest of the focusing controls.
    bool link;
    bool cancel;
    bool unlink;
    // Shared by the controls that are neither Link, Cancel, Unlink, Help nor the ASCOM button, as
    // they are to be switched together.
    bool rest;
};

class FocuserTabEnablingTest : public FocuserTabTest,
                               public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(FocuserTabEnablingTest, TheControlsFollowLinkedIdleAndMoving) {
    const EnablingCase& c = GetParam();
    // The answer has to be in place before the click on Link; mode and movement are set after it,
    // so the panel first links as idle and then meets the new state on Tick.
    window.linkAnswer = c.linkAnswer;
    window.panel = &Open();
    Click(P::IDC_LINK);
    window.mode = c.mode;
    window.moving = c.moving;
    Tick();
    const std::map<int, bool> states = States();
    for (const auto& [id, enabled] : states) {
        SCOPED_TRACE(id);
        // Help and the ASCOM button do not depend on the focuser and stay enabled in each row.
        if (id == P::IDC_HELP || id == P::IDC_ASCOM) {
            EXPECT_TRUE(enabled);
        } else if (id == P::IDC_LINK) {
            EXPECT_EQ(enabled, c.link);
        } else if (id == P::IDC_CANCEL) {
            EXPECT_EQ(enabled, c.cancel);
        } else if (id == P::IDC_UNLINK) {
            EXPECT_EQ(enabled, c.unlink);
        } else {
            EXPECT_EQ(enabled, c.rest);
        }
    }
}

// Cancel is tied to a sequence, not to movement: with mode 2 it is enabled, while a focuser that
// moves with mode 0 leaves only Unlink. A refused link keeps Link available for another try.
INSTANTIATE_TEST_SUITE_P(
    States, FocuserTabEnablingTest,
    ::testing::Values(EnablingCase{"FailedLink", 0, 0, 0, true, false, false, false},
                      EnablingCase{"LinkedIdle", 1, 0, 0, false, false, true, true},
                      EnablingCase{"SequenceRunning", 1, 2, 0, false, true, true, false},
                      EnablingCase{"Moving", 1, 0, 1, false, false, true, false}),
    [](const ::testing::TestParamInfo<EnablingCase>& param) { return param.param.name; });

TEST_F(FocuserTabTest, IsMovingIsAskedOnlyWhileLinkedAndIdle) {
    window.panel = &Open();
    Tick();
    EXPECT_EQ(window.Count(UM_FOCUSER_IS_MOVING), 0);
    Click(P::IDC_LINK);
    // Linking may ask more than once, so the number is noted rather than fixed; what counts is
    // that a tick with a sequence running adds nothing to it.
    const int afterLink = window.Count(UM_FOCUSER_IS_MOVING);
    EXPECT_GE(afterLink, 1);
    window.mode = 1;
    Tick();
    EXPECT_EQ(window.Count(UM_FOCUSER_IS_MOVING), afterLink);
}

// Unlink while a sequence runs: always possible, it cancels the sequence first.
TEST_F(FocuserTabTest, UnlinkDuringASequenceCancelsItThenUnlinks) {
    window.panel = &Open();
    Click(P::IDC_LINK);
    window.mode = 1;
    Tick();
    ASSERT_TRUE(Enabled(P::IDC_UNLINK));
    // Cleared so that the first entries are the ones caused by the click on Unlink.
    window.sent.clear();
    Click(P::IDC_UNLINK);
    const std::vector<int> expected = {UM_FOCUSER_HALT, UM_FOCUSER_UNLINK};
    ASSERT_GE(window.sent.size(), 2u);
    // Only the first two messages are compared, because the panel may send others once it has
    // unlinked. The halt has to come before the unlink.
    EXPECT_EQ(std::vector<int>(window.sent.begin(), window.sent.begin() + 2), expected);
    EXPECT_EQ(panel->m_linked, 0);
    EXPECT_TRUE(Enabled(P::IDC_LINK));
    EXPECT_FALSE(Enabled(P::IDC_UNLINK));
}

TEST_F(FocuserTabTest, WithoutARatePulsesStepsAndAutoAreRefusedButCalibrateStarts) {
    window.panel = &Open();
    Click(P::IDC_LINK);
    // No rate has been set in this test. Each of the four buttons must show its own box, hence
    // four texts, and none may send its message.
    for (int id : {P::IDC_PULSE, P::IDC_IN, P::IDC_OUT, P::IDC_AUTO}) {
        Click(id);
    }
    EXPECT_EQ(boxes.texts.size(), 4u);
    EXPECT_TRUE(boxes.texts[0].startsWith("The \"Focuser Rate\" must be set"));
    EXPECT_EQ(boxes.styles[0], kBoxOk | kBoxIconExclamation);
    for (int message :
         {UM_FOCUSER_MOVE, UM_FOCUSER_STEP_IN, UM_FOCUSER_STEP_OUT, UM_FOCUSER_AUTOFOCUS}) {
        EXPECT_EQ(window.Count(message), 0);
    }
    // Calibrate is exempt from the check and sends its message without a rate.
    Click(P::IDC_CALIBRATE);
    EXPECT_EQ(window.Count(UM_FOCUSER_CALIBRATE), 1);
}

TEST_F(FocuserTabTest, ARateJustTypedIsUsedByTheNextPulse) {
    window.panel = &Open();
    Click(P::IDC_LINK);
    // setText does not raise Qt's editingFinished signal, so the click on Pulse has to fetch the
    // number from the box itself before it sends the move.
    Find<QLineEdit>(P::IDC_RATE)->setText("-42.5");
    Click(P::IDC_PULSE);
    ASSERT_EQ(window.Count(UM_FOCUSER_MOVE), 1);
    for (std::size_t i = 0; i < window.sent.size(); ++i) {
        if (window.sent[i] == UM_FOCUSER_MOVE) {
            // Compares the rate the panel held while the message was being sent; a value updated
            // only afterwards would come too late for the move. -42.5 is exact in binary, so
            // equality is sound.
            EXPECT_EQ(window.ratesSeen[i], -42.5);
        }
    }
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(FocuserTabTest, EachButtonSendsItsMessage) {
    window.panel = &Construct();
    // A non-zero rate is needed, or four of the buttons would show a box instead of sending. It is
    // set before Open so that the rate box starts with it.
    panel->m_focuserRate = 12.0;
    Open();
    Click(P::IDC_LINK);
    // Unlink comes last: after it the panel is no longer linked and the other focusing buttons
    // would be disabled.
    const std::vector<std::pair<int, int>> table = {
        {P::IDC_PULSE, UM_FOCUSER_MOVE},          {P::IDC_IN, UM_FOCUSER_STEP_IN},
        {P::IDC_OUT, UM_FOCUSER_STEP_OUT},        {P::IDC_AUTO, UM_FOCUSER_AUTOFOCUS},
        {P::IDC_CALIBRATE, UM_FOCUSER_CALIBRATE}, {P::IDC_UNLINK, UM_FOCUSER_UNLINK}};
    for (const auto& [button, message] : table) {
        SCOPED_TRACE(button);
        window.mode = 0;
        Tick();
        Click(button);
        EXPECT_EQ(window.Count(message), 1);
    }
    EXPECT_EQ(panel->m_linked, 0);  // Unlink's answer
    // Unlink halted the focuser (and ended any sequence) before letting it go.
    EXPECT_EQ(window.Count(UM_FOCUSER_HALT), 1);
    // The link is restored directly in the member instead of by a click; with mode 2 the next tick
    // then enables Cancel.
    window.panel->m_linked = 1;
    window.mode = 2;
    Tick();
    Click(P::IDC_CANCEL);
    // One halt came from Unlink and the second from Cancel, which sends the same message.
    EXPECT_EQ(window.Count(UM_FOCUSER_HALT), 2);
    Click(P::IDC_HELP);
    EXPECT_EQ(window.topics, std::vector<std::string>{"autofocus.html"});
    ClickAscom();
    EXPECT_EQ(urls, std::vector<QString>{"https://ascom-standards.org"});
}

TEST_F(FocuserTabTest, TheValuesGoBothWaysWithOneDecimalAndTheSpinsKeepTheirRanges) {
    window.panel = &Construct();
    // 123.46 has two decimals on purpose: the box must show it rounded to 123.5.
    panel->m_focuserRate = 123.46;
    panel->m_tolerance = 0.5;
    panel->m_pixelStep = 2.0;
    Open();
    EXPECT_EQ(Find<QLineEdit>(P::IDC_RATE)->text(), "123.5");
    EXPECT_EQ(Find<QLineEdit>(P::IDC_TOLERANCE)->text(), "0.5");
    EXPECT_EQ(Find<QLineEdit>(P::IDC_STEP)->text(), "2.0");
    const struct {
        int spin;
        double low;
        double high;
    } ranges[] = {{P::IDC_RATE_SPIN, -1000.0, 1000.0},
                  {P::IDC_TOLERANCE_SPIN, 0.1, 15.0},
                  {P::IDC_STEP_SPIN, 0.1, 15.0}};
    for (const auto& r : ranges) {
        const auto* spin = Find<CNumSpinCtrl>(r.spin);
        EXPECT_EQ(spin->GetMinimum(), r.low);
        EXPECT_EQ(spin->GetMaximum(), r.high);
        EXPECT_EQ(spin->GetStep(), 0.1);
    }
    // Only digits can be typed into the tolerance and pixel step boxes (enabled once linked).
    Click(P::IDC_LINK);
    QLineEdit* tolerance = Find<QLineEdit>(P::IDC_TOLERANCE);
    // A disabled box takes no typed keys, which would make the check below fail for the wrong
    // reason.
    ASSERT_TRUE(tolerance->isEnabled());
    tolerance->clear();
    // Of the three keys only the digit may arrive; the letter and the minus sign are refused while
    // typing.
    QTest::keyClicks(tolerance, "3x-");
    EXPECT_EQ(tolerance->text(), "3");
    // With true the values go from the boxes to the members, so m_tolerance follows the typed text
    // only after this call.
    panel->UpdateData(true);
    EXPECT_EQ(panel->m_tolerance, 3.0);
}

TEST_F(FocuserTabTest, EveryControlHasItsTooltip) {
    Open();
    EXPECT_EQ(ToolTipPlainText(Find(P::IDC_HELP)), "Help for the Focuser tab");
    EXPECT_EQ(ToolTipPlainText(Find(P::IDC_CANCEL)),
              "Cancel a running auto-focus or calibration sequence");
    // The spin control shows the same help as the box it belongs to.
    EXPECT_EQ(ToolTipPlainText(Find(P::IDC_RATE)), ToolTipPlainText(Find(P::IDC_RATE_SPIN)));
    for (int id :
         {P::IDC_LINK, P::IDC_UNLINK, P::IDC_CALIBRATE, P::IDC_ASCOM, P::IDC_RATE, P::IDC_PULSE,
          P::IDC_TOLERANCE, P::IDC_AUTO, P::IDC_STEP, P::IDC_IN, P::IDC_OUT}) {
        EXPECT_FALSE(ToolTipPlainText(Find(id)).isEmpty()) << id;
    }
    EXPECT_TRUE(ToolTipPlainText(Find(P::IDC_ASCOM)).contains("https://ascom-standards.org"));
}

}  // namespace
}  // namespace vexalo
