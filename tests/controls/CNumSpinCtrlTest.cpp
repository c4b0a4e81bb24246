/*
 * Checks a spin control that keeps its value as the text of a linked line edit, the buddy. Setting
 * a value formats it into that text, getting one parses it back, and a step reads the text, adds
 * delta times step, applies the bound and writes the result. A separate integer position maps the
 * value onto the number of steps in the range, which is why the tests set range and step before
 * ConfigureRange. The controls are widgets, so a QApplication must exist before these tests run.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <ostream>

#include "../support/TestCaseName.h"
#include "controls/CNumSpinCtrl.h"

namespace vexalo {
namespace {

// --- FormatValue ----------------------------------------------------------------------------

struct FormatCase {
    // With -1 the number takes the general %g form with six significant digits, so 1234567 becomes
    // 1.23457e+06 and 12 gets no decimals.
    int decimals;
    // Drops zeros at the end of the fraction, and the point if nothing follows it: 3.0 with three
    // decimals gives "3", not "3.000". Zeros of a whole number stay, as in "100", and an exponent
    // is kept, as in "1e+20".
    bool trimZeros;
    double value;
    const char* text;
};

// Googletest finds this overload by argument type and uses it to describe a case; otherwise it
// would print the struct as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.value << " decimals " << c.decimals << (c.trimZeros ? " trimmed" : "");
}

class FormatValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValueTest, Formats) {
    const FormatCase& c = GetParam();
    CNumSpinCtrl spin;
    spin.SetDecimals(c.decimals);
    spin.SetTrimTrailingZeros(c.trimZeros);
    EXPECT_EQ(spin.FormatValue(c.value).toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatValueTest,
    ::testing::Values(FormatCase{2, false, 0.5, "0.50"}, FormatCase{1, false, 12, "12.0"},
                      FormatCase{2, false, 15.0, "15.00"}, FormatCase{1, false, -2.5, "-2.5"},
                      FormatCase{0, false, 7.0, "7"}, FormatCase{-1, false, 0.25, "0.25"},
                      FormatCase{-1, false, 12, "12"},
                      FormatCase{-1, false, 1234567, "1.23457e+06"},
                      // A value that %g writes with an exponent keeps the exponent form.
                      FormatCase{2, false, 1e20, "1.00e+20"}, FormatCase{3, true, 2.5, "2.5"},
                      FormatCase{3, true, 3.0, "3"}, FormatCase{3, true, 0.125, "0.125"},
                      FormatCase{3, true, 1e20, "1e+20"}, FormatCase{3, true, 1.5e-7, "1.5e-07"},
                      FormatCase{0, true, 100, "100"}),
    [](const ::testing::TestParamInfo<FormatCase>& param) {
        std::ostringstream text;
        // Value, decimals and trimming all go into the name because the same value occurs with
        // several settings, and googletest refuses duplicate names.
        text << param.param.value << "_Decimals" << param.param.decimals
             << (param.param.trimZeros ? "_Trimmed" : "");
        return vexalo::testing::CaseName(text.str());
    });

TEST(CNumSpinCtrlTest, ACustomFormatTakesThePlaceOfFormatValue) {
    QLineEdit buddy;
    CNumSpinCtrl spin;
    spin.SetBuddy(&buddy);
    spin.SetFormatString("%.3f s");
    spin.SetValue(2.5);
    EXPECT_EQ(buddy.text(), "2.500 s");
    // A format that does not take exactly one double is not used.
    spin.SetFormatString("%s %d");
    // With the unusable format refused, the decimals count again. The expected "2.5" also shows
    // that the earlier "%.3f s" is not kept as a fallback, since that would give "2.500 s".
    spin.SetDecimals(1);
    spin.SetValue(2.5);
    EXPECT_EQ(buddy.text(), "2.5");
}

// --- The buddy as the value -------------------------------------------------------------------

struct ReadCase {
    const char* text;
    double value;
};

class GetValueTest : public ::testing::TestWithParam<ReadCase> {};

// Parsing skips leading blanks and stops at the first character that cannot belong to the number,
// so a value written with a unit, such as "3.5 s", can be read back. Text without a leading
// number, including empty text, reads as 0.
TEST_P(GetValueTest, ReadsTheLeadingNumber) {
    QLineEdit buddy(GetParam().text);
    CNumSpinCtrl spin;
    spin.SetBuddy(&buddy);
    EXPECT_DOUBLE_EQ(spin.GetValue(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, GetValueTest,
                         ::testing::Values(ReadCase{"0.50", 0.5}, ReadCase{"  -12.5", -12.5},
                                           ReadCase{"3.5 s", 3.5}, ReadCase{"abc", 0.0},
                                           ReadCase{"", 0.0}, ReadCase{"1e3", 1000.0}),
                         [](const ::testing::TestParamInfo<ReadCase>& param) {
                             std::ostringstream text;
                             // The prefix keeps the name from being empty for the case with empty
                             // text.
                             text << "Text_" << param.param.text;
                             return vexalo::testing::CaseName(text.str());
                         });

// The control holds no value of its own: without a line edit, 5.0 has nowhere to go and the next
// read still gives 0. A step must also be harmless in this state.
TEST(CNumSpinCtrlTest, WithoutABuddyTheValueIsZeroAndSetValueDoesNothing) {
    CNumSpinCtrl spin;
    EXPECT_EQ(spin.GetValue(), 0.0);
    spin.SetValue(5.0);
    EXPECT_EQ(spin.GetValue(), 0.0);
    EXPECT_EQ(spin.OnDeltaPos(1), 0);
}

// Either object may be destroyed first. The inner block ends the line edit's life while the
// control lives on, so a plain stored pointer would dangle and the reads after the block would use
// freed memory.
TEST(CNumSpinCtrlTest, ABuddyDestroyedFirstIsForgotten) {
    CNumSpinCtrl spin;
    {
        QLineEdit buddy("3");
        spin.SetBuddy(&buddy);
        EXPECT_EQ(spin.GetValue(), 3.0);
    }
    EXPECT_EQ(spin.GetBuddy(), nullptr);
    EXPECT_EQ(spin.GetValue(), 0.0);
}

// --- ConfigureRange and SyncIntegerPosition ---------------------------------------------------

struct RangeCase {
    double minimum, maximum, step;
    // The distance between the bounds divided by the step, rounded to the nearest integer: (15.0 -
    // 0.25) / 0.01 gives 1475. It is limited to the largest int, which is also the result for a
    // zero step unless the distance is zero too.
    int integerRange;
};

class ConfigureRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ConfigureRangeTest, CountsThePositions) {
    const RangeCase& c = GetParam();
    CNumSpinCtrl spin;
    spin.SetRange(c.minimum, c.maximum);
    spin.SetStep(c.step);
    spin.ConfigureRange();
    EXPECT_EQ(spin.GetIntegerRange(), c.integerRange);
}

INSTANTIATE_TEST_SUITE_P(
    Instances, ConfigureRangeTest,
    ::testing::Values(RangeCase{0.25, 15.0, 0.01, 1475},       // minimum wait
                      RangeCase{-1000.0, 1000.0, 0.1, 20000},  // focuser rate
                      RangeCase{0.1, 15.0, 0.1, 149},          // tolerance and pixel step
                      RangeCase{0.0, 1.0, 0.4, 3},             // 2.5 rounds half up
                      RangeCase{15.0, 0.25, 0.01, 1475},       // the distance counts
                      RangeCase{0.0, 1e12, 1e-3, 2147483647},  // capped
                      RangeCase{0.0, 1.0, 0.0, 2147483647},    // an unconfigured step
                      RangeCase{1.0, 1.0, 0.0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& param) {
        std::ostringstream text;
        text << param.param.minimum << "_To_" << param.param.maximum << "_By_" << param.param.step;
        return vexalo::testing::CaseName(text.str());
    });  // no distance and no step

TEST(CNumSpinCtrlTest, SyncIntegerPositionMapsTheValueOntoTheRange) {
    CNumSpinCtrl spin;
    spin.SetRange(0.25, 15.0);
    spin.SetStep(0.01);
    spin.ConfigureRange();
    // The position is the distance from the minimum in steps, held between 0 and 1475. For 1.0
    // that is 0.75 / 0.01 = 75; 7.625 lies exactly halfway at 737.5 and rounds up to 738. Values
    // outside the range, such as 0.1 and 20.0, land on the ends.
    const struct {
        double value;
        int position;
    } cases[] = {{0.25, 0}, {15.0, 1475}, {0.1, 0}, {20.0, 1475}, {1.0, 75}, {7.625, 738}};
    for (const auto& c : cases) {
        spin.SyncIntegerPosition(c.value);
        EXPECT_EQ(spin.GetPos32(), c.position) << c.value;
    }
}

// Equal bounds leave a span of zero, onto which no value can be mapped, so both ConfigureRange and
// the later syncs must leave the position as it was.
TEST(CNumSpinCtrlTest, WithMinimumEqualToMaximumThePositionNeverChanges) {
    QLineEdit buddy("5");
    CNumSpinCtrl spin;
    spin.SetBuddy(&buddy);
    spin.SyncIntegerPosition(50.0);
    // Remembered rather than written as a number, so the test does not depend on the range a new
    // control starts with.
    const int before = spin.GetPos32();
    spin.SetRange(5.0, 5.0);
    spin.SetStep(1.0);
    spin.ConfigureRange();
    spin.SyncIntegerPosition(-3.0);
    spin.SyncIntegerPosition(9.0);
    EXPECT_EQ(spin.GetPos32(), before);
}

// --- The spin step ---------------------------------------------------------------------------

struct StepCase {
    const char* name;
    double minimum, maximum, step;
    int decimals;
    // Decides what happens beyond a bound: 14.99 plus five steps of 0.01 is 15.04, which becomes
    // 15.00 without wrapping and jumps to the minimum 0.25 with it.
    bool wrap;
    const char* before;
    // Counted in steps, with the sign giving the direction: -25 at a step of 0.01 takes 1.00 to
    // 0.75.
    int delta;
    const char* after;
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.name;
}

class DeltaPosTest : public ::testing::TestWithParam<StepCase> {};

// The step starts from the text already in the line edit, even if that lies outside the range.
// Going down from 40 gives 39.9 although the maximum is 15, because only the minimum is checked on
// the way down; going down from 0.10 gives 0.09, which is raised to the minimum 0.25.
TEST_P(DeltaPosTest, StepsTheBuddy) {
    const StepCase& c = GetParam();
    QLineEdit buddy(c.before);
    CNumSpinCtrl spin;
    spin.SetStep(c.step);
    spin.SetDecimals(c.decimals);
    spin.SetRange(c.minimum, c.maximum);
    spin.SetWrap(c.wrap);
    spin.SetBuddy(&buddy);
    spin.ConfigureRange();
    EXPECT_EQ(spin.OnDeltaPos(c.delta), 0);
    EXPECT_EQ(buddy.text().toStdString(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DeltaPosTest,
    ::testing::Values(
        StepCase{"up", 0.25, 15.0, 0.01, 2, false, "1.00", 5, "1.05"},
        StepCase{"down", 0.25, 15.0, 0.01, 2, false, "1.00", -25, "0.75"},
        StepCase{"past the maximum clamps", 0.25, 15.0, 0.01, 2, false, "14.99", 5, "15.00"},
        StepCase{"past the minimum clamps", 0.25, 15.0, 0.01, 2, false, "0.30", -10, "0.25"},
        StepCase{"past the maximum wraps", 0.25, 15.0, 0.01, 2, true, "14.99", 5, "0.25"},
        StepCase{"past the minimum wraps", 0.25, 15.0, 0.01, 2, true, "0.25", -1, "15.00"},
        StepCase{"rate", -1000.0, 1000.0, 0.1, 1, false, "-2.5", 10, "-1.5"},
        // Only the bound in the step's direction is enforced.
        StepCase{"below the minimum, up", 0.25, 15.0, 0.01, 2, false, "0.10", 1, "0.11"},
        StepCase{"unreadable text counts as 0", 0.25, 15.0, 0.01, 2, false, "abc", 5, "0.05"},
        StepCase{"above the maximum, down", 0.1, 15.0, 0.1, 1, false, "40", -1, "39.9"},
        StepCase{"below the minimum, down", 0.25, 15.0, 0.01, 2, false, "0.10", -1, "0.25"},
        // 0.2 + 0.1 lies above 0.3 by rounding noise only (well below 1e-9): not clamped.
        StepCase{"rounding noise stays", 0.0, 0.3, 0.1, -1, false, "0.2", 1, "0.3"}),
    [](const ::testing::TestParamInfo<StepCase>& param) {
        std::ostringstream text;
        text << param.param.name;
        return vexalo::testing::CaseName(text.str());
    });

TEST(CNumSpinCtrlTest, RoundingNoiseAboveTheMaximumIsKept) {
    QLineEdit buddy("0.2");
    CNumSpinCtrl spin;
    spin.SetStep(0.1);
    spin.SetRange(0.0, 0.3);
    spin.SetBuddy(&buddy);
    // Seventeen significant digits make the difference visible. With fewer, both the kept sum and
    // a value clamped to 0.3 would read "0.3", so the matching table case cannot tell them apart.
    spin.SetFormatString("%.17g");
    spin.OnDeltaPos(1);
    EXPECT_EQ(buddy.text(), "0.30000000000000004");  // the step's own sum, not the maximum
}

TEST(CNumSpinCtrlTest, AStepReportsTheNewValue) {
    QLineEdit buddy("1.0");
    CNumSpinCtrl spin;
    spin.SetStep(0.1);
    spin.SetDecimals(1);
    spin.SetRange(0.1, 15.0);
    spin.SetBuddy(&buddy);
    double reported = 0.0;
    // A lambda connected without a context object runs directly inside the emit, so the value is
    // there as soon as OnDeltaPos returns. If no signal came, the initial 0.0 would fail the
    // check.
    QObject::connect(&spin, &CNumSpinCtrl::valueStepped, [&](double v) { reported = v; });
    spin.OnDeltaPos(5);
    EXPECT_NEAR(reported, 1.5, 1e-12);
}

// --- Acceleration --------------------------------------------------------------------------

TEST(AccelerationTest, TheDeltaFollowsTheTimeHeld) {
    // Each entry pairs the seconds held with the delta used from that moment on. The limit is
    // inclusive: 1.99 seconds still gives 5 and 2.0 gives 25. The last entry applies for as long
    // as the hold lasts.
    const std::vector<SpinAcceleration> wait = {{0, 5}, {2, 25}, {5, 100}};
    const struct {
        double seconds;
        int delta;
    } cases[] = {{0.0, 5}, {1.99, 5}, {2.0, 25}, {4.99, 25}, {5.0, 100}, {60.0, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(AccelerationDelta(wait, c.seconds), c.delta) << c.seconds;
    }
    // With no table at all, a step moves by one.
    EXPECT_EQ(AccelerationDelta({}, 10.0), 1);
    EXPECT_EQ(AccelerationDelta({{1, 4}}, 0.0), 4);  // the first entry before its time
}

TEST(CNumSpinCtrlTest, ArrowsAndKeysStepByTheFirstAcceleration) {
    QLineEdit buddy;
    CNumSpinCtrl spin;
    // The fixed height of 24 puts y = 3 in the upper half, which steps up, and y = 20 in the lower
    // half, which steps down.
    spin.resize(16, 24);
    spin.SetStep(0.01);
    spin.SetDecimals(2);
    spin.SetRange(0.25, 15.0);
    spin.SetBuddy(&buddy);
    spin.ConfigureRange();
    spin.SetValue(1.0);
    spin.SetAccel({{0, 5}, {2, 25}, {5, 100}});

    // Press and release follow at once, so the hold stays within the first entry: 5 steps of 0.01
    // take 1.00 to 1.05.
    QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 3));
    QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_EQ(buddy.text(), "1.05");
    QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 20));
    QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(8, 20));
    EXPECT_EQ(buddy.text(), "1.00");

    // The keys go to the line edit, not to the spin, and must still step the value. Separate key
    // clicks do not build up acceleration: two downs from 1.05 take 0.05 each and end at 0.95.
    QTest::keyClick(&buddy, Qt::Key_Up);
    EXPECT_EQ(buddy.text(), "1.05");
    QTest::keyClick(&buddy, Qt::Key_Down);
    QTest::keyClick(&buddy, Qt::Key_Down);
    EXPECT_EQ(buddy.text(), "0.95");
}

TEST(CNumSpinCtrlTest, ADisabledSpinDoesNotStep) {
    QLineEdit buddy("1.00");
    CNumSpinCtrl spin;
    spin.resize(16, 24);
    spin.SetStep(0.01);
    spin.SetDecimals(2);
    spin.SetBuddy(&buddy);
    // Only the spin is disabled; the line edit stays enabled and still receives the Up key, so the
    // spin itself has to refuse the step.
    spin.setEnabled(false);
    QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 3));
    QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(8, 3));
    QTest::keyClick(&buddy, Qt::Key_Up);
    EXPECT_EQ(buddy.text(), "1.00");
}

}  // namespace
}  // namespace vexalo
