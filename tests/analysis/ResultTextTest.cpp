/*
 * Checks the text of a focus analysis: the advice line, numbers with one decimal, shortened paths
 * and the whole report. The first three are table-driven: a struct holds the inputs and the
 * expected text, a fixture without state passes it to one test body through GetParam, and a lambda
 * names the instance from the inputs. These cases share nothing and can run in any order. The
 * report test instead changes one report step by step, so its later expectations rely on fields
 * set earlier.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "../support/TestCaseName.h"
#include "analysis/ResultText.h"

namespace vexalo {
namespace {

struct AdviceCase {
    double error;
    // Zero words the advice as Focus, 1 and 2.5 as Parfocal; the number itself does not appear in
    // the advice.
    double offset;
    // Swaps IN and OUT for the same sign of error.
    bool focusInDown;
    // Adds commas between the words and splits "Par focal"; the "No focus analysis" text is the
    // same either way.
    bool spoken;
    // Compared in full, so the leading and trailing spaces count.
    const char* expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would show the raw bytes.
void PrintTo(const AdviceCase& c, std::ostream* out) {
    *out << c.error << (c.spoken ? " spoken" : " shown");
}

class FocusResultTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(FocusResultTest, FormatsTheAdvice) {
    const AdviceCase& c = GetParam();
    EXPECT_EQ(FormatFocusResult(c.error, c.offset, c.focusInDown, c.spoken), c.expected);
}

// Near-perfect means zero tenths after rounding half up, which makes the limits uneven: 0.05 is
// 0.5 tenths and rounds to 1, -0.05 is -0.5 and rounds to 0, -0.06 is -0.6 and rounds to -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusResultTest,
    ::testing::Values(
        // 1.25 rounds half up to 1.3; a positive error reads IN when IN is not reversed.
        AdviceCase{1.25, 0, false, false, " Focus IN 1.3 pixels "},
        AdviceCase{1.25, 0, true, false, " Focus OUT 1.3 pixels "},
        // -12.5 rounds up to -12: the magnitude shown is 1.2.
        AdviceCase{-1.25, 0, true, false, " Focus IN 1.2 pixels "},
        AdviceCase{-1.25, 0, false, false, " Focus OUT 1.2 pixels "},
        AdviceCase{-1.26, 0, true, false, " Focus IN 1.3 pixels "},
        AdviceCase{0.04, 0, true, false, " Focus near-perfect "},
        AdviceCase{-0.05, 0, true, false, " Focus near-perfect "},
        AdviceCase{0.05, 0, true, false, " Focus OUT 0.1 pixels "},
        AdviceCase{-0.06, 0, true, false, " Focus IN 0.1 pixels "},
        AdviceCase{0.04, 2.5, true, false, " Parfocal near-perfect "},
        AdviceCase{3, 0, true, true, " , Focus, OUT, 3.0, pixels "},
        AdviceCase{-7.5, 1, true, true, " , Par focal, IN, 7.5, pixels "},
        AdviceCase{-7.5, 1, true, false, " Parfocal IN 7.5 pixels "},
        AdviceCase{kNoFocusError, 0, true, false, " No focus analysis "},
        AdviceCase{kNoFocusError, 0, true, true, " No focus analysis "},
        // Half up at other tenths: 0.15 reads 0.2 and -0.15 reads 0.1; 2.45 and -2.45 alike.
        AdviceCase{0.15, 0, false, false, " Focus IN 0.2 pixels "},
        AdviceCase{-0.15, 0, true, false, " Focus IN 0.1 pixels "},
        AdviceCase{2.45, 0, true, true, " , Focus, OUT, 2.5, pixels "},
        AdviceCase{-2.45, 0, true, false, " Focus IN 2.4 pixels "},
        // Any finite error is written out in full, however large; a tiny one is near-perfect.
        AdviceCase{1e62, 0, true, false,
                   " Focus OUT 100000000000000003502199685943161173046080317798311825604870144.0"
                   " pixels "},
        AdviceCase{-1e62, 1, true, true,
                   " , Par focal, IN, "
                   "100000000000000003502199685943161173046080317798311825604870144.0, pixels "},
        AdviceCase{123456789.95, 0, true, false, " Focus OUT 123456790.0 pixels "},
        AdviceCase{1e-300, 0, true, false, " Focus near-perfect "},
        AdviceCase{-1e-300, 0, true, false, " Focus near-perfect "},
        // An error that is not a number was not measured.
        AdviceCase{std::numeric_limits<double>::quiet_NaN(), 0, true, false,
                   " No focus analysis "}),
    [](const ::testing::TestParamInfo<AdviceCase>& param) {
        std::ostringstream text;
        // GoogleTest needs a unique name per instance. Error alone is not enough, since 1.25
        // occurs with both settings of focusInDown, so all four inputs go in.
        text << "Error" << param.param.error << "_Offset" << param.param.offset
             << (param.param.focusInDown ? "_InDown" : "_InUp")
             << (param.param.spoken ? "_Spoken" : "_Shown");
        return vexalo::testing::CaseName(text.str());
    });

struct DecimalCase {
    double value;
    const char* expected;
};

void PrintTo(const DecimalCase& c, std::ostream* out) {
    *out << c.value;
}

class OneDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

// "%.1f" of the exact binary value, as the C library prints it, with every digit.
TEST_P(OneDecimalTest, WritesEveryDigit) {
    EXPECT_EQ(FormatOneDecimal(GetParam().value), GetParam().expected);
}

// Unlike the advice, which reads 1.25 as 1.3, ties here go to the even digit, and a tiny negative
// value keeps its sign as "-0.0". The largest double has 309 digits before the point, so the
// result can be far longer than usual numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneDecimalTest,
    ::testing::Values(
        DecimalCase{0.0, "0.0"}, DecimalCase{2.5, "2.5"}, DecimalCase{-0.8, "-0.8"},
        // 0.25 is exact and ties to even; 0.05 lies just above its decimal.
        DecimalCase{0.25, "0.2"}, DecimalCase{0.05, "0.1"}, DecimalCase{214748364.7, "214748364.7"},
        DecimalCase{-214748364.8, "-214748364.8"},
        DecimalCase{1e62, "100000000000000003502199685943161173046080317798311825604870144.0"},
        DecimalCase{-1e62, "-100000000000000003502199685943161173046080317798311825604870144.0"},
        DecimalCase{std::numeric_limits<double>::max(),
                    "1797693134862315708145274237317043567980705675258449965989174768031572607800"
                    "2853876058955863276687817154045895351438246423432132688946418276846754670353"
                    "7516986049910576551282076245490090389328944075868508455133942304583236903222"
                    "9481658085593321233482747978262041447231687381771809192998812504040261841248"
                    "58368.0"},
        DecimalCase{1e-300, "0.0"}, DecimalCase{-1e-300, "-0.0"},
        DecimalCase{std::numeric_limits<double>::infinity(), "inf"},
        DecimalCase{-std::numeric_limits<double>::infinity(), "-inf"},
        DecimalCase{std::numeric_limits<double>::quiet_NaN(), "nan"}),
    [](const ::testing::TestParamInfo<DecimalCase>& param) {
        std::ostringstream text;
        // The stream writes six significant digits, so 214748364.7 becomes 2.14748e+08; another
        // value that close would get the same name and clash.
        text << "Value_" << param.param.value;
        return vexalo::testing::CaseName(text.str());
    });

struct PathCase {
    const char* path;
    const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.path;
}

class ShortenPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ShortenPathTest, KeepsTheTailThatFits) {
    EXPECT_EQ(ShortenPath(GetParam().path), GetParam().expected);
}

// Whole folders are dropped from the front and "..." takes their place. The Night2 result has 27
// characters; keeping 2020-03-14 as well would make 38, which is too long, while the POSIX result
// of 31 still fits. The file name is never cut, even at 40 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenPathTest,
    ::testing::Values(PathCase{"C:\\Images\\Focus\\M42_0012.fits",
                               "C:\\Images\\Focus\\M42_0012.fits"},
                      PathCase{"D:\\Astro\\Captures\\2020-03-14\\Night2\\Light_00001.fits",
                               "...\\Night2\\Light_00001.fits"},
                      // A 40-character file name in a folder keeps only the name.
                      PathCase{"C:\\a\\0123456789012345678901234567890123456789",
                               "...\\0123456789012345678901234567890123456789"},
                      // Empty pieces are dropped; a network path loses its leading backslashes.
                      PathCase{"\\\\server\\\\share\\f.fit", "server\\share\\f.fit"},
                      PathCase{"M42.fits", "M42.fits"},
                      // POSIX paths keep their own separators and root.
                      PathCase{"/home/astro/m42.fits", "/home/astro/m42.fits"},
                      PathCase{"/home/astro/captures/2020-03-14/Light_00001.fits",
                               ".../2020-03-14/Light_00001.fits"},
                      PathCase{"", ""}),
    [](const ::testing::TestParamInfo<PathCase>& param) {
        std::ostringstream text;
        // The prefix keeps the name from being empty for the empty path.
        text << "Path_" << param.param.path;
        return vexalo::testing::CaseName(text.str());
    });

TEST(AnalysisReportTest, HasTheHeaderOffsetCalibrationAndAdviceLines) {
    AnalysisReport report;
    // ShortenPath returns this path unchanged, so the header line shows it whole.
    report.path = "C:\\Images\\Focus\\M42_0012.fits";
    report.stackSize = 3;
    report.effectiveStackCount = 3;
    // The advice is ready-made text that the report only appends, so it has to be set again
    // whenever the error or offset changes.
    report.advice = FormatFocusResult(-1.26, 0, true, false);
    EXPECT_EQ(FormatAnalysisReport(report),
              " C:\\Images\\Focus\\M42_0012.fits\r\n Stack count: 3/3\r\n Focus IN 1.3 pixels ");

    // A nonzero offset adds its text to the stack count line; the first expectation, with the
    // field left at its default, has none.
    report.activeOffset = 2.5;
    report.calibrating = true;
    // Passes count from zero, so 2 is written as 3/6.
    report.calibrationPass = 2;
    report.advice = FormatFocusResult(0.04, 2.5, true, false);
    EXPECT_EQ(FormatAnalysisReport(report),
              " C:\\Images\\Focus\\M42_0012.fits\r\n Stack count: 3/3    Parfocal offset: 2.5"
              "\r\n Calibration pass: 3/6\r\n Parfocal near-perfect ");

    // Any offset is written in full.
    report.calibrating = false;
    report.activeOffset = -1e62;
    // The missing measurement wins over the offset: the advice says neither Focus nor Parfocal.
    // The calibration line is gone too, although calibrationPass is still 2, because calibrating
    // alone decides it.
    report.advice = FormatFocusResult(kNoFocusError, -1e62, true, false);
    EXPECT_EQ(FormatAnalysisReport(report),
              " C:\\Images\\Focus\\M42_0012.fits\r\n Stack count: 3/3    Parfocal offset: "
              "-100000000000000003502199685943161173046080317798311825604870144.0"
              "\r\n No focus analysis ");
}

}  // namespace
}  // namespace vexalo
