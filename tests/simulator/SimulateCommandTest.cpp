/*
 * Runs the simulate command inside the test process and judges it by its exit status, its messages
 * and the files it leaves on disk. Most tests hand an argument list to the whole command, filled
 * up with small render settings so that a run stays quick. Others parse first and run afterwards,
 * so that they can set the available memory or put in a focus model of their own between the two
 * steps. The statuses checked are 0 for success, 2 for options that are refused and 1 for a run
 * that cannot be carried out. Tests that write files do so in a temporary folder made for that run
 * or series.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "../support/TestCaseName.h"
#include "TestImageWriters.h"
#include "cli/SimulateCommand.h"
#include "image/ImageLoader.h"

namespace vexalo {
namespace {

namespace fs = std::filesystem;

// The options of a quick run: a small grid, three wavelengths, a small frame.
std::vector<std::string> Quick(const fs::path& out, std::vector<std::string> more = {}) {
    // The options in `more` come after these defaults, so a repeated one has to win over the value
    // given here: the memory test passes --grid 2048 on top of the 256. The 160 x 120 frame is
    // also what the truth and the message checks below count on.
    std::vector<std::string> a = {"--grid", "256",      "--wavelengths", "3",     "--width",
                                  "160",    "--height", "120",           "--out", out.string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Gives back the exit status and copies the texts only to the pointers that are set, so a caller
// passes null for a stream it does not check. The streams are new in each call, so the text
// belongs to this run alone.
int Simulate(const std::vector<std::string>& arguments, std::string* out = nullptr,
             std::string* err = nullptr) {
    std::ostringstream o, e;
    const int status = RunSimulateCommand(arguments, o, e);
    if (out != nullptr) {
        *out = o.str();
    }
    if (err != nullptr) {
        *err = e.str();
    }
    return status;
}

// The arguments go to the command as they stand, without the defaults of Quick. A case therefore
// brings its own --out, unless the missing folder is what it is about; otherwise that complaint
// could come in place of the expected one.
struct UsageCase {
    std::vector<std::string> arguments;
    const char* message;  // part of the error text
};

class SimulateUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Both the status and the text are checked, because status 2 alone would also be met by a refusal
// for some other reason.
TEST_P(SimulateUsageTest, BadOptionsExitWithStatusTwoAndSayWhy) {
    std::string err;
    EXPECT_EQ(Simulate(GetParam().arguments, nullptr, &err), 2);
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

// Several cases differ from a valid request in one respect only. Grid 1023 is large enough but
// odd, while 64 is even but below 128. Rotation 70 lies within -89 to 90 and is refused only
// because the mask is plus. The output x/ with the truth file ./x/sub/t.txt shows that the paths
// are compared by the place they mean, not by their spelling.
INSTANTIATE_TEST_SUITE_P(
    Options, SimulateUsageTest,
    ::testing::Values(
        UsageCase{{}, "--out FOLDER is required"},
        UsageCase{{"--out", "x", "--mask", "bahtinov"}, "--mask must be standard or plus"},
        UsageCase{{"--out", "x", "--rotation", "91"}, "--rotation must be from -89 to 90"},
        UsageCase{{"--out", "x", "--mask", "plus", "--rotation", "70"},
                  "--rotation must be from -5 to 65"},
        UsageCase{{"--out", "x", "--defocus", "much"}, "--defocus must be a number of waves"},
        UsageCase{{"--out", "x", "--grid", "1023"}, "--grid must be even"},
        UsageCase{{"--out", "x", "--grid", "64"}, "--grid must be a whole number from 128"},
        UsageCase{{"--out", "x", "--wavelengths", "0"}, "--wavelengths must be a whole number"},
        UsageCase{{"--out", "x", "--width", "10"}, "--width must be a whole number from 16"},
        UsageCase{{"--out", "x", "--star-row", "700"}, "--star-row must lie inside the frame"},
        UsageCase{{"--out", "x", "--flux", "-1"}, "--flux must be a number of electrons"},
        UsageCase{{"--out", "x", "--saturate", "70000"}, "--saturate must be a number of ADU"},
        UsageCase{{"--out", "x", "--drift", "1"}, "--drift must be DROW,DCOL"},
        UsageCase{{"--out", "x", "--drift", "1e300,0"}, "each from -1000 to 1000"},
        UsageCase{{"--out", "x", "--drift", "0,-1000.5"}, "each from -1000 to 1000"},
        UsageCase{{"--out", "x", "--seed", "-3"}, "--seed must be a whole number"},
        UsageCase{{"--out", "x", "--format", "png"}, "--format must be fits, fits-float"},
        UsageCase{{"--out", "x", "--style", "random"}, "--style must be sequence, rename"},
        UsageCase{{"--out", "x", "--count", "-1"}, "--count must be a whole number"},
        UsageCase{{"--out", "x", "--cadence", "fast"}, "--cadence must be a number"},
        UsageCase{{"--out", "x", "--indi", "localhost"}, "--indi: expected HOST:PORT/DEVICE"},
        UsageCase{{"--out", "x", "--indi", "h:1/F", "--defocus", "1"},
                  "--defocus and --indi exclude each other"},
        UsageCase{{"--out", "x", "--focus-model", "1,2"}, "--focus-model needs --indi"},
        UsageCase{{"--out", "x", "--indi", "h:1/F", "--focus-model", "1"},
                  "--focus-model must be BEST,WAVES_PER_STEP"},
        UsageCase{{"--out", "x", "--truth", "x/truth.jsonl"}, "lies inside the output folder"},
        UsageCase{{"--out", "x/", "--truth", "./x/sub/t.txt"}, "lies inside the output folder"},
        UsageCase{{"--out", "x", "--bogus", "1"}, "unknown option --bogus"},
        UsageCase{{"--out", "x", "stray"}, "unexpected argument 'stray'"},
        UsageCase{{"--out"}, "--out needs a value"}),
    [](const ::testing::TestParamInfo<UsageCase>& param) {
        // Builds the test name from the arguments: {"--out", "x", "--seed", "-3"} gives
        // Args_out_x_seed_-3, since only a leading double dash is cut. CaseName gets the result
        // because googletest takes only letters, digits and underscores in a name. Names must also
        // be unique within the suite, so two cases need different arguments.
        std::ostringstream text;
        text << "Args";
        for (const std::string& argument : param.param.arguments) {
            text << '_' << (argument.rfind("--", 0) == 0 ? argument.substr(2) : argument);
        }
        return vexalo::testing::CaseName(text.str());
    });

// Help has to succeed without --out, which a normal run requires. The list is kept by hand, so a
// new option is checked only once it is added here; --plus-layout and --bright are covered by
// PlusLayoutCommandTest.
TEST(SimulateCommandTest, HelpExplainsEveryOption) {
    std::string out;
    ASSERT_EQ(Simulate({"--help"}, &out), 0);
    for (const char* option :
         {"--mask",       "--rotation", "--defocus",    "--coma",     "--grid",   "--wavelengths",
          "--width",      "--height",   "--star-row",   "--star-col", "--flux",   "--sky",
          "--read-noise", "--saturate", "--hot-pixels", "--drift",    "--jitter", "--seed",
          "--format",     "--style",    "--count",      "--cadence",  "--indi",   "--focus-model",
          "--truth",      "--out",      "--threads"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

// Every format is written, read back by the program's own readers, and described by one truth
// line per image with exactly the fields of the truth file.
TEST(SimulateCommandTest, WritesReadableImagesAndTheirTruth) {
    const struct {
        const char* format;
        const char* first;
        ImageFormat reader;
    } cases[] = {{"fits", "img0001.fits", ImageFormat::Fits},
                 {"fits-float", "img0001.fits", ImageFormat::Fits},
                 {"jpeg", "img0001.jpg", ImageFormat::Jpeg},
                 {"tiff", "img0001.tif", ImageFormat::Tiff}};
    for (const auto& c : cases) {
        // Each format needs its own folder, since fits and fits-float both write img0001.fits.
        vexalo::testing::TemporaryFolder folder;
        const fs::path images = folder / "images";
        // The truth file lies beside the images, because a path inside the output folder is
        // refused as a usage error.
        const fs::path truth = folder / "truth.jsonl";
        std::string err;
        ASSERT_EQ(Simulate(Quick(images, {"--format", c.format, "--count", "2", "--mask", "plus",
                                          "--defocus", "0.5", "--coma", "0.2", "--truth",
                                          truth.string(), "--quiet"}),
                           nullptr, &err),
                  0)
            << err;
        CFITSFile image;
        image.path = (images / c.first).string();
        EXPECT_EQ(LoadImageFile(image), c.reader) << c.format;
        EXPECT_EQ(image.width, 160);
        EXPECT_EQ(image.height, 120);

        std::ifstream lines(truth);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            // An ordered_json keeps the keys in the order of the file, whereas plain json would
            // sort them by name. The comparison below thus fixes the order of the fields as well
            // as their names.
            const auto json = nlohmann::ordered_json::parse(line);
            std::vector<std::string> keys;
            for (const auto& item : json.items()) {
                keys.push_back(item.key());
            }
            EXPECT_EQ(keys,
                      (std::vector<std::string>{"file", "defocus_waves", "focus_error",
                                                "sector_errors", "star_row", "star_col", "lines"}));
            // The path is looked up as written, so the entry must lead to the image from the
            // working directory of the test; a bare img0001.fits would not be found.
            EXPECT_TRUE(fs::exists(json["file"].get<std::string>()));
            EXPECT_EQ(json["defocus_waves"].get<double>(), 0.5);
            // The plus mask has three groups of three lines, hence three sector errors and nine
            // lines. No star position is given, so the star is expected in the middle of the
            // frame: row 120 / 2 = 60, column 160 / 2 = 80.
            EXPECT_EQ(json["sector_errors"].size(), 3u);
            EXPECT_EQ(json["lines"].size(), 9u);
            EXPECT_EQ(json["star_row"].get<double>(), 60.0);
            EXPECT_EQ(json["star_col"].get<double>(), 80.0);
            ++count;
        }
        EXPECT_EQ(count, 2) << c.format;
    }
}

// A seed reproduces a series exactly; another seed gives other noise.
TEST(SimulateCommandTest, SeedReproducesTheImages) {
    vexalo::testing::TemporaryFolder folder;
    // Writes a series into a subfolder of its own and returns the bytes of its second image, so a
    // series that repeated only in its first frame would not pass.
    auto series = [&](const char* name, const char* seed) {
        EXPECT_EQ(Simulate(Quick(folder / name,
                                 {"--count", "2", "--seed", seed, "--jitter", "0.7", "--hot-pixels",
                                  "5", "--drift", "0.5,-0.25", "--quiet"})),
                  0);
        return vexalo::testing::ReadBytes(folder / name / "img0002.fits");
    };
    const auto a = series("a", "7");
    const auto b = series("b", "7");
    const auto c = series("c", "8");
    EXPECT_EQ(a, b);
    // This also guards the check above: if reading gave nothing for every series, a and b would
    // still agree, but a and c would not differ.
    EXPECT_NE(a, c);
}

TEST(SimulateCommandTest, StandardTruthHasNoSectorErrors) {
    vexalo::testing::TemporaryFolder folder;
    const fs::path truth = folder / "t.jsonl";
    std::string out;
    // Runs without --quiet because the progress line for the image is checked at the end, with the
    // defocus shown to four decimals.
    ASSERT_EQ(Simulate(Quick(folder / "i",
                             {"--count", "1", "--defocus", "-0.2", "--truth", truth.string()}),
                       &out),
              0);
    std::ifstream lines(truth);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // With the standard mask the field is still there but holds null instead of three numbers, and
    // there are five lines instead of nine.
    const auto json = nlohmann::json::parse(line);
    EXPECT_TRUE(json["sector_errors"].is_null());
    EXPECT_EQ(json["lines"].size(), 5u);
    EXPECT_EQ(json["lines"][0]["region"], "A");
    EXPECT_NE(out.find("img0001.fits  defocus -0.2000 waves"), std::string::npos) << out;
}

// Everything below a folder, as paths relative to it.
std::set<std::string> Listing(const fs::path& folder) {
    // A directory iterator promises no order, so the names go into a sorted set; two listings are
    // then equal exactly when the same paths exist. Only names are compared, not contents.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

// An output that cannot be written is found before anything is made: the command says what is
// wrong, exits with 1 and leaves the folders as they were.
TEST(SimulateCommandTest, RefusedOutputsLeaveNothingBehindAndSayWhy) {
    const bool root = geteuid() == 0;  // root may write anywhere
    const struct {
        const char* out;
        const char* truth;  // "" = none
        bool needsUser;     // permissions do not hold for root
        // All of these parts must occur in the error text. They are separate pieces because the
        // path of the temporary folder, which changes from run to run, stands between them.
        std::vector<const char*> message;
    } cases[] = {
        {"images",
         "missing/truth.jsonl",
         false,
         {"cannot write the truth file ", "missing/truth.jsonl: the folder ",
          "missing does not exist"}},
        {"images", "folder", false, {"cannot write the truth file ", "folder: it is a folder"}},
        {"images", "pipe", false, {"pipe: it is not a regular file"}},
        {"images", "file/truth.jsonl", false, {"file is a file, not a folder"}},
        {"file", "", false, {"cannot make the output folder ", "file: it is a file, not a folder"}},
        {"file/images", "truth.jsonl", false, {"file/images: ", "file is a file, not a folder"}},
        {"locked/images", "", true, {"cannot make the output folder ", "Permission denied"}},
        {"locked", "", true, {"cannot write into the output folder", "Permission denied"}},
        {"images", "locked/truth.jsonl", true, {"cannot write in ", "Permission denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.truth);
        if (c.needsUser && root) {
            continue;
        }
        vexalo::testing::TemporaryFolder folder;
        std::ofstream(folder / "file") << "not a folder";
        fs::create_directory(folder / "folder");
        // A pipe without a reader would block an ordinary open for writing, so the command has to
        // look at the type of the file before it opens it.
        ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);
        fs::create_directory(folder / "locked");
        // Only the write permission is taken away: read and execute must stay so that Listing can
        // still enter the folder, while making anything in it fails.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const std::set<std::string> before = Listing(folder.path());

        std::vector<std::string> more = {"--count", "1", "--quiet"};
        if (*c.truth != '\0') {
            more.insert(more.end(), {"--truth", (folder / c.truth).string()});
        }
        std::string err;
        EXPECT_EQ(Simulate(Quick(folder / c.out, more), nullptr, &err), 1);
        for (const char* part : c.message) {
            EXPECT_NE(err.find(part), std::string::npos) << err;
        }
        EXPECT_EQ(Listing(folder.path()), before);
        // Gives the permissions back before the temporary folder goes out of scope, since an
        // ordinary user cannot delete anything from a folder without write permission.
        fs::permissions(folder / "locked", fs::perms::owner_all);
    }
}

// A truth file beside the output folder in a folder that does not exist yet is made with the
// output folder.
TEST(SimulateCommandTest, TruthBesideANewOutputFolderIsWritten) {
    vexalo::testing::TemporaryFolder folder;
    // The folder night does not exist when the command starts. The rule that refuses a truth file
    // in a missing folder must therefore let this one pass, as making night/images makes night
    // too.
    const fs::path truth = folder / "night/truth.jsonl";
    std::string err;
    ASSERT_EQ(Simulate(Quick(folder / "night/images",
                             {"--count", "1", "--quiet", "--truth", truth.string()}),
                       nullptr, &err),
              0)
        << err;
    EXPECT_TRUE(fs::exists(truth));
    EXPECT_TRUE(fs::exists(folder / "night/images/img0001.fits"));
}

// The quick options with `more`, parsed.
SimulateOptions QuickOptions(const fs::path& out, std::vector<std::string> more = {}) {
    SimulateOptions options;
    bool help = false;
    std::ostringstream err;
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // here and the test goes on with whatever the options hold by then.
    EXPECT_TRUE(ParseSimulateOptions(Quick(out, std::move(more)), options, help, err)) << err.str();
    return options;
}

// Starts after parsing, so the caller can change the options and choose the focus model. The error
// text replaces what err held; the normal output is dropped.
int RunWith(const SimulateOptions& options, sim::IFocusModel& focus, std::string& err) {
    std::ostringstream out, errors;
    const int status = RunSimulation(options, focus, out, errors);
    err = errors.str();
    return status;
}

// A request that needs more memory than there is is refused up front, naming the options that
// take it; one that fits runs.
TEST(SimulateCommandTest, RequestThatDoesNotFitInMemoryIsRefusedUpFront) {
    // Each case makes another part of the request large, so that each draws its own advice. The
    // first has a big grid with many wavelengths. The second has the small grid 128 but 16384 x
    // 16384 = 268,435,456 pixels, which at only two bytes each would already exceed the 500e6
    // bytes available.
    const struct {
        std::vector<std::string> options;
        double available;
        const char* advice;
    } cases[] = {
        {{"--grid", "2048", "--wavelengths", "64"},
         100e6,
         "reduce --grid (each halving needs about a quarter of the memory for the pattern) or "
         "--threads"},
        {{"--grid", "128", "--width", "16384", "--height", "16384", "--format", "fits-float"},
         500e6,
         "reduce the frame (--width, --height)"},
    };
    for (const auto& c : cases) {
        vexalo::testing::TemporaryFolder folder;
        SimulateOptions options = QuickOptions(folder / "images", c.options);
        // Setting the available memory by hand makes the outcome independent of the machine that
        // runs the test.
        options.availableMemoryBytes = c.available;
        sim::CFixedFocus focus(0.0);
        std::string err;
        EXPECT_EQ(RunWith(options, focus, err), 1);
        EXPECT_NE(err.find("needs about "), std::string::npos) << err;
        EXPECT_NE(err.find(" of memory, but only "), std::string::npos) << err;
        EXPECT_NE(err.find(c.advice), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(folder / "images"));
    }
    vexalo::testing::TemporaryFolder folder;
    SimulateOptions options = QuickOptions(folder / "images", {"--count", "1", "--quiet"});
    // Offers exactly the estimated peak, so the run must be refused only when the need is greater
    // than the memory, not when the two are equal.
    options.availableMemoryBytes = SimulationPeakBytes(options);
    sim::CFixedFocus focus(0.0);
    std::string err;
    EXPECT_EQ(RunWith(options, focus, err), 0) << err;
}

// Memory that runs out all the same is reported in words, with what to reduce.
TEST(SimulateCommandTest, OutOfMemoryIsReportedInWords) {
    // Throws the exception of a failed allocation from within the run, without using up any
    // memory. As the output folder must not exist afterwards, the first defocus has to be asked
    // for before the folder is made.
    class CExhausted : public sim::IFocusModel {
    public:
        double DefocusWaves() override { throw std::bad_alloc(); }
    };
    vexalo::testing::TemporaryFolder folder;
    const SimulateOptions options = QuickOptions(folder / "images");
    CExhausted focus;
    std::string err;
    EXPECT_EQ(RunWith(options, focus, err), 1);
    EXPECT_NE(err.find("not enough memory for this request (grid 256, 3 wavelengths, 160 x 120 "
                       "frame); reduce --grid"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(folder / "images"));
}

// A focuser whose positions are given one after the other, within 0 to 100000.
class CListedFocuser : public sim::IFocuserPosition {
public:
    explicit CListedFocuser(std::vector<double> positions) : m_positions(std::move(positions)) {}
    // Each call uses up one position, and at() throws std::out_of_range once the list is empty. A
    // run that carried on after the bad position would thus ask for one too many and fail the
    // test, so a focuser serves one run only.
    double Position() override { return m_positions.at(m_next++); }
    std::optional<sim::FocuserRange> Range() override { return sim::FocuserRange{0.0, 100000.0}; }

private:
    std::vector<double> m_positions;
    std::size_t m_next = 0;
};

// A position that is not a number or lies outside the focuser's range stops the series with a
// reason: before anything is made when it is the first, after the images so far when it comes
// later. No truth line ever holds a number that is not finite.
TEST(SimulateCommandTest, FocuserPositionWithoutUsableDefocusStopsTheSeries) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> positions;
        int images;  // written before the refusal
        const char* message;
    } cases[] = {
        {{kNaN}, 0, "the focuser reports position nan, which is not a usable number"},
        {{std::numeric_limits<double>::infinity()}, 0, "position inf"},
        {{250000.0}, 0, "position 250000, outside its own range 0 to 100000"},
        {{51000.0, kNaN}, 1, "position nan"},
        {{51000.0, 49000.0, -5.0}, 2, "position -5, outside its own range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        vexalo::testing::TemporaryFolder folder;
        const fs::path truth = folder / "truth.jsonl";
        // Five images are asked for, more than any case has positions, so the series can end only
        // through the refusal.
        const SimulateOptions options =
            QuickOptions(folder / "images",
                         {"--count", "5", "--mask", "plus", "--quiet", "--truth", truth.string()});
        CListedFocuser focuser(c.positions);
        // The defocus is the distance from position 50000 times 0.001 waves per step: 51000 gives
        // 1 wave and 49000 gives -1. Position 250000 would give a finite 200 waves, so it is the
        // range check that has to stop it.
        sim::CFocuserFocusModel focus(focuser, 50000.0, 0.001);
        std::string err;
        EXPECT_EQ(RunWith(options, focus, err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.images == 0) {
            EXPECT_FALSE(fs::exists(folder / "images"));
            EXPECT_FALSE(fs::exists(truth));
            continue;
        }
        // The truth file lies outside this folder, so everything listed must be a finished image;
        // a file begun for the refused position would raise the number.
        EXPECT_EQ(Listing(folder / "images").size(), static_cast<std::size_t>(c.images));
        std::ifstream lines(truth);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            EXPECT_EQ(line.find("null"), std::string::npos) << line;  // NaN is written as null
            const auto json = nlohmann::json::parse(line);
            // Telling the first line from the rest is enough, as no case writes more than two
            // images: 51000 comes first, then 49000.
            EXPECT_DOUBLE_EQ(json["defocus_waves"].get<double>(), count == 0 ? 1.0 : -1.0);
            ++count;
        }
        EXPECT_EQ(count, c.images);
    }
}

}  // namespace
}  // namespace vexalo
