#include <gtest/gtest.h>

#include <ostream>

#include "analysis/ResultText.h"

namespace vexalo {
namespace {

struct AdviceCase {
    double error;
    double offset;
    bool focusInDown;
    bool spoken;
    const char* expected;
};

void PrintTo(const AdviceCase& c, std::ostream* out) {
    *out << c.error << (c.spoken ? " spoken" : " shown");
}

class FocusResultTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(FocusResultTest, FormatsTheAdvice) {
    const AdviceCase& c = GetParam();
    EXPECT_EQ(FormatFocusResult(c.error, c.offset, c.focusInDown, c.spoken), c.expected);
}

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
        AdviceCase{kNoFocusError, 0, true, true, " No focus analysis "}));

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
                      PathCase{"", ""}));

TEST(AnalysisReportTest, HasTheHeaderOffsetCalibrationAndAdviceLines) {
    AnalysisReport report;
    report.path = "C:\\Images\\Focus\\M42_0012.fits";
    report.stackSize = 3;
    report.effectiveStackCount = 3;
    report.advice = FormatFocusResult(-1.26, 0, true, false);
    EXPECT_EQ(FormatAnalysisReport(report),
              " C:\\Images\\Focus\\M42_0012.fits\r\n Stack count: 3/3\r\n Focus IN 1.3 pixels ");

    report.activeOffset = 2.5;
    report.calibrating = true;
    report.calibrationPass = 2;
    report.advice = FormatFocusResult(0.04, 2.5, true, false);
    EXPECT_EQ(FormatAnalysisReport(report),
              " C:\\Images\\Focus\\M42_0012.fits\r\n Stack count: 3/3    Parfocal offset: 2.5"
              "\r\n Calibration pass: 3/6\r\n Parfocal near-perfect ");
}

}  // namespace
}  // namespace vexalo
