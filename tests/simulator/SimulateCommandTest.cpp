#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestImageWriters.h"
#include "cli/SimulateCommand.h"
#include "image/ImageLoader.h"

namespace vexalo {
namespace {

namespace fs = std::filesystem;

// The options of a quick run: a small grid, three wavelengths, a small frame.
std::vector<std::string> Quick(const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--grid", "256",      "--wavelengths", "3",     "--width",
                                  "160",    "--height", "120",           "--out", out.string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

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

struct UsageCase {
    std::vector<std::string> arguments;
    const char* message;  // part of the error text
};

class SimulateUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SimulateUsageTest, BadOptionsExitWithStatusTwoAndSayWhy) {
    std::string err;
    EXPECT_EQ(Simulate(GetParam().arguments, nullptr, &err), 2);
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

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
        UsageCase{{"--out"}, "--out needs a value"}));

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
        vexalo::testing::TemporaryFolder folder;
        const fs::path images = folder / "images";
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
            const auto json = nlohmann::ordered_json::parse(line);
            std::vector<std::string> keys;
            for (const auto& item : json.items()) {
                keys.push_back(item.key());
            }
            EXPECT_EQ(keys,
                      (std::vector<std::string>{"file", "defocus_waves", "focus_error",
                                                "sector_errors", "star_row", "star_col", "lines"}));
            EXPECT_TRUE(fs::exists(json["file"].get<std::string>()));
            EXPECT_EQ(json["defocus_waves"].get<double>(), 0.5);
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
    EXPECT_NE(a, c);
}

TEST(SimulateCommandTest, StandardTruthHasNoSectorErrors) {
    vexalo::testing::TemporaryFolder folder;
    const fs::path truth = folder / "t.jsonl";
    std::string out;
    ASSERT_EQ(Simulate(Quick(folder / "i",
                             {"--count", "1", "--defocus", "-0.2", "--truth", truth.string()}),
                       &out),
              0);
    std::ifstream lines(truth);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const auto json = nlohmann::json::parse(line);
    EXPECT_TRUE(json["sector_errors"].is_null());
    EXPECT_EQ(json["lines"].size(), 5u);
    EXPECT_EQ(json["lines"][0]["region"], "A");
    EXPECT_NE(out.find("img0001.fits  defocus -0.2000 waves"), std::string::npos) << out;
}

}  // namespace
}  // namespace vexalo
