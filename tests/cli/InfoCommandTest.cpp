/*
 * Exercises the info command on two levels: in process, with string streams standing in for the
 * terminal, and as a separate program started through the shell, where exit status and output are
 * what a user would get. Both levels expect the same statuses: 0 when every file was read or help
 * was asked for, 1 when some file failed, 2 for wrong usage. Good and bad files are mixed in one
 * run, so the tests also pin that a failure does not stop the files after it and that output
 * follows the order of the arguments. Each test that writes files makes its own temporary folder,
 * so the tests can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "cli/InfoCommand.h"
#include "image/SanitizerBuild.h"

namespace vexalo {
namespace {

using Json = nlohmann::json;
using testing::TemporaryFolder;
using testing::TestDataPath;

// The status starts at -1, which no test expects, so a result that was never filled in fails its
// status check.
struct InfoRun {
    int status = -1;
    std::string out;
    std::string err;
};

InfoRun RunInfo(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    InfoRun run;
    run.status = RunInfoCommand(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// A final newline does not add an empty line: "a\nb\n" gives two entries and empty text gives
// none. An empty line in the middle does count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Compared as a whole set, so an extra key fails as surely as a missing one, while the order of
// keys is free. A field added to every record has to be added here too.
const std::set<std::string> kJsonFields = {"file",  "loaded", "format", "width", "height", "bitpix",
                                           "naxis", "min",    "max",    "mean",  "stddev"};

std::set<std::string> Keys(const Json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) {
        keys.insert(item.key());
    }
    return keys;
}

// A grey 8 x 4 JPEG and a file that no reader accepts, in the given folder.
std::string WriteSmallJpeg(const TemporaryFolder& folder) {
    testing::PictureSpec picture;
    picture.width = 8;
    picture.height = 4;
    picture.components = 1;
    // One sample for each pixel and component: 8 x 4 x 1 = 32.
    picture.samples.assign(32, 100);
    const auto file = folder / "small.jpg";
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(testing::WriteJpeg(file, picture, 100));
    return file.string();
}

std::string WriteBadFile(const TemporaryFolder& folder) {
    const auto file = folder / "bad.fits";
    testing::WriteBytes(file, std::vector<std::uint8_t>(100, 'x'));
    return file.string();
}

TEST(InfoCommandJson, EveryFileGetsOneLineWithExactlyTheDocumentedFields) {
    TemporaryFolder folder;
    const std::string m13 = TestDataPath("fits/m13.fits").string();
    const std::string jpeg = WriteSmallJpeg(folder);
    const std::string missing = (folder / "missing.fits").string();
    const std::string bad = WriteBadFile(folder);

    // The unreadable files stand second and fourth, so the records at 0 and 2 show that a failure
    // neither ends the run nor shifts the order.
    const InfoRun run = RunInfo({"--json", m13, missing, jpeg, bad});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    std::vector<Json> records;
    for (const std::string& line : lines) {
        // Checked first because parse() throws on malformed text, which would hide the offending
        // line from the report.
        ASSERT_TRUE(Json::accept(line)) << line;
        records.push_back(Json::parse(line));
        // Holds for failed files as well: their fields are present with null, not left out.
        EXPECT_EQ(Keys(records.back()), kJsonFields) << line;
    }

    const Json& fits = records[0];
    EXPECT_EQ(fits["file"], m13);
    EXPECT_EQ(fits["loaded"], true);
    EXPECT_EQ(fits["format"], "fits");
    EXPECT_EQ(fits["width"], 300);
    EXPECT_EQ(fits["height"], 300);
    EXPECT_EQ(fits["bitpix"], 16);
    EXPECT_EQ(fits["naxis"], 2);
    EXPECT_EQ(fits["min"], 109);
    EXPECT_EQ(fits["max"], 3618);
    // get<double>() throws on null, so the type is settled before the values are compared.
    ASSERT_TRUE(fits["mean"].is_number());
    ASSERT_TRUE(fits["stddev"].is_number());
    EXPECT_GT(fits["mean"].get<double>(), 109.0);
    EXPECT_LT(fits["mean"].get<double>(), 3618.0);
    EXPECT_GT(fits["stddev"].get<double>(), 0.0);

    const Json& picture = records[2];
    EXPECT_EQ(picture["file"], jpeg);
    EXPECT_EQ(picture["loaded"], true);
    EXPECT_EQ(picture["format"], "jpeg");
    EXPECT_EQ(picture["width"], 8);
    EXPECT_EQ(picture["height"], 4);
    // A JPEG has no FITS header, so these two are null although the file loaded.
    EXPECT_TRUE(picture["bitpix"].is_null());
    EXPECT_TRUE(picture["naxis"].is_null());
    EXPECT_TRUE(picture["min"].is_number());

    // Pointers, because a braced list cannot hold references and plain Json elements would be
    // copied.
    for (const Json* failed : {&records[1], &records[3]}) {
        EXPECT_EQ((*failed)["loaded"], false);
        for (const char* field :
             {"format", "width", "height", "bitpix", "naxis", "min", "max", "mean", "stddev"}) {
            EXPECT_TRUE((*failed)[field].is_null()) << field << " of " << (*failed)["file"];
        }
    }
    EXPECT_EQ(records[1]["file"], missing);
    EXPECT_EQ(records[3]["file"], bad);
}

TEST(InfoCommandJson, NamesThatAreNotUtf8StillGiveValidJson) {
    // The bytes 0xff and 0xfe never occur in UTF-8, and the JSON library's dump() throws on such
    // text by default, so the name cannot be handed to it unchanged.
    const InfoRun run = RunInfo({"--json", std::string("/no/such/\xff\xfe.fits")});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(Json::accept(lines[0])) << lines[0];
    EXPECT_EQ(Json::parse(lines[0])["loaded"], false);
}

TEST(InfoCommandText, FailuresGoToTheErrorStreamAndTheOthersStillPrint) {
    TemporaryFolder folder;
    const std::string m13 = TestDataPath("fits/m13.fits").string();
    const std::string missing = (folder / "missing.fits").string();
    const std::string bad = WriteBadFile(folder);
    const std::string jpeg = WriteSmallJpeg(folder);

    const InfoRun run = RunInfo({missing, m13, bad, jpeg});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    // rfind with position 0 can only match at the start, which makes this a prefix test. It stops
    // before the digits of the mean, so their rounding is not pinned.
    EXPECT_EQ(out[0].rfind(m13 + ": fits, 300 x 300, bitpix 16, naxis 2 (300 x 300), min 109, "
                                 "max 3618, mean ",
                           0),
              0u)
        << out[0];
    EXPECT_EQ(out[1].rfind(jpeg + ": jpeg, 8 x 4", 0), 0u) << out[1];

    const std::vector<std::string> err = Lines(run.err);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_EQ(err[0], "vexalo-cli: " + missing + ": no such file");
    EXPECT_EQ(err[1].rfind("vexalo-cli: " + bad + ": ", 0), 0u) << err[1];
    // The prefix check would pass with nothing after the colon; this asks for a reason without
    // fixing its wording.
    EXPECT_GT(err[1].size(), ("vexalo-cli: " + bad + ": ").size()) << "no reason given";
}

TEST(InfoCommandText, AllFilesReadGiveStatusZero) {
    const InfoRun run = RunInfo(
        {TestDataPath("fits/m13.fits").string(), TestDataPath("jpeg/mask3_photo.jpg").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out).size(), 2u);
    EXPECT_EQ(run.err, "");
}

TEST(InfoCommandUsage, OptionsAndStatuses) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string inOut;  // expected in the standard output
        std::string inErr;  // expected in the error output
    };
    // Help wins over a file that does not exist, and an unknown option gives 2 even with a file
    // name after it. After "--" the word "--json" is a file name, so the status is 1 for an
    // unreadable file, not 2.
    const Case cases[] = {
        {{}, 2, "", "no file"},
        {{"--json"}, 2, "", "no file"},
        {{"--help"}, 0, "--json", ""},
        {{"-h"}, 0, "--json", ""},
        {{"--json", "--help", "missing.fits"}, 0, "Usage", ""},
        {{"--bogus", "m13.fits"}, 2, "", "--bogus"},
        {{"--", "--json"}, 1, "", "--json: no such file"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.arguments) {
            joined += " " + a;
        }
        SCOPED_TRACE("arguments:" + joined);
        const InfoRun run = RunInfo(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // The texts are looked for as substrings, and an empty one matches anything, so such an
        // entry puts no demand on that stream.
        EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// --- The installed program ---------------------------------------------------------------------

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Within single quotes the shell takes everything literally except the quote itself, which
        // is done by closing, adding an escaped quote and reopening: a'b becomes 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the program through the shell; the answer is its exit status and its standard output.
std::pair<int, std::string> RunProgram(const std::string& arguments) {
    // The arguments go to the shell as they are, so that one string can carry several words;
    // callers must pass paths through Quoted.
    const std::string command = Quoted(VEXALO_CLI_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {-1, ""};
    }
    std::string out;
    char buffer[4096];
    // Reads to the end before pclose(), so a program with much output is not left blocked on a
    // full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose() gives a wait status, not the exit code: on Linux, exit code 2 arrives as 512. An
    // end by signal becomes -1, which matches no expected status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(InfoCommandProgram, ExitStatusAndJsonOutput) {
    const std::string m13 = Quoted(TestDataPath("fits/m13.fits").string());
    const auto [status, out] = RunProgram("info --json " + m13);
    EXPECT_EQ(status, 0);
    // The whole output must be one JSON document, so a second record would fail here; the trailing
    // newline is just white space.
    ASSERT_TRUE(Json::accept(out)) << out;
    const Json record = Json::parse(out);
    EXPECT_EQ(record["format"], "fits");
    EXPECT_EQ(record["max"], 3618);

    const std::pair<std::string, int> cases[] = {
        {"info " + m13, 0}, {"info " + m13 + " /no/such/file.fits", 1},
        {"info", 2},        {"", 2},
        {"info --help", 0}, {"--help", 0},
        {"nonsense", 2},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(RunProgram(arguments).first, expected) << "vexalo-cli " << arguments;
    }
}

// --- Files that are no images ------------------------------------------------------------------

TEST(InfoCommandText, FoldersPipesAndBrokenPathsAreNamedForWhatTheyAre) {
    TemporaryFolder folder;
    const auto named = folder / "x.fits";
    std::filesystem::create_directory(named);
    const auto fifo = folder / "pipe.jpg";
    // Opening a FIFO for reading normally blocks until a writer comes, so the command has to
    // recognise it without opening it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A regular file, used below as if it were a folder in plain/x.tif; the system reports that
    // differently from a missing file.
    testing::WriteBytes(folder / "plain", {1});
    const std::string jpeg = WriteSmallJpeg(folder);
    InfoRun run;
    const bool opened = testing::RunWatchingFifo(fifo, [&] {
        run = RunInfo({named.string(), fifo.string(), (folder / "plain" / "x.tif").string(),
                       (folder / "none.fits").string(), jpeg});
    });
    EXPECT_FALSE(opened) << "a reader opened the FIFO";
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 4u) << run.err;
    EXPECT_EQ(errors[0], "vexalo-cli: " + named.string() + ": a folder, not an image file");
    EXPECT_EQ(errors[1], "vexalo-cli: " + fifo.string() + ": not a regular file (a FIFO)");
    EXPECT_EQ(errors[2], "vexalo-cli: " + (folder / "plain" / "x.tif").string() +
                             ": a part of the path is not a folder");
    EXPECT_EQ(errors[3], "vexalo-cli: " + (folder / "none.fits").string() + ": no such file");
    // The picture is the last argument, so finding it shows that the run got past all four
    // failures.
    EXPECT_NE(run.out.find("small.jpg: jpeg, 8 x 4"), std::string::npos) << run.out;
}

// The program under an address-space limit too small for the pixels of a valid picture.
TEST(InfoCommandProgram, NotEnoughMemoryIsSaidInWordsWithTheImageSize) {
#if VEXALO_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    TemporaryFolder folder;
    testing::PictureSpec flat;
    flat.width = 8000;
    flat.height = 8000;
    flat.components = 1;
    flat.samples.assign(8000u * 8000u, 50);
    const auto file = folder / "big.jpg";
    ASSERT_TRUE(testing::WriteJpeg(file, flat, 50));
    // 200 MB of address space: the program and its libraries fit, 256 MB of pixels do not.
    const std::string command = "ulimit -v 200000; exec " + Quoted(VEXALO_CLI_PATH) + " info " +
                                Quoted(file.string()) + " 2>&1";
    // The limit is set in the shell that popen() starts, so this test process keeps its own. With
    // exec the program replaces that shell and its status arrives directly, and 2>&1 puts both
    // streams into one text.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Ending by a signal, as an uncaught allocation failure would, does not count as exit status
    // 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    // Equality over the joined streams also shows that nothing else was printed.
    EXPECT_EQ(out, "vexalo-cli: " + file.string() +
                       ": not enough memory for an image of 8000 x 8000 pixels\n");
#endif
}

// A name with a newline, an escape sequence and bytes that are not UTF-8 reaches the terminal
// escaped, on one line, and the JSON keeps its bytes.
TEST(InfoCommandNames, ControlCharactersAreEscapedAndBytesKept) {
    TemporaryFolder folder;
    const std::string name = (folder / "m13\n\x1b[31m\xff.fits").string();
    std::filesystem::copy_file(TestDataPath("fits/m13.fits"), name);
    const std::string broken = (folder / "bad\n\x1b[0m.fits").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it.
    std::ofstream(broken) << "not an image";
    const InfoRun text = RunInfo({name, broken});
    // The doubled backslashes stand for visible text: the newline must appear as the two
    // characters \n and the escape byte as the four characters \x1b.
    EXPECT_NE(text.out.find("m13\\n\\x1b[31m\\xff.fits: fits"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.err.find("bad\\n\\x1b[0m.fits: "), std::string::npos) << text.err;
    // The one newline is the end of the message; a raw one from the name would make it two.
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
    const InfoRun json = RunInfo({"--json", name});
    const Json line = Json::parse(json.out);
    ASSERT_TRUE(line.contains("file_bytes"));
    std::string recovered;
    const std::string hex = line["file_bytes"].get<std::string>();
    // Two hex digits make one byte: "6d3133" gives "m13". Writing i + 1 < size() avoids the
    // wrap-around that size() - 1 would have on an empty string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        recovered += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_EQ(recovered, name);
}

}  // namespace
}  // namespace vexalo
