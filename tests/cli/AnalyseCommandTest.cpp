/*
 * Exercises the analyse command end to end: the AnalyseCommandTest cases write files into a
 * temporary folder or pick stored sample images, pass an argument list to RunAnalyseCommand, and
 * check the exit status, standard output and standard error. Analyse captures those three results,
 * and JsonLines splits --json output into one parsed object per input file. WritePlusStar supplies
 * an image whose correct reading is known beforehand. File order matters within a run, since the
 * stack and the first-pass alignment depend on the files that came earlier. The parameterised
 * cases near the end test TerminalName and IsValidUtf8 directly, without running the command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/TestCaseName.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "cli/AnalyseCommand.h"
#include "cli/PrintableName.h"

namespace vexalo {
namespace {

using Json = nlohmann::json;
using testing::TemporaryFolder;

struct AnalyseRun {
    // Starts at a value no test expects. The tests look for 0 when the files gave readings or help
    // was asked for, 1 when some file gave no reading, and 2 when the arguments are refused.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command in-process with fresh streams, so no text carries over between calls and the
// two outputs can be checked apart.
AnalyseRun Analyse(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    AnalyseRun run;
    run.status = RunAnalyseCommand(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Expects one complete JSON value per line. Json::parse throws on a blank line, on stray text and
// on invalid UTF-8 inside a string, so a test that gets past this call has also shown that the
// output is well-formed. Empty text gives an empty vector, which is why callers assert the line
// count before indexing.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// A 160 x 160 star with the Plus mask's nine spikes at rotation 0, crossing at the star.
std::string WritePlusStar(const TemporaryFolder& folder, const std::string& name) {
    testing::SyntheticStarSpec plan;
    plan.width = 160;
    plan.height = 160;
    // Row and column differ from each other and from the middle of the image (80), so a swapped
    // axis or a default to the centre would show up in the star position checks.
    plan.centreColumn = 75.0;
    plan.centreRow = 82.0;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    for (int group = 0; group < 3; ++group) {
        const double h = 120.0 * group;
        // Each group adds its main direction and one 10 degrees to either side. With h = 120 the
        // angles are -120, -110 and -130; the three groups together give nine.
        for (double side : {0.0, 10.0, -10.0}) {
            plan.spikes.push_back(testing::SpikeSpec{0.0, 0.0, -h + side, 600.0, 1.2});
        }
    }
    CFITSFile image;
    testing::DrawSyntheticStar(plan, image);
    testing::FitsSpec fits;
    // In FITS, a BITPIX of -32 means 32-bit floating point, so the drawn pixel values are not
    // rounded to integers.
    fits.bitpix = -32;
    fits.axes = {image.width, image.height};
    fits.values.assign(image.Pixels(), image.Pixels() + image.width * image.height);
    const auto path = folder / name;
    // ASSERT_EQ can only be used in a function returning void, so a failed write is recorded as a
    // failure here and the path is still returned.
    EXPECT_EQ(testing::WriteFits(path, fits), "");
    return path.string();
}

TEST(AnalyseCommandTest, JsonLinesHoldExactlyTheDocumentedFields) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    const std::string missing = (folder / "missing.fits").string();
    // The missing file sits between two readable ones, so this one run shows both how a failure is
    // reported and what it does to the stack. Alignment is turned off and the radius fixed so that
    // the values below can be compared exactly.
    const AnalyseRun run = Analyse({"--json", "--mask", "plus", "--no-auto-align", "--radius", "20",
                                    "--stack", "2", "--offset", "0.5", star, missing, star});
    // One file without a reading is enough for status 1, even though the other two succeed.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(missing), std::string::npos);
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    // The comparison is for equality, so a new or renamed output field must be changed here too.
    // The line for the missing file must have the same keys, with nulls where there is no value.
    // The optional file_bytes field is left out because these file names are valid UTF-8; another
    // test covers it.
    const std::set<std::string> fields = {"file",
                                          "loaded",
                                          "width",
                                          "height",
                                          "star_row",
                                          "star_col",
                                          "star_row_fine",
                                          "star_col_fine",
                                          "star_flux",
                                          "background",
                                          "star_extent_radius",
                                          "aligned",
                                          "mask_rotation",
                                          "annulus_radius",
                                          "annulus_width",
                                          "stack_size",
                                          "stack_count",
                                          "focus_error",
                                          "sector_errors",
                                          "fit_error",
                                          "fit_sector_errors",
                                          "fit_confidence",
                                          "confidence",
                                          "refusal",
                                          "estimate",
                                          "advice",
                                          "spoken",
                                          "report"};
    for (const Json& line : lines) {
        std::set<std::string> keys;
        for (const auto& item : line.items()) {
            keys.insert(item.key());
        }
        EXPECT_EQ(keys, fields);
    }
    const Json& first = lines[0];
    EXPECT_TRUE(first["loaded"].get<bool>());
    EXPECT_EQ(first["width"], 160);
    EXPECT_EQ(first["star_row"], 82);
    EXPECT_EQ(first["star_col"], 75);
    EXPECT_NEAR(first["star_row_fine"].get<double>(), 82.0, 0.1);
    EXPECT_FALSE(first["aligned"].get<bool>());
    EXPECT_EQ(first["annulus_radius"], 20);
    EXPECT_EQ(first["stack_size"], 1);
    EXPECT_EQ(first["stack_count"], 2);
    ASSERT_TRUE(first["sector_errors"].is_array());
    EXPECT_EQ(first["sector_errors"].size(), 3u);
    // Spikes crossing at the star: every sector is in focus; the offset is subtracted.
    for (const Json& sector : first["sector_errors"]) {
        EXPECT_NEAR(sector.get<double>(), 0.0, 0.3);
    }
    // The sectors read about 0 and the offset is 0.5, so the focus error is 0 - 0.5 = -0.5. The
    // sector errors above stay near 0, which shows that the offset is applied to the overall
    // figure and not to the sectors.
    EXPECT_NEAR(first["focus_error"].get<double>(), -0.5, 0.3);
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // "starts with".
    EXPECT_EQ(first["advice"].get<std::string>().rfind(" Parfocal ", 0), 0u);
    EXPECT_EQ(first["spoken"].get<std::string>().rfind(" , Par focal, ", 0), 0u);
    EXPECT_NE(first["report"].get<std::string>().find("Parfocal offset: 0.5"), std::string::npos);
    // A reading: how far it can be trusted, and no reason for refusing it.
    ASSERT_TRUE(first["confidence"].is_number());
    EXPECT_GE(first["confidence"].get<double>(), 0.0);
    EXPECT_LE(first["confidence"].get<double>(), 1.0);
    EXPECT_TRUE(first["refusal"].is_null());

    // The unreadable file has its analysis fields null; the stack carries on past it.
    EXPECT_FALSE(lines[1]["loaded"].get<bool>());
    EXPECT_TRUE(lines[1]["focus_error"].is_null());
    EXPECT_TRUE(lines[1]["report"].is_null());
    // The third file is the second one loaded, so the stack holds 2. A size of 1 would mean that
    // the failed file had reset the stack.
    EXPECT_EQ(lines[2]["stack_size"], 2);
}

// The same star is passed twice for each set of options. Only the first pass may align, whether
// that comes from the default or from --align; the second must report false in all three cases, so
// --align acts once and not on each file.
TEST(AnalyseCommandTest, FirstPassAlignsWithAutoAlignOrWhenAsked) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    for (const auto& [options, alignedFirst] :
         std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"--mask", "plus"}, true},
             {{"--mask", "plus", "--no-auto-align"}, false},
             {{"--mask", "plus", "--no-auto-align", "--align"}, true}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--json", star, star});
        const std::vector<Json> lines = JsonLines(Analyse(arguments).out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["aligned"].get<bool>(), alignedFirst);
        EXPECT_FALSE(lines[1]["aligned"].get<bool>());
    }
}

// Numbers that parse but lie outside the range are moved to the nearest limit and the run goes on,
// whereas unknown words, unparsable numbers, unknown options and missing values stop it with
// status 2.
TEST(AnalyseCommandTest, ValuesOutOfRangeAreClampedAndBadOnesRefused) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    const std::vector<Json> lines =
        JsonLines(Analyse({"--json", "--mask", "plus", "--no-auto-align", "--rotation", "80",
                           "--radius", "2", "--width", "99", "--stack", "0", star})
                      .out);
    ASSERT_EQ(lines.size(), 1u);
    // The limits reached are 65 for a rotation of 80, 16 for a radius of 2, 32 for a width of 99
    // and 1 for a stack of 0.
    EXPECT_EQ(lines[0]["mask_rotation"], 65);
    EXPECT_EQ(lines[0]["annulus_radius"], 16);
    EXPECT_EQ(lines[0]["annulus_width"], 32);
    EXPECT_EQ(lines[0]["stack_count"], 1);

    // The last two entries are an option without its value and an empty argument list. The others
    // name a readable star, so the refusal must come from the bad option and not from the file.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--mask", "round", star},
                                               {"--rotation", "ten", star},
                                               {"--reverse", "2", star},
                                               {"--offset", "nan", star},
                                               {"--bogus", star},
                                               {"--stack"},
                                               {}}) {
        const AnalyseRun run = Analyse(bad);
        // The empty list has no first element, so the failure message must test for that before
        // indexing.
        EXPECT_EQ(run.status, 2) << (bad.empty() ? "" : bad[0]);
        EXPECT_FALSE(run.err.empty());
    }
    // Help succeeds without a file and goes to standard output, unlike the empty argument list
    // above, which is an error.
    const AnalyseRun help = Analyse({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--mask", "--rotation", "--radius", "--width", "--stack", "--aspect",
                               "--no-auto-align", "--align", "--offset", "--reverse", "--json"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

TEST(AnalyseCommandTest, TextOutputIsTheReportOfEachPass) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    const AnalyseRun run = Analyse({"--mask", "plus", "--no-auto-align", star});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(" Stack count: 1/1\n"), std::string::npos);
    // The report field in the JSON output ends its lines with "\r\n", as the offset test checks;
    // the text form must have plain newlines instead.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// Checks both ends of the offset range. In tenths the limits are 2147483647 and -2147483648, so
// 214748364.7 and -214748364.8 are the last values accepted. An offset of 214748364.75 is
// 2147483647.5 tenths, half a tenth too far, and must be refused rather than cut down to fit.
TEST(AnalyseCommandTest, OffsetMustBeOneTheSettingsCanHold) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    // The settings store tenths of a pixel in a 32-bit signed integer.
    for (const char* offset : {"1e62", "-1e62", "1e308", "214748364.75", "-214748364.86"}) {
        const AnalyseRun run = Analyse({"--mask", "plus", "--offset", offset, star});
        EXPECT_EQ(run.status, 2) << offset;
        // The message has to state the accepted range, and no analysis output may appear, although
        // the star file itself is readable.
        EXPECT_NE(run.err.find("-214748364.8..214748364.7"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << offset;
    }
    // The two limits must come back digit for digit. 0.25 is 2.5 tenths and is kept as 2, so the
    // report shows 0.2.
    for (const auto& [offset, shown] : std::vector<std::pair<std::string, std::string>>{
             {"214748364.7", "214748364.7"}, {"-214748364.8", "-214748364.8"}, {"0.25", "0.2"}}) {
        const AnalyseRun run =
            Analyse({"--json", "--mask", "plus", "--no-auto-align", "--offset", offset, star});
        EXPECT_EQ(run.status, 0) << offset;
        const std::vector<Json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        const std::string report = lines[0]["report"].get<std::string>();
        EXPECT_NE(report.find("Parfocal offset: " + shown + "\r\n"), std::string::npos) << report;
        // The advice holds the whole number and nothing else.
        const std::string advice = lines[0]["advice"].get<std::string>();
        EXPECT_EQ(advice.rfind(" Parfocal ", 0), 0u) << advice;
        // The set contains neither a minus nor a plus sign, so a negative number or an exponent
        // such as 2e+08 in the advice fails here, as does any leftover character from a badly
        // shortened number.
        EXPECT_EQ(advice.find_first_not_of(" ParfocalINOUTpixels0123456789."), std::string::npos)
            << advice;
    }
}

// Covers images that load but cannot be measured. They count as failures for the exit status,
// their result fields are null, and the stack of the stars around them is left as it was.
TEST(AnalyseCommandTest, AFrameWithoutAStarGivesNoErrorAndIsNotStacked) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star.fits");
    // A cloud: sky and noise, the size of the star frames.
    testing::FitsSpec cloud;
    cloud.bitpix = -32;
    cloud.axes = {160, 160};
    // The fixed seed makes the noise repeat from run to run. Another standard library may turn the
    // same random bits into different normal values, so the test must not rely on single pixels.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(100.0, 10.0);
    for (int i = 0; i < 160 * 160; ++i) {
        cloud.values.push_back(noise(random));
    }
    const std::string cloudFile = (folder / "cloud.fits").string();
    ASSERT_EQ(testing::WriteFits(cloudFile, cloud), "");
    // A single pixel: a star, maybe, but no annulus to find its spikes in.
    testing::FitsSpec pixel;
    pixel.bitpix = -32;
    pixel.axes = {1, 1};
    pixel.values = {500.0};
    const std::string pixelFile = (folder / "pixel.fits").string();
    ASSERT_EQ(testing::WriteFits(pixelFile, pixel), "");

    const AnalyseRun run = Analyse({"--json", "--mask", "plus", "--no-auto-align", "--radius", "20",
                                    "--stack", "2", star, cloudFile, star, pixelFile});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(cloudFile + ": no focus measurement: no star"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(pixelFile + ": no focus measurement"), std::string::npos) << run.err;
    // The search is for the full path of the star, so this shows that the messages name only the
    // files without a measurement.
    EXPECT_EQ(run.err.find(star), std::string::npos) << run.err;
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0]["focus_error"].is_number());
    // The braces build a list of copies of the two objects: the cloud and the single pixel. Both
    // must have loaded, which sets them apart from an unreadable file, whose loaded field is
    // false.
    for (const Json& none : {lines[1], lines[3]}) {
        EXPECT_TRUE(none["loaded"].get<bool>());
        EXPECT_TRUE(none["focus_error"].is_null());
        EXPECT_TRUE(none["sector_errors"].is_null());
        EXPECT_TRUE(none["star_row"].is_null());
        EXPECT_EQ(none["advice"], " No focus analysis ");
        EXPECT_EQ(none["spoken"], " No focus analysis ");
    }
    // The cloud was not stacked: the next star makes a stack of two.
    EXPECT_EQ(lines[1]["stack_size"], 1);
    // Files 1 and 3 are the stars. If the cloud had been added, the limit of 2 would still give 2
    // here, so the size of 1 checked on the cloud's own line is needed as well.
    EXPECT_EQ(lines[2]["stack_size"], 2);
    EXPECT_TRUE(lines[2]["focus_error"].is_number());
    EXPECT_TRUE(lines[2]["sector_errors"].is_array());

    // The text form prints the report of the cloud as well.
    const AnalyseRun text = Analyse({"--mask", "plus", cloudFile});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("\n No focus analysis \n"), std::string::npos) << text.out;
}

// Real images without the chosen mask's spike pattern give no reading and say why: the
// photographs of a 3-spike mask analysed for the Plus mask, and a sky field without any mask.
TEST(AnalyseCommandTest, ImagesWithoutTheMasksPatternAreRefusedWithTheReason) {
    // Automatic alignment stays on for these runs, so a refusal must also hold after the command
    // has tried to align the mask. The star field is tried with two masks, to show that the
    // refusal does not hang on one pattern.
    const struct {
        const char* file;
        const char* mask;
    } cases[] = {{"jpeg/mask3_photo.jpg", "plus"},
                 {"fits/mask3_crop.fits", "plus"},
                 {"fits/m13.fits", "plus"},
                 {"fits/m13.fits", "standard"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.mask);
        const std::string file = testing::TestDataPath(c.file).string();
        const AnalyseRun run = Analyse({"--json", "--mask", c.mask, file});
        EXPECT_EQ(run.status, 1);
        const std::vector<Json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        const Json& line = lines[0];
        EXPECT_TRUE(line["loaded"].get<bool>());
        EXPECT_TRUE(line["focus_error"].is_null()) << line["focus_error"];
        EXPECT_TRUE(line["confidence"].is_null());
        EXPECT_EQ(line["advice"], " No focus analysis ");
        // Asserted before the string is read, because get<std::string>() throws on a null.
        ASSERT_TRUE(line["refusal"].is_string()) << line["refusal"];
        const std::string refusal = line["refusal"].get<std::string>();
        EXPECT_FALSE(refusal.empty());
        // Standard error gives the same reason, for that file.
        EXPECT_NE(run.err.find(file + ": no focus measurement: " + refusal), std::string::npos)
            << run.err;
    }
}

// --- File names on the terminal and in JSON ---------------------------------------------------

struct NameCase {
    const char* what;
    std::string name;
    std::string shown;
    bool utf8;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.what;
}

class PrintableNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PrintableNameTest, ControlsAndInvalidBytesAreEscapedOnTheTerminal) {
    const NameCase& c = GetParam();
    EXPECT_EQ(TerminalName(c.name), c.shown);
    EXPECT_EQ(IsValidUtf8(c.name), c.utf8);
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x9b31m" would
// be read as \x9b31. The byte pair c2 9b is valid UTF-8 for the control character U+009B, while 9b
// alone is invalid. c0 af is a two-byte form of "/", which UTF-8 forbids, ed a0 80 encodes the
// surrogate U+D800, and e2 82 lacks its third byte.
INSTANTIATE_TEST_SUITE_P(
    Names, PrintableNameTest,
    ::testing::Values(NameCase{"plain", "/data/M42 0001.fits", "/data/M42 0001.fits", true},
                      NameCase{"accented", "/data/\xc3\xa9toile.fit", "/data/\xc3\xa9toile.fit",
                               true},
                      NameCase{"newline", "a\nb.fits", "a\\nb.fits", true},
                      NameCase{"tab and return", "a\tb\r.fits", "a\\tb\\r.fits", true},
                      NameCase{"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb", true},
                      NameCase{"bell and delete", "a\x07\x7f", "a\\x07\\x7f", true},
                      NameCase{"C1 control",
                               "a\xc2\x9b"
                               "31m",
                               "a\\xc2\\x9b31m", true},
                      NameCase{"invalid bytes", "a\xff\xfe.fits", "a\\xff\\xfe.fits", false},
                      NameCase{"a lone 8-bit CSI",
                               "a\x9b"
                               "31m",
                               "a\\x9b31m", false},
                      NameCase{"overlong", "a\xc0\xaf", "a\\xc0\\xaf", false},
                      NameCase{"surrogate", "a\xed\xa0\x80", "a\\xed\\xa0\\x80", false},
                      NameCase{"cut short", "a\xe2\x82", "a\\xe2\\x82", false}),
    [](const ::testing::TestParamInfo<NameCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique, so descriptions with spaces pass through CaseName, and each new case needs
        // a description of its own.
        std::ostringstream text;
        text << param.param.what;
        return vexalo::testing::CaseName(text.str());
    });

TEST(AnalyseCommandTest, AFileNameWithANewlineAndEscapeIsPrintedEscaped) {
    TemporaryFolder folder;
    const std::string name = (folder / "bad\n\x1b[31mname.fits").string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the command opens the file. The file system must allow control characters in names.
    std::ofstream(name) << "not an image";
    const AnalyseRun run = Analyse({name});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("bad\\n\\x1b[31mname.fits"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    // One line per message: the newline of the name does not break it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(AnalyseCommandTest, AFileNameThatIsNotUtf8IsRecoverableFromTheJson) {
    TemporaryFolder folder;
    const std::string star = WritePlusStar(folder, "star\xff\xfe\x80.fits");
    const std::string plain = WritePlusStar(folder, "star.fits");
    const AnalyseRun run = Analyse({"--json", "--mask", "plus", star, plain});
    // Parsing would throw if the raw bytes ff, fe or 80 had been written into a JSON string, so
    // reaching the next line shows that the file field was made valid.
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    // The object is const, and operator[] on a const object must not be given a missing key, so
    // the test has to stop here if the field is absent.
    ASSERT_TRUE(lines[0].contains("file_bytes")) << lines[0].dump();
    EXPECT_EQ(lines[0]["file_bytes"], HexBytes(star));
    std::string recovered;
    const std::string hex = lines[0]["file_bytes"].get<std::string>();
    // Decodes two hex digits at a time, independently of HexBytes: "73" becomes 115, the letter s,
    // and "ff" becomes 255, stored as the single byte ff. The result must be the whole path, byte
    // for byte, and must open the file.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        recovered += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_EQ(recovered, star);
    EXPECT_TRUE(std::ifstream(recovered).good());
    EXPECT_TRUE(lines[0]["loaded"].get<bool>());
    // A UTF-8 name has none, and its file field is the name itself.
    EXPECT_FALSE(lines[1].contains("file_bytes"));
    EXPECT_EQ(lines[1]["file"], plain);
}

}  // namespace
}  // namespace vexalo
