#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/ResultText.h"
#include "simulator/CaptureWriter.h"

namespace vexalo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CliProcess;
using testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kAnalysisOptions = {
    "--json", "--mask", "plus", "--no-auto-align", "--radius", "20", "--stack", "2"};

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of image n: a star with the Plus mask's nine spikes that drifts a little from
// image to image, so that tracking and stacking carry from pass to pass.
std::vector<std::uint8_t> StarImage(const TemporaryFolder& scratch, int n) {
    testing::SyntheticStarSpec plan;
    plan.width = 160;
    plan.height = 160;
    plan.centreColumn = 75.0 + 0.3 * n;
    plan.centreRow = 82.0 - 0.2 * n;
    plan.starAmplitude = 20000.0 + 500.0 * n;
    plan.starSigma = 2.0;
    plan.noiseSigma = 3.0;
    plan.seed = static_cast<std::uint32_t>(n);
    for (int group = 0; group < 3; ++group) {
        const double h = 120.0 * group;
        for (double side : {0.0, 10.0, -10.0}) {
            plan.spikes.push_back(testing::SpikeSpec{0.1 * n, 0.0, -h + side, 600.0, 1.2});
        }
    }
    const fs::path path = scratch / ("star" + std::to_string(n) + ".fits");
    testing::WriteSyntheticStar(path, plan);
    return ReadBytes(path);
}

// Writes a file in chunks from a child process that pauses between them, as a slow camera
// download does; returns when the child has finished.
void WriteSlowly(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::size_t chunk = (bytes.size() + 5) / 6;
        for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += chunk) {
            const std::size_t size = std::min(chunk, bytes.size() - at);
            if (write(fd, bytes.data() + at, size) != static_cast<ssize_t>(size)) {
                _exit(1);
            }
            const timespec pause{0, 150'000'000};
            nanosleep(&pause, nullptr);
        }
        _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// SlowStar is written in chunks by a slow child writer; LinkedStar's last file appears at once,
// complete, with a single record (a hard link of a copy made outside): an image that ends the
// detection gives no records that could reach the watcher only after its restart.
enum class Content { Star, Empty, Text, SlowStar, LinkedStar };

// One image written the way the capture style does; `afterFirst` runs between the first and
// the second file of a style that writes two. `copy` holds the same bytes outside the folder.
void WriteInStyle(sim::CaptureStyle style, const fs::path& folder, int n,
                  const std::vector<std::uint8_t>& bytes, Content content, const fs::path& copy,
                  const std::function<void()>& afterFirst) {
    char number[16];
    std::snprintf(number, sizeof number, "img%04d", n);
    const bool twoFiles =
        style == sim::CaptureStyle::Rename || style == sim::CaptureStyle::Alternate;
    int files = 0;
    auto write = [&](const fs::path& path) {
        ++files;
        const bool last = !twoFiles || files == 2;
        if (content == Content::LinkedStar && last && style != sim::CaptureStyle::Rename) {
            fs::remove(path);
            fs::create_hard_link(copy, path);
        } else if (content == Content::SlowStar) {
            WriteSlowly(path, bytes);
        } else {
            sim::WriteWholeFile(path, bytes);
        }
    };
    switch (style) {
        case sim::CaptureStyle::Sequence:
            write(folder / (std::string(number) + ".fits"));
            break;
        case sim::CaptureStyle::Rename:
            write(folder / (std::string(number) + ".tmp"));
            fs::rename(folder / (std::string(number) + ".tmp"),
                       folder / (std::string(number) + ".fits"));
            break;
        case sim::CaptureStyle::Alternate:
            write(folder / "~tmp.fit");
            afterFirst();
            write(folder / "focus.fit");
            return;
        case sim::CaptureStyle::Overwrite:
            write(folder / "image.fits");
            break;
    }
    afterFirst();
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool HasStopMarker(const fs::path& folder) {
    for (const std::string& name : Names(folder)) {
        if (name.rfind("~$_", 0) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> WatchArguments(const fs::path& folder,
                                        const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"watch", folder.string()};
    arguments.insert(arguments.end(), kAnalysisOptions.begin(), kAnalysisOptions.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// --- Each capture style: watch prints what analyse prints for the same files -------------------

struct StyleCase {
    const char* name;
    sim::CaptureStyle style;
    int passes;                       // --count; 0: none expected, the run ends with SIGTERM
    std::map<int, Content> contents;  // the images that are not plain stars
};

TEST(WatchCommandProgram, EachCaptureStyleGivesTheAnalysePassesOfTheCompletedImages) {
    const StyleCase cases[] = {
        {"sequence", sim::CaptureStyle::Sequence, 3, {{7, Content::SlowStar}}},
        {"sequence with an empty and a non-image file",
         sim::CaptureStyle::Sequence,
         4,
         {{7, Content::Empty}, {8, Content::Text}}},
        {"rename", sim::CaptureStyle::Rename, 3, {}},
        {"alternate", sim::CaptureStyle::Alternate, 3, {}},
        {"overwrite", sim::CaptureStyle::Overwrite, 0, {}},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        TemporaryFolder watched;
        const fs::path kept = scratch / "kept";
        fs::create_directory(kept);
        std::vector<std::string> more;
        if (c.passes > 0) {
            more = {"--count", std::to_string(c.passes)};
        }
        CliProcess watch(WatchArguments(watched.path(), more));
        ASSERT_TRUE(watch.WaitForErr("detecting the capture mode (0 of 4 file names seen)"))
            << watch.Err();

        // The detection sees four names (two images of the alternating style); then watching
        // restarts. A file counts as complete when the next name starts: sequence and rename
        // report image n - 1 with image n from the seventh on, the alternating style reports
        // focus.fit (image n - 1) when image n's working copy starts, from the fifth on.
        const bool alternate = c.style == sim::CaptureStyle::Alternate;
        const int detectionImages = alternate ? 2 : 4;
        const int firstReporting = alternate ? 5 : 7;
        const int images = c.passes > 0 ? firstReporting + c.passes - 1 : 6;
        std::vector<std::string> analysedSources;  // what analyse reads, in order
        std::vector<std::string> watchedPaths;     // what watch reads, in order
        int reported = 0;
        for (int n = 1; n <= images; ++n) {
            const auto found = c.contents.find(n);
            Content content = found == c.contents.end() ? Content::Star : found->second;
            if (n == detectionImages) {
                content = Content::LinkedStar;
            }
            std::vector<std::uint8_t> bytes;
            if (content == Content::Star || content == Content::SlowStar ||
                content == Content::LinkedStar) {
                bytes = StarImage(scratch, n);
            } else if (content == Content::Text) {
                const std::string text = "exposure log, not an image\n";
                bytes.assign(text.begin(), text.end());
            }
            // A copy of each image under its own name, for analyse to read afterwards.
            char name[32];
            std::snprintf(name, sizeof name, "img%04d.fits", n);
            const fs::path copy = kept / std::to_string(n) / (alternate ? "focus.fit" : name);
            fs::create_directories(copy.parent_path());
            sim::WriteWholeFile(copy, bytes);
            const bool reports = c.passes > 0 && n >= firstReporting;
            WriteInStyle(c.style, watched.path(), n, bytes, content, copy, [&] {
                if (!reports) {
                    return;
                }
                ++reported;
                char previous[32];
                std::snprintf(previous, sizeof previous, "img%04d.fits", n - 1);
                const fs::path path = watched / (alternate ? "focus.fit" : previous);
                ASSERT_TRUE(
                    watch.WaitForErr("analysing " + path.string(), alternate ? reported : 1))
                    << watch.Err();
                ASSERT_TRUE(watch.WaitForLines(static_cast<std::size_t>(reported)));
                watchedPaths.push_back(path.string());
                analysedSources.push_back(
                    (kept / std::to_string(n - 1) / (alternate ? "focus.fit" : previous)).string());
                if (reported < c.passes) {
                    ASSERT_TRUE(watch.WaitForErr("ready for the next image", reported))
                        << watch.Err();
                }
            });
            if (n == detectionImages && c.passes > 0) {
                ASSERT_TRUE(watch.WaitForErr("capture mode found")) << watch.Err();
                ASSERT_TRUE(watch.WaitForErr("watching " + watched.path().string())) << watch.Err();
            }
        }
        if (c.passes == 0) {
            ASSERT_TRUE(watch.WaitForErr("(1 of 4 file names seen)")) << watch.Err();
            watch.Signal(SIGTERM);
        }
        EXPECT_EQ(watch.Wait(), 0) << watch.Err();
        EXPECT_FALSE(HasStopMarker(watched.path()));

        const std::vector<Json> lines = JsonLines(watch.Out());
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.passes)) << watch.Out();
        if (c.passes == 0) {
            EXPECT_EQ(watch.Err().find("capture mode found"), std::string::npos);
            EXPECT_EQ(Names(watched.path()), std::set<std::string>{"image.fits"});
            continue;
        }
        // Nothing was deleted without --delete-old.
        EXPECT_EQ(Names(watched.path()).size(), alternate ? 2u : static_cast<std::size_t>(images));

        std::vector<std::string> arguments = {"analyse"};
        arguments.insert(arguments.end(), kAnalysisOptions.begin(), kAnalysisOptions.end());
        arguments.insert(arguments.end(), analysedSources.begin(), analysedSources.end());
        CliProcess analyse(arguments);
        analyse.Wait();
        const std::vector<Json> expected = JsonLines(analyse.Out());
        ASSERT_EQ(expected.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i + 1));
            Json expectedLine = expected[i];
            expectedLine["file"] = watchedPaths[i];
            if (expectedLine["report"].is_string()) {
                // The report names the file it read.
                std::string report = expectedLine["report"].get<std::string>();
                const std::string from = ShortenPath(analysedSources[i]);
                const std::size_t at = report.find(from);
                ASSERT_NE(at, std::string::npos);
                report.replace(at, from.size(), ShortenPath(watchedPaths[i]));
                expectedLine["report"] = report;
            }
            EXPECT_EQ(lines[i], expectedLine);
        }
        // The unreadable files are said on standard error as analyse says them.
        for (const auto& [n, content] : c.contents) {
            if (content == Content::Empty || content == Content::Text) {
                char name[32];
                std::snprintf(name, sizeof name, "img%04d.fits", n);
                EXPECT_NE(watch.Err().find("vexalo-cli: " + (watched / name).string() + ": "),
                          std::string::npos)
                    << watch.Err();
            }
        }
    }
}

// --- Deleting old images ------------------------------------------------------------------------

TEST(WatchCommandProgram, DeleteOldKeepsTheLastFiveCountedImagesAndNothingElseGoes) {
    struct Case {
        const char* name;
        sim::CaptureStyle style;
        int images;
        bool deleteOld;
    };
    const Case cases[] = {
        {"sequence", sim::CaptureStyle::Sequence, 12, true},
        {"alternate", sim::CaptureStyle::Alternate, 8, true},
        {"sequence without --delete-old", sim::CaptureStyle::Sequence, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        TemporaryFolder watched;
        const std::vector<std::uint8_t> bytes = StarImage(scratch, 1);
        // What is in the folder before the watch starts, and a file outside it.
        sim::WriteWholeFile(watched / "notes.txt", {'n', 'o', 't', 'e', 's'});
        fs::create_directory(watched / "sub");
        sim::WriteWholeFile(watched / "sub" / "inner.fits", bytes);
        const fs::path outside = scratch / "target.fits";
        sim::WriteWholeFile(outside, bytes);

        std::vector<std::string> more = {"--wait", "0.25"};
        if (c.deleteOld) {
            more.push_back("--delete-old");
        }
        CliProcess watch(WatchArguments(watched.path(), more));
        ASSERT_TRUE(watch.WaitForErr("detecting the capture mode (0 of 4 file names seen)"));
        const bool alternate = c.style == sim::CaptureStyle::Alternate;
        for (int n = 1; n <= c.images; ++n) {
            if (!alternate && (n == 4 || n == 5)) {
                // Symbolic links to a file outside, counted like images. The fourth name ends
                // the detection with its one record: a file's later records would reach the
                // watcher while the detection ends and, as the watcher classifies them, count
                // the file for deletion or not depending on which thread comes first.
                char name[32];
                std::snprintf(name, sizeof name, "img%04d.fits", n);
                fs::create_symlink(outside, watched / name);
            } else {
                WriteInStyle(c.style, watched.path(), n, bytes, Content::Star, outside, [] {});
            }
            if (n == (alternate ? 2 : 4)) {
                ASSERT_TRUE(watch.WaitForErr("watching " + watched.path().string())) << watch.Err();
            }
        }
        // The stop marker's records follow those of every file written: once the watch has
        // ended, every deletion has been made.
        watch.Signal(SIGINT);
        EXPECT_EQ(watch.Wait(), 0) << watch.Err();

        std::set<std::string> expected = {"notes.txt", "sub"};
        if (alternate) {
            expected.insert({"~tmp.fit", "focus.fit"});
        } else {
            for (int n = 1; n <= c.images; ++n) {
                // The four names of the detection are not counted; of the rest, five stay.
                if (!c.deleteOld || n <= 4 || n > c.images - 5) {
                    char name[32];
                    std::snprintf(name, sizeof name, "img%04d.fits", n);
                    expected.insert(name);
                }
            }
        }
        EXPECT_EQ(Names(watched.path()), expected);
        EXPECT_TRUE(fs::exists(watched / "sub" / "inner.fits"));
        EXPECT_TRUE(fs::exists(outside));
    }
}

// --- The folder -------------------------------------------------------------------------------

TEST(WatchCommandProgram, AFolderThatCannotBeWatchedEndsWithStatusOneAndTheReason) {
    TemporaryFolder scratch;
    sim::WriteWholeFile(scratch / "plain.txt", {'x'});
    for (const fs::path& folder : {scratch / "missing", scratch / "plain.txt"}) {
        SCOPED_TRACE(folder.string());
        CliProcess watch({"watch", folder.string()});
        EXPECT_EQ(watch.Wait(), 1);
        EXPECT_NE(watch.Err().find("cannot watch the folder " + folder.string() + ": "),
                  std::string::npos)
            << watch.Err();
        EXPECT_EQ(watch.Out(), "");
    }
}

TEST(WatchCommandProgram, AFolderRemovedWhileWatchedEndsWithStatusOne) {
    TemporaryFolder scratch;
    const fs::path folder = scratch / "capture";
    fs::create_directory(folder);
    CliProcess watch({"watch", folder.string()});
    ASSERT_TRUE(watch.WaitForErr("detecting the capture mode (0 of 4 file names seen)"));
    sim::WriteWholeFile(folder / "img0001.fits", {'x'});
    ASSERT_TRUE(watch.WaitForErr("(1 of 4 file names seen)"));
    fs::remove_all(folder);
    EXPECT_EQ(watch.Wait(), 1);
    EXPECT_NE(watch.Err().find("lost the folder " + folder.string()), std::string::npos)
        << watch.Err();
}

TEST(WatchCommandUsage, BadArgumentsGiveStatusTwo) {
    TemporaryFolder folder;
    const std::vector<std::vector<std::string>> cases = {
        {"watch"},
        {"watch", folder.path().string(), folder.path().string()},
        {"watch", folder.path().string(), "--count", "-1"},
        {"watch", folder.path().string(), "--wait", "soon"},
        {"watch", folder.path().string(), "--include", "a", "--exclude", "b"},
        {"watch", folder.path().string(), "--mask", "round"},
        {"watch", folder.path().string(), "--frobnicate"},
    };
    for (const auto& arguments : cases) {
        CliProcess watch(arguments);
        EXPECT_EQ(watch.Wait(), 2) << arguments.back();
        EXPECT_NE(watch.Err().find("see vexalo-cli watch --help"), std::string::npos)
            << watch.Err();
    }
    CliProcess help({"watch", "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("--delete-old"), std::string::npos);
}

}  // namespace
}  // namespace vexalo
