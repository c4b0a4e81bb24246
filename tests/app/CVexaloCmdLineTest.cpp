/*
 * Feeds argument lists to the command line parser and compares the four members it fills. A row of
 * the table states all four expected values, so it also checks what the arguments must leave
 * alone. The state that links one argument to the next is the pending option: a pattern flag sets
 * it, and the next plain value uses it up. The last test makes the same steps one call at a time
 * and looks at the state in between.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/CVexaloCmdLine.h"

namespace vexalo {
namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string pattern;
    int addedOnly;
    // Starts at 1 and is cleared by the flag, the other way round from addedOnly.
    int watchLastWrite;
    // Letter of the option that still waits for its value, or 0.
    int pending;
};

// GoogleTest prints a parameter with this operator, so a failure shows the row's name and not its
// raw bytes.
std::ostream& operator<<(std::ostream& out, const CommandLineCase& c) {
    return out << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ParsesIntoTheWatcherOptions) {
    const CommandLineCase& c = GetParam();
    CVexaloCmdLine line;
    line.ParseCommandLine(c.arguments);
    EXPECT_EQ(line.m_strNamePattern, c.pattern);
    EXPECT_EQ(line.m_bAddedOnly, c.addedOnly);
    EXPECT_EQ(line.m_bWatchLastWrite, c.watchLastWrite);
    EXPECT_EQ(line.m_chPendingOption, c.pending);
}

// In AllOptions the value "~$_*" gets the exclusion mark put in front although it already begins
// with one, giving "~~$_*". In ExcludeThenIncludeWaiting the /I takes the place of the waiting /X,
// so "fit" is stored without a mark.
INSTANTIATE_TEST_SUITE_P(
    Examples, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, "", 0, 1, 0},
        CommandLineCase{"IncludePattern", {"/I", "fit"}, "fit", 0, 1, 0},
        CommandLineCase{"ExcludePattern", {"/X", "tmp"}, "~tmp", 0, 1, 0},
        CommandLineCase{"IncludeFlagLastLeavesThePatternEmpty", {"/I"}, "", 0, 1, 'I'},
        CommandLineCase{"TwoLetterFlagChangesNothing", {"/Dx"}, "", 0, 1, 0},
        CommandLineCase{"LowerCaseDClearsLastWrite", {"/d"}, "", 0, 0, 0},
        CommandLineCase{"UpperCaseDClearsLastWrite", {"/D"}, "", 0, 0, 0},
        CommandLineCase{"MinusDLikeSlashD", {"-d"}, "", 0, 0, 0},
        CommandLineCase{"SlashASetsAddedOnly", {"/A"}, "", 1, 1, 0},
        CommandLineCase{"MinusLowerASetsAddedOnly", {"-a"}, "", 1, 1, 0},
        CommandLineCase{"MinusIncludeLikeSlashInclude", {"-i", "fit"}, "fit", 0, 1, 0},
        CommandLineCase{"MinusExcludeLikeSlashExclude", {"-x", "tmp"}, "~tmp", 0, 1, 0},
        CommandLineCase{"BareFileNameIsIgnored", {"image.fits"}, "", 0, 1, 0},
        CommandLineCase{"LaterExcludeReplacesInclude", {"/I", "fit", "/X", "tmp"}, "~tmp", 0, 1, 0},
        CommandLineCase{
            "TrailingIncludeKeepsEarlierPattern", {"/I", "fit", "/I"}, "fit", 0, 1, 'I'},
        CommandLineCase{"OnlyTheFirstValueIsTaken", {"/I", "a.fit", "b.fit"}, "a.fit", 0, 1, 0},
        CommandLineCase{"OtherFlagsKeepTheOptionWaiting", {"/i", "/A", "fit"}, "fit", 1, 1, 0},
        CommandLineCase{"ExcludeThenIncludeWaiting", {"/X", "/I", "fit"}, "fit", 0, 1, 0},
        CommandLineCase{"UnknownFlagIsIgnored", {"/Q", "fit"}, "", 0, 1, 0},
        CommandLineCase{"LongFlagStartingWithIIsIgnored", {"/Include", "fit"}, "", 0, 1, 0},
        CommandLineCase{"EmptyFlagIsIgnored", {"-", "/"}, "", 0, 1, 0},
        CommandLineCase{"AllOptions", {"-A", "/d", "-X", "~$_*"}, "~~$_*", 1, 0, 0}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return p.param.name; });

TEST(CommandLine, OneParameterAtATime) {
    CVexaloCmdLine line;
    // The second argument says whether the text is a flag; a flag comes here without its slash or
    // dash.
    line.ParseParam("X", true);
    EXPECT_EQ(line.m_chPendingOption, 'X');
    line.ParseParam("tmp", false);
    EXPECT_EQ(line.m_strNamePattern, "~tmp");
    EXPECT_EQ(line.m_chPendingOption, 0);
    line.ParseParam("again", false);  // nothing waits for a value any more
    EXPECT_EQ(line.m_strNamePattern, "~tmp");
}

}  // namespace
}  // namespace vexalo
