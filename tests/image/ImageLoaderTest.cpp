/*
 * Writes small FITS, JPEG and TIFF files into a temporary folder, hands their paths to
 * LoadImageFile and checks the returned format, the pixels and the failure text. The lower-cased
 * extension decides where a file is sent, so the extension helpers are tested on their own. The
 * path tests check that what stands at a path is judged before a reader opens it. The memory test
 * loads in a child process, since its address-space limit would otherwise bind the whole test
 * program. Damaged files are rows of one table, whose bytes come from a spoiled real picture, a
 * generator or hand assembly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"
#include "image/SanitizerBuild.h"

namespace vexalo {
namespace {

using testing::FitsSpec;
using testing::PictureSpec;
using testing::TemporaryFolder;
using testing::TestDataPath;

// --- Extensions --------------------------------------------------------------------------------

TEST(ImageLoaderExtensions, ExtensionIsTheLowerCasePartAfterTheLastDot) {
    // The rows fix the odd spots: only the last of two extensions counts (image.fits.gz gives gz),
    // a folder name may hold spaces, and square brackets before the dot stay part of the name, so
    // m42[1].fits still gives fits.
    const std::pair<const char*, const char*> cases[] = {
        {"IMAGE.FITS", "fits"},  {"image.Fit", "fit"},         {"/data/night 1/m42.fts", "fts"},
        {"image.fits.gz", "gz"}, {"frame.TiF", "tif"},         {"photo.JPEG", "jpeg"},
        {"noextension", ""},     {"folder.d/noextension", ""}, {".hidden", ""},
        {"trailingdot.", ""},    {"m42[1].fits", "fits"},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(FileExtension(path), extension) << path;
    }
}

TEST(ImageLoaderExtensions, ClassesRouteTheFileToItsReader) {
    // The comparison is case-sensitive, so FileExtension has to run first. Other is the class of
    // whatever is not FITS, JPEG or TIFF, which is how a gz file ends up at the RAW reader in the
    // routing tests below.
    const std::pair<const char*, ExtensionClass> cases[] = {
        {"fits", ExtensionClass::Fits}, {"fit", ExtensionClass::Fits},
        {"fts", ExtensionClass::Fits},  {"jpg", ExtensionClass::Jpeg},
        {"jpeg", ExtensionClass::Jpeg}, {"tif", ExtensionClass::Tiff},
        {"tiff", ExtensionClass::Tiff}, {"gz", ExtensionClass::Other},
        {"cr2", ExtensionClass::Other}, {"dng", ExtensionClass::Other},
        {"", ExtensionClass::Other},    {"FITS", ExtensionClass::Other},  // callers lower-case
    };
    for (const auto& [extension, expected] : cases) {
        // The quotes keep an empty extension visible in a failure message.
        EXPECT_EQ(ClassifyExtension(extension), expected) << "'" << extension << "'";
    }
}

TEST(ImageLoaderExtensions, FormatNames) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(ImageFormatName(ImageFormat::None), "none");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Fits), "fits");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Jpeg), "jpeg");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Tiff), "tiff");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Raw), "raw");
}

// --- Small files made here ---------------------------------------------------------------------

std::string SmallFits(const std::filesystem::path& file) {
    // Width 4 and height 3 differ, so swapped axes would show, and the number of values has to
    // equal 4 x 3 = 12.
    FitsSpec fits;
    fits.bitpix = 16;
    fits.axes = {4, 3};
    fits.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return testing::WriteFits(file, fits);
}

// A colour picture whose pixel i (counted row by row) is red i, green 255 - i, blue 3 i (mod 256).
PictureSpec ColourPicture(int width, int height) {
    PictureSpec picture;
    picture.width = width;
    picture.height = height;
    picture.components = 3;
    // The casts wrap modulo 256, also for negative values. Pixel 300 gets red 44, green 211 (255 -
    // 300 = -45) and blue 132 (900 mod 256). Red and green always add up to 255, so the grey value
    // is (255 + blue) / 3.
    for (int i = 0; i < width * height; ++i) {
        picture.samples.push_back(static_cast<std::uint8_t>(i));
        picture.samples.push_back(static_cast<std::uint8_t>(255 - i));
        picture.samples.push_back(static_cast<std::uint8_t>(3 * i));
    }
    return picture;
}

PictureSpec SmallPicture() {
    // The 128 pixels keep i at or below 127, so in this picture only blue wraps.
    return ColourPicture(16, 8);
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    // The fixed seed gives the same bytes on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(seed);
    // The distribution draws int because the standard does not allow 8-bit types there; the cast
    // below loses nothing within 0 to 255.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    return bytes;
}

std::vector<std::uint8_t> FirstHalf(std::vector<std::uint8_t> bytes) {
    // The parameter is a copy, so the caller's bytes stay whole. An odd size rounds down: 7 bytes
    // leave 3.
    bytes.resize(bytes.size() / 2);
    return bytes;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    // Low byte first, as the II byte order of the TIFF header demands: 0x1234 is stored as 34 12.
    // Bits above the sixteenth are dropped.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The low half goes first for the same reason, so 8 becomes 08 00 00 00.
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A little-endian TIFF whose only IFD, at offset 8, names itself as the next IFD. `tags` holds
// (tag, value) pairs stored as single SHORT values; with pixel data, a 2 x 2 grey strip follows
// the IFD.
std::vector<std::uint8_t> LoopingTiff(const std::vector<std::pair<unsigned, unsigned>>& tags,
                                      bool withStrip) {
    // The header is 8 bytes: the byte order mark, the number 42 in 16 bits, and the offset of the
    // first IFD, which therefore starts right behind the header.
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    Put32(out, 8);
    const unsigned entries = static_cast<unsigned>(tags.size()) + (withStrip ? 2u : 0u);
    // Header, entry count, 12 bytes for each entry, and the offset of the next IFD. With the seven
    // tags of kGreyPictureTags and two strip tags that is 8 + 2 + 12 * 9 + 4 = 122. Adding a field
    // to the output without adding it here would make StripOffsets point at the wrong bytes.
    const std::uint32_t stripOffset = 8 + 2 + 12 * entries + 4;
    Put16(out, entries);
    // Writes one 12-byte entry holding a single value. Writing a SHORT as 32 bits works only
    // because the file is little-endian: the value lands in the first two bytes of the field and
    // the other two are zero.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        Put16(out, tag);
        Put16(out, type);
        Put32(out, 1);
        Put32(out, value);
    };
    for (const auto& [tag, value] : tags) {
        entry(tag, 3, value);  // SHORT, left-justified in the value field
    }
    if (withStrip) {
        entry(273, 4, stripOffset);  // StripOffsets, LONG
        entry(279, 4, 4);            // StripByteCounts, LONG
    }
    Put32(out, 8);  // the next IFD is this one again
    if (withStrip) {
        // The output is now exactly stripOffset bytes long, and the four samples match the 4 given
        // as StripByteCounts.
        out.insert(out.end(), {10, 20, 30, 40});
    }
    return out;
}

// A complete 2 x 2 8-bit grey picture, apart from the looping chain.
const std::vector<std::pair<unsigned, unsigned>> kGreyPictureTags = {
    {256, 2}, {257, 2}, {258, 8}, {259, 1}, {262, 1}, {277, 1}, {278, 2}};

// --- Routing -----------------------------------------------------------------------------------

TEST(ImageLoaderRouting, EachExtensionReachesItsReaderWhateverItsCase) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        ImageFormat format;
    };
    // The names mix upper and lower case, so a loader that classified the extension without
    // lower-casing it would send several of them to the wrong reader.
    const Case cases[] = {
        {"IMAGE.FITS", ImageFormat::Fits}, {"image.Fit", ImageFormat::Fits},
        {"image.fts", ImageFormat::Fits},  {"photo.JPG", ImageFormat::Jpeg},
        {"photo.jpeg", ImageFormat::Jpeg}, {"frame.tif", ImageFormat::Tiff},
        {"frame.TIFF", ImageFormat::Tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        // The expected format also selects the writer, so the content agrees with the name. The
        // default branch stands for TIFF, the only other format in the table.
        switch (c.format) {
            case ImageFormat::Fits:
                ASSERT_EQ(SmallFits(file), "");
                break;
            case ImageFormat::Jpeg:
                ASSERT_TRUE(testing::WriteJpeg(file, SmallPicture(), 100));
                break;
            default:
                ASSERT_TRUE(testing::WriteTiff(file, SmallPicture()));
                break;
        }
        CFITSFile image;
        image.path = file.string();
        std::string failure;
        EXPECT_EQ(LoadImageFile(image, &failure), c.format) << failure;
        EXPECT_TRUE(image.PixelsLoaded());
        // The FITS file is 4 x 3 and the pictures are 16 x 8, so the size also tells which content
        // was decoded.
        EXPECT_EQ(image.width, c.format == ImageFormat::Fits ? 4 : 16);
        EXPECT_EQ(image.height, c.format == ImageFormat::Fits ? 3 : 8);
    }
}

TEST(ImageLoaderRouting, GzippedFitsNameGoesToTheRawReaderAndFails) {
    TemporaryFolder folder;
    const auto file = folder / "image.fits.gz";
    ASSERT_EQ(SmallFits(folder / "image.fits"), "");
    // Renaming leaves the bytes a FITS file that was never compressed; only the name says gz. The
    // extension gz belongs to class Other, so the loader calls the RAW reader, and the failure
    // text has to name it.
    std::filesystem::rename(folder / "image.fits", file);
    CFITSFile image;
    image.path = file.string();
    std::string failure;
    EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None);
    EXPECT_FALSE(image.PixelsLoaded());
    EXPECT_NE(failure.find("RAW"), std::string::npos) << failure;
}

TEST(ImageLoaderRouting, MissingFileIsReportedAsSuch) {
    TemporaryFolder folder;
    // One name for each extension class. The exact text is compared, so a missing file must be
    // reported in the same words whichever reader its name would select.
    for (const char* name : {"missing.fits", "missing.jpg", "missing.tif", "missing.cr2"}) {
        CFITSFile image;
        image.path = (folder / name).string();
        std::string failure;
        EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None) << name;
        EXPECT_EQ(failure, "no such file") << name;
    }
}

TEST(ImageLoaderRouting, TiffThatIsNoCameraFileIsReadAsAPicture) {
    TemporaryFolder folder;
    const auto file = folder / "frame.tif";
    const PictureSpec picture = SmallPicture();
    ASSERT_TRUE(testing::WriteTiff(file, picture));
    CFITSFile image;
    image.path = file.string();
    ASSERT_EQ(LoadImageFile(image), ImageFormat::Tiff);
    // Top-left pixel: (0 + 255 + 0) / 3.
    EXPECT_FLOAT_EQ(image.At(0, 0), 85.0f);
    // At takes the row first: row 7, column 15 is pixel 7 * 16 + 15 = 127, with red 127, green 128
    // and blue 381 mod 256 = 125, which makes 380 / 3. The comparison allows float rounding
    // because thirds are not exact.
    EXPECT_FLOAT_EQ(image.At(7, 15), (127 + 128 + 381 % 256) / 3.0f);
}

TEST(ImageLoaderRouting, LoopingTiffChainStillGivesItsFirstPicture) {
    TemporaryFolder folder;
    const auto file = folder / "loop.tif";
    // A reader that followed the chain of directories to its end would never finish, so the load
    // has to come back with the first one.
    testing::WriteBytes(file, LoopingTiff(kGreyPictureTags, true));
    CFITSFile image;
    image.path = file.string();
    std::string failure;
    ASSERT_EQ(LoadImageFile(image, &failure), ImageFormat::Tiff) << failure;
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    // Grey samples are taken over without averaging, so the comparison can be exact. The two
    // opposite corners, 10 and 40, also fix the start and the end of the strip.
    EXPECT_EQ(image.At(0, 0), 10.0f);
    EXPECT_EQ(image.At(1, 1), 40.0f);
}

// --- What is at the path --------------------------------------------------------------------

// Only regular files (also through symbolic links) reach a reader; anything else is refused by
// the loader before any reader opens it, with words that say what is there.
TEST(ImageLoaderPaths, FoldersAndSpecialFilesAreRefusedBeforeAnyReaderOpensThem) {
    TemporaryFolder folder;
    const char* names[] = {"x.fits", "x.jpg", "x.tif", "x.cr2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto named = folder / name;  // a real folder named like an image
        std::filesystem::create_directory(named);
        CFITSFile image;
        image.path = named.string();
        std::string failure;
        EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None);
        EXPECT_EQ(failure, "a folder, not an image file");
        // The folder has to go before mkfifo can use its name, because mkfifo fails when something
        // already exists there.
        std::filesystem::remove(named);

        ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
        CFITSFile fromFifo;
        fromFifo.path = named.string();
        // The start value differs from the expected None, so the check below passes only if the
        // load really ran and returned None.
        ImageFormat format = ImageFormat::Fits;
        // Opening a FIFO for reading normally blocks until a writer appears, so a reader that
        // opened it could hang the load. RunWatchingFifo runs the load and its answer tells
        // whether the FIFO was opened.
        const bool opened =
            testing::RunWatchingFifo(named, [&] { format = LoadImageFile(fromFifo, &failure); });
        EXPECT_FALSE(opened) << "a reader opened the FIFO";
        EXPECT_EQ(format, ImageFormat::None);
        EXPECT_EQ(failure, "not a regular file (a FIFO)");

        // A symbolic link to the FIFO is refused the same way.
        const auto link = folder / (std::string("link-") + name);
        // The prefix keeps the extension, so the link is classed like its target. The watch below
        // is on the FIFO itself, since opening the link opens that.
        std::filesystem::create_symlink(named, link);
        CFITSFile throughLink;
        throughLink.path = link.string();
        const bool linkOpened =
            testing::RunWatchingFifo(named, [&] { format = LoadImageFile(throughLink, &failure); });
        EXPECT_FALSE(linkOpened) << "a reader opened the FIFO";
        EXPECT_EQ(failure, "not a regular file (a FIFO)");
    }
    CFITSFile device;
    // This path has no picture extension, which shows that the kind of file is judged for such
    // names too.
    device.path = "/dev/null";
    std::string failure;
    EXPECT_EQ(LoadImageFile(device, &failure), ImageFormat::None);
    EXPECT_EQ(failure, "not a regular file (a device)");
}

TEST(ImageLoaderPaths, SymbolicLinksToPicturesAreRead) {
    TemporaryFolder folder;
    ASSERT_TRUE(testing::WriteJpeg(folder / "photo.jpg", SmallPicture(), 100));
    std::filesystem::create_symlink(folder / "photo.jpg", folder / "link.jpg");
    CFITSFile image;
    image.path = (folder / "link.jpg").string();
    std::string failure;
    EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::Jpeg) << failure;
    EXPECT_EQ(image.width, 16);

    // The target is never created; a link may point at nothing. The check follows the link, so the
    // answer is the same as for a missing file.
    std::filesystem::create_symlink(folder / "gone.jpg", folder / "dangling.jpg");
    CFITSFile dangling;
    dangling.path = (folder / "dangling.jpg").string();
    EXPECT_EQ(LoadImageFile(dangling, &failure), ImageFormat::None);
    EXPECT_EQ(failure, "no such file");
}

// A path through a regular file fails with ENOTDIR for every user, root included.
TEST(ImageLoaderPaths, PathThroughAFileIsNotReportedAsMissing) {
    TemporaryFolder folder;
    // A regular file stands where the path needs a folder. Testing only for existence could not
    // tell this from a missing file, so the error code has to be looked at.
    testing::WriteBytes(folder / "plain", {1, 2, 3});
    for (const char* name : {"x.fits", "x.jpg", "x.tif", "x.cr2"}) {
        CFITSFile image;
        image.path = (folder / "plain" / name).string();
        std::string failure;
        EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None) << name;
        EXPECT_EQ(failure, "a part of the path is not a folder") << name;
    }
}

// Permission checks do not apply to root, so this runs only for other users.
TEST(ImageLoaderPaths, UnreadableFolderAndFileSayPermissionDenied) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: permissions are not enforced";
    }
    TemporaryFolder folder;
    const auto closed = folder / "closed";
    std::filesystem::create_directory(closed);
    ASSERT_TRUE(testing::WriteJpeg(closed / "photo.jpg", SmallPicture(), 100));
    ASSERT_TRUE(testing::WriteJpeg(folder / "locked.jpg", SmallPicture(), 100));
    // Permissions are removed only after both pictures are written, because nothing can be created
    // in the closed folder afterwards.
    std::filesystem::permissions(folder / "locked.jpg", std::filesystem::perms::none);
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    // The three paths are a file in a closed folder, a missing file in that folder, and a locked
    // file in an open folder. The second cannot be called missing, because the closed folder does
    // not let anyone look.
    for (const auto& path :
         {closed / "photo.jpg", closed / "missing.fits", folder / "locked.jpg"}) {
        CFITSFile image;
        image.path = path.string();
        std::string failure;
        EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None) << path;
        EXPECT_EQ(failure, "permission denied") << path;
    }
    // Without its permissions the folder's content could not be deleted. The loop uses EXPECT, not
    // ASSERT, so this line is reached even after a failed check.
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

// --- Out of memory -----------------------------------------------------------------------------

#if !VEXALO_ADDRESS_SANITIZER
// The virtual memory this process uses now, in bytes.
std::size_t VirtualMemorySize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // A test for a line that starts with the label. The label has 7 characters; stoull skips
        // the blanks after it and stops before the unit kB, hence the factor 1024.
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}
#endif

// A valid picture whose pixels cannot fit in what is left under an address-space limit: the
// load runs in a child process with that limit and answers its failure text through a pipe.
TEST(ImageLoaderMemory, PictureThatDoesNotFitSaysSoWithItsSize) {
#if VEXALO_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    TemporaryFolder folder;
    const int size = 8000;  // 256 MB of float pixels
    PictureSpec flat;
    flat.width = size;
    flat.height = size;
    flat.components = 1;
    flat.samples.assign(static_cast<std::size_t>(size) * size, 50);
    ASSERT_TRUE(testing::WriteJpeg(folder / "big.jpg", flat, 50));
    // A decoded strip takes 256 x 8000 = 2,048,000 bytes, far below the room the child gets, while
    // the pixels of the whole frame do not fit.
    ASSERT_TRUE(
        testing::WriteTiff(folder / "big.tif", flat,
                           testing::TiffOptions{.compression = testing::TiffCompression::Deflate,
                                                .rowsPerStrip = 256}));
    flat.samples.clear();
    // clear keeps the capacity; this asks for the 64 MB of samples to be released before the
    // process is forked.
    flat.samples.shrink_to_fit();
    for (const char* name : {"big.jpg", "big.tif"}) {
        SCOPED_TRACE(name);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            // The limit is measured inside the child: what it uses now plus 96 MiB, about 100 MB,
            // against 256 MB of pixels. It holds for this child only, so the parent and the second
            // file are not affected.
            const rlimit limit{VirtualMemorySize() + (96u << 20), RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            CFITSFile image;
            image.path = (folder / name).string();
            std::string failure;
            // The loader has to turn a failed allocation into a failure text. An escaping
            // exception, or a load that succeeds, is sent back as a different text, so the
            // parent's comparison shows which of them happened.
            try {
                if (LoadImageFile(image, &failure) != ImageFormat::None) {
                    failure = "loaded";
                }
            } catch (const std::bad_alloc&) {
                failure = "std::bad_alloc escaped";
            }
            const ssize_t written = write(channel[1], failure.data(), failure.size());
            // _exit runs no destructors or exit handlers, so the child neither touches the
            // parent's temporary folder nor flushes copied test output. The exit code says whether
            // the whole text went into the pipe.
            _exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
        }
        // The parent has to close its own write end, or read would never report the end of the
        // data and the loop below would wait forever.
        close(channel[1]);
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        close(channel[0]);
        int status = 0;
        // Waiting comes after reading, so the child can never be stuck on a full pipe, and the
        // child is collected before the next file starts.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(answer, "not enough memory for an image of 8000 x 8000 pixels");
    }
#endif
}

// --- Bad files ---------------------------------------------------------------------------------

struct BadFileCase {
    const char* name;
    const char* file;
    // Gets the test's folder so that it can have a library write a real file there and return its
    // bytes.
    std::function<std::vector<std::uint8_t>(const std::filesystem::path& folder)> bytes;
    const char* reason = "";  // a part of the failure text, when it is known
};

class ImageLoaderBadFiles : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ImageLoaderBadFiles, GiveNoPixelsAndAReason) {
    const BadFileCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / c.file;
    testing::WriteBytes(file, c.bytes(folder.path()));
    CFITSFile image;
    image.path = file.string();
    std::string failure;
    EXPECT_EQ(LoadImageFile(image, &failure), ImageFormat::None);
    EXPECT_FALSE(image.PixelsLoaded());
    // Neither loaded pixels nor a half-filled matrix may remain, since a caller could take the
    // latter for a picture.
    EXPECT_FALSE(image.HasPixelMatrix());
    EXPECT_FALSE(failure.empty());
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    // A failed FITS load must also leave no open handle behind.
    EXPECT_EQ(image.fitsHandle, nullptr);
}

std::vector<std::uint8_t> Empty(const std::filesystem::path&) {
    return {};
}

std::vector<std::uint8_t> Random(const std::filesystem::path&) {
    // The four random cases get the same bytes, so they differ only in the reader their extension
    // selects.
    return RandomBytes(5000, 20240917);
}

// Large enough that the first half ends inside the compressed picture data, past the headers.
std::vector<std::uint8_t> WrittenJpeg(const std::filesystem::path& folder) {
    const auto file = folder / "written.jpg";
    // EXPECT is needed here because ASSERT works only in functions that return void.
    EXPECT_TRUE(testing::WriteJpeg(file, ColourPicture(128, 64), 100));
    return testing::ReadBytes(file);
}

std::vector<std::uint8_t> WrittenTiff(const std::filesystem::path& folder) {
    const auto file = folder / "written.tif";
    EXPECT_TRUE(testing::WriteTiff(file, ColourPicture(128, 64)));
    return testing::ReadBytes(file);
}

std::vector<std::uint8_t> WrittenFits(const std::filesystem::path& folder) {
    const auto file = folder / "written.fits";
    EXPECT_EQ(SmallFits(file), "");
    return testing::ReadBytes(file);
}

// Each row pairs content with a name, so the reader is chosen by the name even where the content
// is another format. LoopingTiff without tags and strip is a 14-byte file: header, a count of 0
// and the offset back to 8. The last argument turns each row's name into the test name, so the
// names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageLoaderBadFiles,
    ::testing::Values(
        BadFileCase{"EmptyFits", "empty.fits", Empty}, BadFileCase{"EmptyJpeg", "empty.jpg", Empty},
        BadFileCase{"EmptyTiff", "empty.tif", Empty},
        BadFileCase{"EmptyRaw", "empty.cr2", Empty, "empty"},
        BadFileCase{"RandomFits", "random.fits", Random},
        BadFileCase{"RandomJpeg", "random.jpg", Random},
        BadFileCase{"RandomTiff", "random.tif", Random},
        BadFileCase{"RandomRaw", "random.cr2", Random},
        BadFileCase{"HalfJpeg", "half.jpg",
                    [](const std::filesystem::path& f) { return FirstHalf(WrittenJpeg(f)); },
                    "truncated"},
        BadFileCase{"HalfTiff", "half.tif",
                    [](const std::filesystem::path& f) { return FirstHalf(WrittenTiff(f)); }},
        BadFileCase{"LoopingEmptyIfd", "loop.tif",
                    [](const std::filesystem::path&) { return LoopingTiff({}, false); }},
        BadFileCase{
            "LoopingIfdWithoutStrips", "loop.tif",
            [](const std::filesystem::path&) { return LoopingTiff(kGreyPictureTags, false); }},
        BadFileCase{"JpegNamedFits", "photo.fits", WrittenJpeg, "FITS"},
        BadFileCase{"JpegNamedTiff", "photo.tif", WrittenJpeg},
        BadFileCase{"FitsNamedJpeg", "image.jpg", WrittenFits},
        BadFileCase{"FitsNamedRaw", "image.cr2", WrittenFits}),
    [](const ::testing::TestParamInfo<BadFileCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vexalo
