/*
 * Builds buttons of each tested style under a plain parent widget, puts them into a state with
 * SetCheck or with simulated mouse and key events, and reads the result back. State comes back
 * through GetCheck, click commands through a QSignalSpy, and drawing through the pixels of grab().
 * Two table-driven suites cover the check states and the space key, while a fixture with a real
 * active window covers focus and arrow keys in a radio group. The parent is declared before its
 * buttons so that the buttons are destroyed first and leave its child list; the other order would
 * make the parent delete objects on the stack.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <ostream>

#include "../support/TestCaseName.h"
#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"

namespace vexalo {
namespace {

using Style = CVXMFCButton::Style;

// --- Check states -----------------------------------------------------------------------------

struct CheckCase {
    // Goes into the test name together with setTo, so two rows may share a name as long as their
    // setTo differs.
    const char* name;
    Style style;
    int setTo;
    int expected;  // GetCheck afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing row is printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name << " set " << c.setTo;
}

class CheckStateTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckStateTest, SetCheckThenGetCheck) {
    const CheckCase& c = GetParam();
    QWidget parent;
    CVXMFCButton button("Button", c.style, &parent);
    EXPECT_EQ(button.GetCheck(), 0);
    // The return value is 0 whether the state was taken or refused, so only GetCheck tells the two
    // apart.
    EXPECT_EQ(button.SetCheck(c.setTo), 0);
    EXPECT_EQ(button.GetCheck(), c.expected);
}

// State 2 is kept only by the two three-state styles, and a push button stays at 0 whatever it is
// given. Since a fresh button already reads 0, a row expecting 0 cannot tell a refused state from
// a reset; the next test does that from a checked box.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckStateTest,
    ::testing::Values(CheckCase{"push", Style::PushButton, 1, 0},
                      CheckCase{"push", Style::PushButton, 2, 0},
                      CheckCase{"check box", Style::CheckBox, 1, 1},
                      CheckCase{"auto check box", Style::AutoCheckBox, 1, 1},
                      CheckCase{"two-state check box", Style::AutoCheckBox, 2, 0},
                      CheckCase{"three-state", Style::ThreeState, 2, 2},
                      CheckCase{"auto three-state", Style::AutoThreeState, 2, 2},
                      CheckCase{"auto three-state", Style::AutoThreeState, 1, 1},
                      CheckCase{"radio", Style::RadioButton, 1, 1},
                      CheckCase{"auto radio", Style::AutoRadioButton, 1, 1},
                      CheckCase{"auto radio", Style::AutoRadioButton, 2, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& param) {
        std::ostringstream text;
        // The suffix keeps the names unique, which GoogleTest demands: the two "auto radio" rows
        // become "auto radio_Set1" and "auto radio_Set2".
        text << param.param.name << "_Set" << param.param.setTo;
        // The raw text holds spaces and hyphens, which GoogleTest does not accept in a parameter
        // name.
        return vexalo::testing::CaseName(text.str());
    });

TEST(CVXMFCButtonTest, IndeterminateOnATwoStateCheckBoxChangesNothing) {
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoCheckBox, &parent);
    // Starting from 1 shows that the refused 2 leaves the old state standing instead of falling
    // back to 0.
    box.SetCheck(1);
    EXPECT_EQ(box.SetCheck(2), 0);
    EXPECT_EQ(box.GetCheck(), 1);
    EXPECT_FALSE(box.IsIndeterminate());
}

TEST(CVXMFCButtonTest, TheThreeStateStylesBecomeCheckBoxesWithTheFlag) {
    QWidget parent;
    CVXMFCButton manual("A", Style::ThreeState, &parent);
    CVXMFCButton automatic("B", Style::AutoThreeState, &parent);
    // Both styles report the same kind and the same flag, and differ only in whether a click
    // changes the state by itself.
    EXPECT_TRUE(manual.IsCheckBox() && manual.IsThreeState() && !manual.IsAutoCheck());
    EXPECT_TRUE(automatic.IsCheckBox() && automatic.IsThreeState() && automatic.IsAutoCheck());
}

TEST(CVXMFCButtonTest, IndeterminateClearsCheckedAndAnyOtherStateClearsIndeterminate) {
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoThreeState, &parent);
    box.SetCheck(1);
    box.SetCheck(2);
    // Checked and indeterminate are separate flags of which at most one is set, so Qt's own
    // isChecked() is false in state 2.
    EXPECT_FALSE(box.isChecked());
    EXPECT_TRUE(box.IsIndeterminate());
    box.SetCheck(0);
    EXPECT_EQ(box.GetCheck(), 0);
    EXPECT_FALSE(box.IsIndeterminate());
    // Back to 2 first, so that the step to 1 has an indeterminate flag to clear; going from 0 to 1
    // would prove nothing about it.
    box.SetCheck(2);
    box.SetCheck(1);
    EXPECT_EQ(box.GetCheck(), 1);
}

TEST(CVXMFCButtonTest, TheOwnerMayClearTheCheckedRadioButton) {
    QWidget parent;
    CVXMFCButton a("A", Style::AutoRadioButton, &parent);
    CVXMFCButton b("B", Style::AutoRadioButton, &parent);
    a.SetCheck(1);
    // Qt does not let setChecked(false) uncheck the checked button of an exclusive group.
    // SetCheck(0) has to get past that and leave the group with no button checked.
    a.SetCheck(0);
    EXPECT_EQ(a.GetCheck(), 0);
    EXPECT_EQ(b.GetCheck(), 0);
    // Checking again after the forced clear shows that clearing did not switch the exclusivity off
    // for good.
    a.SetCheck(1);
    b.SetCheck(1);  // the group stays exclusive
    EXPECT_EQ(a.GetCheck(), 0);
    EXPECT_EQ(b.GetCheck(), 1);
}

// --- Mouse -------------------------------------------------------------------------------------

TEST(CVXMFCButtonTest, AClickOnAnIndeterminateAutoThreeStateChecksIt) {
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoThreeState, &parent);
    box.resize(100, 30);
    // State 2 leads to 1 on a click, the same as state 0 does with the space key below, because an
    // indeterminate box does not count as checked.
    box.SetCheck(2);
    QSignalSpy clicks(&box, &QAbstractButton::clicked);
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(box.GetCheck(), 1);
    EXPECT_FALSE(box.IsIndeterminate());
    EXPECT_EQ(clicks.count(), 1);
}

TEST(CVXMFCButtonTest, AClickOnAManualCheckBoxOnlyReports) {
    QWidget parent;
    CVXMFCButton box("Box", Style::ThreeState, &parent);
    box.resize(100, 30);
    // With a manual style the owner decides the state, so the click must leave 2 in place and
    // still emit clicked() once for the owner to react to.
    box.SetCheck(2);
    QSignalSpy clicks(&box, &QAbstractButton::clicked);
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(box.GetCheck(), 2);
    EXPECT_EQ(clicks.count(), 1);
}

// --- Keyboard ----------------------------------------------------------------------------------

struct SpaceCase {
    const char* name;
    int before;
    int after;
};

void PrintTo(const SpaceCase& c, std::ostream* out) {
    *out << c.name;
}

class SpaceKeyTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceKeyTest, TogglesOnReleaseWithOneClickCommand) {
    const SpaceCase& c = GetParam();
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoThreeState, &parent);
    box.SetCheck(c.before);
    QSignalSpy clicks(&box, &QAbstractButton::clicked);

    // Press and release are sent separately so that the state between them can be looked at: the
    // button is down, but neither toggled nor reported.
    QTest::keyPress(&box, Qt::Key_Space);
    EXPECT_TRUE(box.isDown());
    EXPECT_EQ(box.GetCheck(), c.before);  // nothing happens before the release
    EXPECT_EQ(clicks.count(), 0);
    QTest::keyRelease(&box, Qt::Key_Space);

    EXPECT_FALSE(box.isDown());
    EXPECT_EQ(box.GetCheck(), c.after);
    // An assertion that stops the test, because the next line reads the first recorded signal and
    // there must be one.
    ASSERT_EQ(clicks.count(), 1);
    // The signal carries the state after the toggle: false for "on" (1 to 0), true for
    // "indeterminate" (2 to 1).
    EXPECT_EQ(clicks.front().front().toBool(), c.after == 1);
}

// The rows cover the three possible start states and none ends in 2, so the space key never brings
// a box back to indeterminate.
INSTANTIATE_TEST_SUITE_P(States, SpaceKeyTest,
                         ::testing::Values(SpaceCase{"off", 0, 1}, SpaceCase{"on", 1, 0},
                                           SpaceCase{"indeterminate", 2, 1}),
                         [](const ::testing::TestParamInfo<SpaceCase>& param) {
                             std::ostringstream text;
                             text << param.param.name;
                             return vexalo::testing::CaseName(text.str());
                         });

TEST(CVXMFCButtonTest, SpaceOnAPushButtonClicksOnce) {
    QWidget parent;
    CVXMFCButton button("Push", Style::PushButton, &parent);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button.GetCheck(), 0);
}

// A window with a push button before a group of radio buttons (and one after), shown and active
// so that the focus moves for real.
class RadioGroupTest : public ::testing::Test {
protected:
    // Creation order matters: it gives the child order used for the layout below and the tab order
    // that the Tab test walks through.
    void SetUp() override {
        before = new CVXMFCButton("Before", Style::PushButton, &window);
        for (const char* text : {"Vexalo Mask", "Vexalo Plus Mask", "Third"}) {
            radios.push_back(new CVXMFCButton(text, Style::AutoRadioButton, &window));
        }
        after = new CVXMFCButton("After", Style::PushButton, &window);
        int y = 0;
        // The children come back in creation order and are stacked at y = 0, 30, 60, 90 and 120.
        // With a height of 25 they do not overlap.
        for (QWidget* w : window.findChildren<CVXMFCButton*>()) {
            w->setGeometry(0, y, 150, 25);
            y += 30;
        }
        radios[0]->SetCheck(1);
        window.show();
        window.activateWindow();
        // A widget only gets real keyboard focus in the active window, so the hasFocus() checks
        // depend on this wait. If it fails, GoogleTest does not run the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        radios[0]->setFocus();
    }

    // Returns the whole group in creation order, so that one comparison such as {0, 1, 0} checks
    // both the new button and that the others were cleared.
    std::vector<int> Checks() const {
        std::vector<int> checks;
        for (CVXMFCButton* radio : radios) {
            checks.push_back(radio->GetCheck());
        }
        return checks;
    }

    // Owns the buttons as their parent; the pointers below are plain views of its children and
    // must not be deleted.
    QWidget window;
    CVXMFCButton* before = nullptr;
    CVXMFCButton* after = nullptr;
    std::vector<CVXMFCButton*> radios;
};

TEST_F(RadioGroupTest, ArrowKeysMoveTheCheckAndTheFocus) {
    // Separate spies show which button reports an arrow key: the one that becomes checked, not the
    // one that is left.
    QSignalSpy firstClicks(radios[0], &QAbstractButton::clicked);
    QSignalSpy secondClicks(radios[1], &QAbstractButton::clicked);

    QTest::keyClick(radios[0], Qt::Key_Right);
    EXPECT_EQ(Checks(), (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(radios[1]->hasFocus());
    EXPECT_EQ(secondClicks.count(), 1);
    EXPECT_EQ(firstClicks.count(), 0);

    // Sent to the second button because it holds the focus now; Up and Left go back, Down and
    // Right go forward.
    QTest::keyClick(radios[1], Qt::Key_Up);
    EXPECT_EQ(Checks(), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(radios[0]->hasFocus());
    EXPECT_EQ(firstClicks.count(), 1);

    // Around the group: up from the first is the last.
    QTest::keyClick(radios[0], Qt::Key_Left);
    EXPECT_EQ(Checks(), (std::vector<int>{0, 0, 1}));
    QTest::keyClick(radios[2], Qt::Key_Down);
    EXPECT_EQ(Checks(), (std::vector<int>{1, 0, 0}));
}

TEST_F(RadioGroupTest, ArrowKeysSkipADisabledButton) {
    // With the middle button disabled, Down from the first has to land on the third.
    radios[1]->setEnabled(false);
    QTest::keyClick(radios[0], Qt::Key_Down);
    EXPECT_EQ(Checks(), (std::vector<int>{0, 0, 1}));
}

TEST_F(RadioGroupTest, TabReachesTheGroupOnlyAtItsCheckedButton) {
    // Moves the check off the first radio button, so that a tab stop at the checked button differs
    // from one at the first in order.
    QTest::keyClick(radios[0], Qt::Key_Down);
    ASSERT_EQ(Checks(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(radios[0]->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(radios[1]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(radios[2]->focusPolicy(), Qt::ClickFocus);

    // The tab stop is made with focus policies: only the checked button accepts Tab. From
    // "Before", Tab therefore passes over the first radio button, and from the second it passes
    // over the third.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(radios[1]->hasFocus());
    QTest::keyClick(radios[1], Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
}

TEST_F(RadioGroupTest, AClickMovesTheTabStop) {
    QTest::mouseClick(radios[2], Qt::LeftButton);
    EXPECT_EQ(Checks(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(radios[2]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(radios[0]->focusPolicy(), Qt::ClickFocus);
}

TEST(CVXMFCButtonTest, AButtonGroupIsTheRadioGroup) {
    QWidget parent;
    CVXMFCButton a("A", Style::AutoRadioButton, &parent);
    CVXMFCButton b("B", Style::AutoRadioButton, &parent);
    CVXMFCButton other("Other", Style::AutoRadioButton, &parent);
    QButtonGroup group;
    group.addButton(&a);
    group.addButton(&b);
    a.SetCheck(1);
    // Has the same parent as the other two but is not in the group, so it can be checked at the
    // same time as a.
    other.SetCheck(1);
    QTest::keyClick(&a, Qt::Key_Down);
    EXPECT_EQ(b.GetCheck(), 1);
    EXPECT_EQ(a.GetCheck(), 0);
    EXPECT_EQ(other.GetCheck(), 1);  // not in the group
}

// --- Layout, images and the tooltip of a cut caption ---------------------------------------------

TEST(CVXMFCButtonTest, ContentSizeIsMarginImageGapAndText) {
    QWidget parent;
    CVXMFCButton button("Save", Style::PushButton, &parent);
    button.SetImage(ImageId::kSave);
    const QFontMetrics metrics(button.font());
    // With a text 40 wide and 15 high, for example, the expected size is 3 + 16 + 5 + 40 = 64 by
    // max(16, 15) + 14 = 30.
    const QSize text = metrics.size(Qt::TextSingleLine, "Save");
    EXPECT_EQ(button.SizeToContent(true),
              QSize(3 + 16 + 5 + text.width(), std::max(16, text.height()) + 14));
    button.SetImageTextGap(0);
    EXPECT_EQ(button.SizeToContent(),
              QSize(3 + 16 + text.width(), std::max(16, text.height()) + 14));
    // The call without an argument also resized the button, so its size now equals the computed
    // one.
    EXPECT_EQ(button.size(), button.SizeToContent(true));

    // With no caption the width is margin and image alone; the gap is already 0 from above.
    button.setText("");
    EXPECT_EQ(button.SizeToContent(true), QSize(3 + 16, 16 + 14));
    EXPECT_EQ(button.GetImageHorzMargin(), 3);
    EXPECT_EQ(button.GetVertMargin(), 7);
}

TEST(CVXMFCButtonTest, ACutCaptionShowsInFullAsTooltip) {
    QWidget parent;
    CVXMFCButton button("Auto-align to mask at start-up", Style::AutoCheckBox, &parent);
    button.resize(60, 24);
    // The button is never shown, so grab() is what makes it paint before the tooltip is read.
    button.grab();
    EXPECT_EQ(button.GetOverflowToolTip(), "Auto-align to mask at start-up");

    button.setText("On");
    button.grab();
    EXPECT_TRUE(button.GetOverflowToolTip().isEmpty());

    // A caption with a line break gets no tooltip, although it does not fit in 60 pixels.
    button.setText("Two lines\nthat are far too long to fit");
    button.grab();
    EXPECT_TRUE(button.GetOverflowToolTip().isEmpty());

    button.setText("Auto-align to mask at start-up");
    // The same caption as at the start, now with enough room, so the width alone makes the
    // difference.
    button.resize(400, 24);
    button.grab();
    EXPECT_TRUE(button.GetOverflowToolTip().isEmpty());
}

// The colour drawn near the centre of the button's image (the image sits at the left margin,
// centred vertically), on the diagonal stroke of the off images.
QColor ImageCentre(CVXMFCButton& button) {
    const QImage image = button.grab().toImage();
    // Column 7 of the image behind the margin of 3. In a button 24 high the image starts at y = 4,
    // so y = 12 is its row 8.
    return image.pixelColor(3 + 7, button.height() / 2);
}

// The limits are wide enough for shades of the colour, yet exclude those of Reddish: green cannot
// be above 120 and below 100 at once.
bool Greenish(QColor c) {
    return c.green() > 120 && c.red() < 100;
}
bool Reddish(QColor c) {
    return c.red() > 150 && c.green() < 100;
}

TEST(CVXMFCButtonTest, CheckBoxesAndRadioButtonsShowTheirOffAndOnImages) {
    for (Style style : {Style::AutoCheckBox, Style::AutoRadioButton}) {
        // A new button in each round, so that both styles start in the off state.
        QWidget parent;
        CVXMFCButton button("Option", style, &parent);
        button.resize(120, 24);
        EXPECT_TRUE(Reddish(ImageCentre(button)));
        button.SetCheck(1);
        EXPECT_TRUE(Greenish(ImageCentre(button)));
    }
}

TEST(CVXMFCButtonTest, TheIndeterminateStateHasItsOwnImage) {
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoThreeState, &parent);
    box.resize(120, 24);
    QImage blue(16, 16, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    box.SetIndeterminateImage(QPixmap::fromImage(blue));
    box.SetCheck(2);
    EXPECT_EQ(ImageCentre(box), QColor(0, 0, 255));
    box.SetCheck(1);
    EXPECT_TRUE(Greenish(ImageCentre(box)));
}

TEST(CVXMFCButtonTest, ADisabledButtonGreysAnImageWithoutADisabledVariant) {
    QWidget parent;
    CVXMFCButton box("Box", Style::AutoCheckBox, &parent);
    box.resize(120, 24);
    box.SetCheck(1);
    box.setEnabled(false);
    const QColor c = ImageCentre(box);
    // Grey has nearly equal channels; the limit of 40 leaves room for a slight tint.
    EXPECT_LT(std::abs(c.red() - c.green()), 40) << c.name().toStdString();

    QImage yellow(16, 16, QImage::Format_ARGB32);
    yellow.fill(QColor(255, 255, 0));
    // The third image is the one for the disabled state. It has to appear exactly as given,
    // without being greyed.
    box.SetCheckedImage(ButtonImage(ImageId::kCheckOn), {}, QPixmap::fromImage(yellow));
    EXPECT_EQ(ImageCentre(box), QColor(255, 255, 0));
}

TEST(CVXMFCButtonTest, TheImagesLightGreyBackgroundShowsTheFace) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(palette);
    parent.resize(120, 24);
    CVXMFCButton box("Box", Style::AutoCheckBox, &parent);  // transparent, no border
    // At this height the image's corner lies at x = 3 and y = (24 - 16) / 2 = 4.
    box.setGeometry(0, 0, 120, 24);
    // The image's top-left pixel is background: the parent shows through it.
    EXPECT_EQ(parent.grab().toImage().pixelColor(3, 4), QColor(10, 20, 30));
}

TEST(CVXMFCButtonTest, AnImageWithoutTextIsCentred) {
    QWidget parent;
    CVXMFCButton help("", Style::PushButton, &parent);
    help.SetImage(ImageId::kHelp);
    help.SetFlatStyle(CVXMFCButton::FlatStyle::SemiFlat);
    help.resize(40, 30);
    const QImage image = help.grab().toImage();
    // A centred image of 16 pixels starts at x = 12 in a button 40 wide, so x = 15 is its column
    // 3.
    const QColor centre = image.pixelColor(20 - 5, 15);  // the badge's left half
    EXPECT_GT(centre.blue(), 150) << centre.name().toStdString();
}

TEST(CVXMFCButtonTest, ATransparentButtonShowsNoFaceAndAnOpaqueOneItsFaceColour) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(palette);
    parent.resize(120, 40);
    CVXMFCButton tab("Capture", Style::PushButton, &parent);
    tab.SetFlatStyle(CVXMFCButton::FlatStyle::Flat);
    // Set before the button is made transparent: transparency has to hide this colour, and
    // switching it off has to bring it back.
    tab.SetFaceColor(QColor(233, 36, 39));
    tab.SetTransparent(true);
    tab.setGeometry(0, 0, 100, 30);
    // Two pixels below the top edge the centred caption is out of the way, so the pixel is pure
    // background or pure face.
    EXPECT_EQ(parent.grab().toImage().pixelColor(50, 2), QColor(10, 20, 30));
    tab.SetTransparent(false);
    EXPECT_EQ(parent.grab().toImage().pixelColor(50, 2), QColor(233, 36, 39));
}

}  // namespace
}  // namespace vexalo
