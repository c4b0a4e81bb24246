/*
 * Checks how CASCOMFocuser opens a driver, passes member calls on to it, and turns what comes back
 * into return values, numeric codes and texts. The focuser gets its driver from a factory function
 * and its time from a clock object, so the tests supply both and nothing touches a device or
 * really sleeps. A typical test scripts answers on the driver, opens the focuser with an
 * identifier, calls members, and then reads the code, the member name and the detail left by the
 * last call. That error state is shared by the calls and overwritten by the next one, so it has to
 * be checked before another member is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "FocuserTestDoubles.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/IFocuserChooser.h"

namespace vexalo {
namespace {

using testing::FailedCall;
using testing::FakeFocuserClock;
using testing::NotFoundCall;
using testing::OkCall;
using testing::ScriptedFocuserDriver;

constexpr const char* kScripted = "indi://scripted:1/Focuser";
// Messages are compared whole, so this ending must match to the character, including the two CR LF
// pairs that set it off from the sentence before. The adjacent literals join into one string.
constexpr const char* kSupportEnding =
    "\r\n\r\nFor additional support, please report this error to www.nurvant.example/support by "
    "email at:\r\nsupport@nurvant.example";

// Gives the same answer whatever it is asked, and records the identifier it was handed, so a test
// can check both what the focuser offered for preselection and what it did with the reply.
class FixedChooser final : public IFocuserChooser {
public:
    explicit FixedChooser(std::string answer) : m_answer(std::move(answer)) {}
    std::string Choose(const std::string& current) override {
        asked.push_back(current);
        return m_answer;
    }
    std::vector<std::string> asked;

private:
    std::string m_answer;
};

// A focuser whose factory hands out the scripted driver for kScripted (once) and fails for
// every other identifier; the driver stays reachable through `driver` while the focuser holds
// it.
class CASCOMFocuserTest : public ::testing::Test {
protected:
    // The lambda reads m_next, which is declared after the focuser and so does not exist yet at
    // this point. That works because the factory runs only when a test calls Open, after the body
    // below has filled m_next. The clock is declared before the focuser because the focuser is
    // built with it.
    CASCOMFocuserTest()
        : focuser(
              [this](const std::string& identifier, std::string& reason) {
                  requested.push_back(identifier);
                  // Handing out the driver leaves m_next empty, so a second request for the same
                  // identifier falls through to the failure below instead of returning an empty
                  // pointer as a success.
                  if (identifier == kScripted && m_next) {
                      return std::unique_ptr<IFocuserDriver>(std::move(m_next));
                  }
                  // The text written to `reason` comes back from ErrorDetail() when the open
                  // fails.
                  reason = "nothing answers at " + identifier;
                  return std::unique_ptr<IFocuserDriver>();
              },
              clock) {
        m_next = std::make_unique<ScriptedFocuserDriver>(kScripted);
        // The raw pointer is taken before ownership moves on. Moving the unique_ptr does not move
        // the driver itself, so the pointer holds until the focuser lets the driver go.
        driver = m_next.get();
        // Open writes Link, so without this answer it would fail in the tests that are about
        // something else. The read below serves tests that ask for Link themselves; Open does not
        // read it back.
        driver->Answer("Link", MemberKind::PropertyPut, {OkCall()});
        driver->Answer("Link", MemberKind::PropertyGet, {OkCall(true)});
    }

    // Opens the scripted driver without the chooser.
    void OpenScripted() {
        // Open takes the identifier by reference and may rewrite it, so it needs a string of its
        // own rather than the constant.
        std::string identifier = kScripted;
        ASSERT_TRUE(focuser.Open(identifier, false)) << focuser.ErrorDetail();
    }

    FakeFocuserClock clock;
    std::vector<std::string> requested;
    CASCOMFocuser focuser;
    ScriptedFocuserDriver* driver = nullptr;

private:
    std::unique_ptr<ScriptedFocuserDriver> m_next;
};

// Every member call: what reaches the driver, its result on success, and its failure default
// and code when the member is missing, fails, or no driver is held.
TEST_F(CASCOMFocuserTest, MemberCallsGiveTheirFailureDefaultsAndCodes) {
    // NaN does not compare equal to itself, so the results are compared as text. This is the text
    // expected from a failed GetDouble.
    const std::string nan = std::to_string(std::nan(""));
    const struct {
        const char* member;
        MemberKind kind;
        std::vector<DriverValue> arguments;  // what the driver must receive
        DriverValue answer;                  // the driver's answer on success
        // Every call is reduced to a string, so one table can hold results of different types.
        // Calls without a result give \"-\" on success and failure alike, and for them the code
        // and the recorded arguments carry the test.
        std::function<std::string(CASCOMFocuser&)> run;
        std::string onSuccess;
        std::string onFailure;
    } cases[] = {
        {"Halt",
         MemberKind::Method,
         {},
         {},
         [](CASCOMFocuser& f) {
             f.InvokeMethod("Halt");
             return std::string("-");
         },
         "-",
         "-"},
        {"Move",
         MemberKind::Method,
         {std::int32_t{-1234}},
         {},
         [](CASCOMFocuser& f) {
             f.InvokeMethodLong("Move", -1234);
             return std::string("-");
         },
         "-",
         "-"},
        {"Action",
         MemberKind::Method,
         {std::string("SetFocuser"), std::string("x")},
         std::string("done"),
         [](CASCOMFocuser& f) { return f.InvokeAction("Action", "SetFocuser", "x"); },
         "done",
         ""},
        {"IsMoving",
         MemberKind::PropertyGet,
         {},
         true,
         [](CASCOMFocuser& f) { return std::to_string(f.GetBool("IsMoving")); },
         "1",
         "0"},
        {"Position",
         MemberKind::PropertyGet,
         {},
         std::int32_t{43210},
         [](CASCOMFocuser& f) { return std::to_string(f.GetLong("Position")); },
         "43210",
         "-1"},
        {"Temperature",
         MemberKind::PropertyGet,
         {},
         -3.5,
         [](CASCOMFocuser& f) { return std::to_string(f.GetDouble("Temperature")); },
         std::to_string(-3.5),
         nan},
        {"TempComp",
         MemberKind::PropertyPut,
         {true},
         {},
         [](CASCOMFocuser& f) {
             f.PutBool("TempComp", true);
             return std::string("-");
         },
         "-",
         "-"},
    };
    // Three ways to fail give two codes: a member without a script and one that answers NotFound
    // are both 8102, while a member that exists but fails is 8103.
    const struct {
        std::optional<MemberCall> answer;  // none: the member has no script (NotFound)
        int code;
    } outcomes[] = {{std::nullopt, 8102}, {NotFoundCall(), 8102}, {FailedCall(), 8103}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // This focuser is never opened, so its factory does not matter. A call with no driver held
        // gives the same default and the same 8102 as a missing member, and still records the
        // member's name.
        CASCOMFocuser unheld([](const std::string&, std::string&) { return nullptr; }, clock);
        EXPECT_EQ(c.run(unheld), c.onFailure);
        EXPECT_EQ(unheld.ErrorCode(), 8102);
        EXPECT_EQ(unheld.LastMember(), c.member);

        for (const auto& o : outcomes) {
            // A new driver is built for each outcome because the factory below moves it out of
            // `scripted` and could not supply it twice. `raw` keeps it reachable after the move.
            auto scripted = std::make_unique<ScriptedFocuserDriver>(kScripted);
            ScriptedFocuserDriver* raw = scripted.get();
            raw->Answer("Link", MemberKind::PropertyPut, {OkCall()});
            // With no answer the member is left unscripted on purpose, which is the first of the
            // three outcomes.
            if (o.answer) {
                raw->Answer(c.member, c.kind, {*o.answer});
            }
            CASCOMFocuser g(
                [&scripted](const std::string&, std::string&) {
                    return std::unique_ptr<IFocuserDriver>(std::move(scripted));
                },
                clock);
            std::string id = kScripted;
            ASSERT_TRUE(g.Open(id, false));
            EXPECT_EQ(c.run(g), c.onFailure);
            EXPECT_EQ(g.ErrorCode(), o.code);
            EXPECT_EQ(g.LastMember(), c.member);
            EXPECT_FALSE(g.ErrorDetail().empty());

            // Scripting the member again replaces the failing answer, so the same open focuser now
            // succeeds. Using one focuser for both halves is what shows that nothing of the
            // failure lingers.
            raw->Answer(c.member, c.kind, {OkCall(c.answer)});
            EXPECT_EQ(c.run(g), c.onSuccess);
            EXPECT_EQ(g.ErrorCode(), 0);  // the earlier failure is overwritten
            EXPECT_TRUE(g.ErrorDetail().empty());
            // Opening has already put a Link write in the call list, so the member under test is
            // the last entry, not the first.
            const auto& last = raw->calls.back();
            EXPECT_EQ(last.member, c.member);
            EXPECT_EQ(last.kind, c.kind);
            EXPECT_EQ(last.arguments, c.arguments);
        }
    }
}

// An answer of the wrong type is a failed member, with the failure default.
TEST_F(CASCOMFocuserTest, AnswerOfTheWrongTypeFails) {
    // Each value here could pass for a right one if converted: the number 1 as true, true as the
    // position 1, 3 as text. The defaults 0, -1 and an empty string show that no conversion takes
    // place.
    driver->Answer("Absolute", MemberKind::PropertyGet, {OkCall(std::int32_t{1})});
    driver->Answer("Position", MemberKind::PropertyGet, {OkCall(true)});
    driver->Answer("Action", MemberKind::Method, {OkCall(std::int32_t{3})});
    OpenScripted();
    EXPECT_EQ(focuser.GetBool("Absolute"), 0);
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    EXPECT_EQ(focuser.GetLong("Position"), -1);
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    EXPECT_EQ(focuser.InvokeAction("Action", "a", "b"), "");
    EXPECT_EQ(focuser.ErrorCode(), 8103);
}

// No chooser has been set, so the open ends before the factory is asked, and the identifier passed
// in is lost even though it names a focuser that could be opened. The message names the chooser
// and not the focuser.
TEST_F(CASCOMFocuserTest, OpenWithoutAChooserFailsWith8000AndEmptiesTheIdentifier) {
    std::string identifier = kScripted;
    EXPECT_FALSE(focuser.Open(identifier, true));
    EXPECT_EQ(focuser.ErrorCode(), 8000);
    EXPECT_EQ(identifier, "");
    EXPECT_EQ(focuser.IdentifierInUse(), "");
    EXPECT_FALSE(focuser.IsHeld());
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(focuser.ErrorMessage(identifier),
              std::string("The ASCOM DriverHelper.Chooser was not found or has not been "
                          "installed.") +
                  kSupportEnding);
}

// Ending in the chooser is told apart from a missing chooser only by the code. There is no text
// for 8001, so a caller that shows ErrorMessage() has nothing to show.
TEST_F(CASCOMFocuserTest, CancelledChooserGives8001WithoutAMessage) {
    FixedChooser chooser("");
    focuser.SetChooser(&chooser);
    std::string identifier = kScripted;
    EXPECT_FALSE(focuser.Open(identifier, true));
    EXPECT_EQ(focuser.ErrorCode(), 8001);
    EXPECT_EQ(identifier, "");
    EXPECT_EQ(chooser.asked, std::vector<std::string>{kScripted});  // preselected
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(focuser.ErrorMessage(identifier), "");
}

TEST_F(CASCOMFocuserTest, ChosenFocuserIsOpenedAndLinked) {
    FixedChooser chooser(kScripted);
    focuser.SetChooser(&chooser);
    // This identifier differs from the chooser's answer, so the checks can tell the one offered
    // from the one opened. The caller's string ends up holding the chosen one.
    std::string identifier = "sim:focuser";
    ASSERT_TRUE(focuser.Open(identifier, true));
    EXPECT_EQ(chooser.asked, std::vector<std::string>{"sim:focuser"});
    EXPECT_EQ(identifier, kScripted);
    EXPECT_EQ(focuser.IdentifierInUse(), kScripted);
    EXPECT_EQ(focuser.ErrorCode(), 0);
    // Exactly one call reaches the driver during an open: the write of Link with true.
    ASSERT_EQ(driver->calls.size(), 1u);
    EXPECT_EQ(driver->calls[0].member, "Link");
    EXPECT_EQ(driver->calls[0].kind, MemberKind::PropertyPut);
    EXPECT_EQ(driver->calls[0].arguments, std::vector<DriverValue>{true});
}

// An identifier that names no backend, after the mapping of two telescope drivers to their
// focusers (exact, case-sensitive), is not found; the caller's string carries the mapping.
TEST_F(CASCOMFocuserTest, IdentifierOfNoBackendIsNotFound) {
    // `after` is what the caller's string holds once Open has returned, and also the name that
    // appears in the message. The lower-case row comes back unchanged, since the mapping does not
    // fold case.
    const struct {
        const char* given;
        const char* after;
    } cases[] = {
        {"NoSuch.Focuser", "NoSuch.Focuser"},
        {"MeadeLX200GPS.Telescope", "MeadeLX200GPS.Focuser"},
        {"MeadeEx.Telescope", "MeadeEx.Focuser"},
        {"meadeex.telescope", "meadeex.telescope"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string identifier = c.given;
        EXPECT_FALSE(focuser.Open(identifier, false));
        EXPECT_EQ(identifier, c.after);
        EXPECT_EQ(focuser.ErrorCode(), 8100);
        EXPECT_EQ(focuser.IdentifierInUse(), "");
        EXPECT_EQ(focuser.ErrorMessage(identifier),
                  "The ASCOM focuser " + std::string(c.after) +
                      " was not found or has not been installed." + kSupportEnding);
    }
    // These identifiers are turned down before the factory is asked, unlike the unreachable one in
    // the next test, which is requested once and fails there.
    EXPECT_TRUE(requested.empty());
}

// A focuser that cannot be reached falls back to the relay object, which does not exist here:
// 8100 naming the focuser, with the driver's own reason as the detail.
TEST_F(CASCOMFocuserTest, UnreachableFocuserEndsIn8100NamingIt) {
    std::string identifier = "indi://127.0.0.1:9/Gone";
    EXPECT_FALSE(focuser.Open(identifier, false));
    EXPECT_EQ(identifier, "indi://127.0.0.1:9/Gone");
    EXPECT_EQ(focuser.ErrorCode(), 8100);
    EXPECT_EQ(focuser.IdentifierInUse(), "");
    EXPECT_EQ(requested, std::vector<std::string>{"indi://127.0.0.1:9/Gone"});
    EXPECT_EQ(focuser.ErrorDetail(), "nothing answers at indi://127.0.0.1:9/Gone");
    // The trailing space in the searched text makes sure the identifier is complete and is
    // followed by the rest of the sentence.
    EXPECT_NE(focuser.ErrorMessage(identifier).find("The ASCOM focuser indi://127.0.0.1:9/Gone "),
              std::string::npos);
}

TEST_F(CASCOMFocuserTest, LinkReadBackFalseIsNotLinkedWithoutError) {
    // Replaces the true scripted by the fixture. The open still succeeds, because it rests on the
    // write of Link alone; a caller who wants to know whether the link took must read Link and see
    // 0 with code 0.
    driver->Answer("Link", MemberKind::PropertyGet, {OkCall(false)});
    OpenScripted();
    EXPECT_EQ(focuser.GetBool("Link"), 0);
    EXPECT_EQ(focuser.ErrorCode(), 0);
    EXPECT_EQ(focuser.ErrorMessage(kScripted), "");
}

// A driver that fails Link: 8103 naming Link and the focuser; the driver stays held.
TEST_F(CASCOMFocuserTest, FailingLinkGives8103AndKeepsTheDriver) {
    // Replaces the successful write scripted by the fixture.
    driver->Answer("Link", MemberKind::PropertyPut, {FailedCall()});
    std::string identifier = kScripted;
    EXPECT_FALSE(focuser.Open(identifier, false));
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    EXPECT_EQ(focuser.LastMember(), "Link");
    // Holding a driver and having an identifier in use are separate states: after a failed Link
    // write the driver is held but no identifier is reported. Release() is needed to drop it.
    EXPECT_EQ(focuser.IdentifierInUse(), "");
    EXPECT_TRUE(focuser.IsHeld());
    EXPECT_EQ(focuser.ErrorMessage(identifier),
              std::string("The Link member of ASCOM focuser ") + kScripted +
                  " failed.\r\n\r\nPlease check the Properties settings for your focuser in the "
                  "\"ASCOM Focuser Chooser\" dialog when you click \"Link\"." +
                  kSupportEnding);
    focuser.Release();
    EXPECT_FALSE(focuser.IsHeld());
}

// All codes are given the same member and focuser name. The texts for 8000 to 8006 use neither,
// 8100 and 8101 use the focuser, and 8102 and 8103 use both. Codes without a text give an empty
// string, without even the support ending.
TEST(FocuserErrorMessageTest, FillsTheNamesIntoTheTableTexts) {
    const struct {
        int code;
        const char* text;  // without the support ending; nullptr: no message
    } cases[] = {
        {0, nullptr},
        {8000, "The ASCOM DriverHelper.Chooser was not found or has not been installed."},
        {8001, nullptr},
        {8002, "The Choose member of ASCOM DriverHelper.Chooser was not found."},
        {8003, "The Choose member of ASCOM DriverHelper.Chooser failed."},
        {8004, "The ASCOM DriverHelper.Chooser failed to start."},
        {8005, "The DeviceType member of ASCOM DriverHelper.Chooser was not found."},
        {8006, "The DeviceType member of ASCOM DriverHelper.Chooser failed."},
        {8007, nullptr},
        {8100, "The ASCOM focuser sim:focuser was not found or has not been installed."},
        {8101, "The ASCOM focuser sim:focuser failed to start."},
        {8102, "The Position member of ASCOM focuser sim:focuser was not found."},
        {8103,
         "The Position member of ASCOM focuser sim:focuser failed.\r\n\r\nPlease check the "
         "Properties settings for your focuser in the \"ASCOM Focuser Chooser\" dialog when you "
         "click \"Link\"."},
        {8104, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string expected = c.text != nullptr ? c.text + std::string(kSupportEnding) : "";
        EXPECT_EQ(FocuserErrorMessage(c.code, "Position", "sim:focuser"), expected);
    }
}

// WaitWhileMoving asks IsMoving every quarter second until it reads 0, a failing answer
// counting as 0, and gives up at the limit.
TEST_F(CASCOMFocuserTest, WaitWhileMovingPollsUntilStillFailingOrTheLimit) {
    // Answers are used up in order and the last one repeats, which is how a single true lasts for
    // 41 polls. The extra true at the end of \"three passes\" would raise the poll count if the
    // loop did not stop at the first false.
    const struct {
        const char* name;
        std::vector<MemberCall> answers;
        std::size_t polls;
        int code;
    } cases[] = {
        {"still", {OkCall(false)}, 1, 0},
        {"failing", {FailedCall()}, 1, 8103},
        {"missing", {NotFoundCall()}, 1, 8102},
        {"three passes",
         {OkCall(true), OkCall(true), OkCall(true), OkCall(false), OkCall(true)},
         4,
         0},
        {"forever", {OkCall(true)}, 41, 8103},  // 40 pauses of 0.25 s make the 10 s limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_unique<ScriptedFocuserDriver>(kScripted);
        ScriptedFocuserDriver* raw = scripted.get();
        raw->Answer("Link", MemberKind::PropertyPut, {OkCall()});
        raw->Answer("IsMoving", MemberKind::PropertyGet, c.answers);
        // Each case has its own clock, so its list of pauses starts empty, and the ten seconds
        // pass without real waiting.
        FakeFocuserClock fake;
        CASCOMFocuser f(
            [&scripted](const std::string&, std::string&) {
                return std::unique_ptr<IFocuserDriver>(std::move(scripted));
            },
            fake);
        // The 41 polls and the seconds in the final text both depend on this limit.
        f.SetMoveWaitLimit(std::chrono::seconds(10));
        std::string id = kScripted;
        ASSERT_TRUE(f.Open(id, false));
        f.WaitWhileMoving();
        EXPECT_EQ(raw->CallsOf("IsMoving"), c.polls);
        // A pause falls between two polls, so there is one fewer than there are polls: 4 polls
        // make 3 pauses. The parentheses build that many copies of 0.25, and every case must poll
        // at least once or the unsigned subtraction would wrap.
        EXPECT_EQ(fake.sleeps, std::vector<double>(c.polls - 1, 0.25));
        EXPECT_EQ(f.ErrorCode(), c.code);
        EXPECT_EQ(f.LastMember(), "IsMoving");
        if (std::string(c.name) == "forever") {
            EXPECT_EQ(f.ErrorDetail(), "the focuser still reports moving after 10 s");
        }
    }
}

// With no driver the first IsMoving read fails and counts as standing still, so the loop ends
// before its first pause.
TEST_F(CASCOMFocuserTest, WaitWhileMovingWithoutADriverReturnsAtOnce) {
    focuser.WaitWhileMoving();
    EXPECT_EQ(focuser.ErrorCode(), 8102);
    EXPECT_TRUE(clock.sleeps.empty());
}

// Zero and negative times do not reach the clock, which therefore records only the 1.5. Waiting is
// not a member call, so the earlier 8102 stays readable.
TEST_F(CASCOMFocuserTest, WaitSecondsSleepsOnTheClockAndLeavesTheCodeAlone) {
    focuser.GetBool("IsMoving");  // 8102: nothing is held
    focuser.WaitSeconds(1.5);
    focuser.WaitSeconds(0.0);
    focuser.WaitSeconds(-0.25);
    EXPECT_EQ(clock.sleeps, std::vector<double>{1.5});
    EXPECT_EQ(focuser.ErrorCode(), 8102);
}

// What failed, in words: the member and the driver's reason, for messages that must name the
// failing call rather than guess at its cause.
TEST_F(CASCOMFocuserTest, DescribeErrorNamesTheMemberAndWhatWentWrong) {
    focuser.GetBool("IsMoving");
    EXPECT_EQ(focuser.DescribeError(), "IsMoving was not found: no focuser is linked");
    OpenScripted();
    // The successful open has overwritten the failure described two lines above.
    EXPECT_EQ(focuser.DescribeError(), "");
    // One answer is used by each GetLong in the loop below, in this order. The reason is normally
    // put after the member and what happened to it; one that already begins with the member, as in
    // \"Position: the server reported nan\", stands alone, and an empty one leaves just \"Position
    // failed\".
    driver->Answer("Position", MemberKind::PropertyGet,
                   {{CallOutcome::Failed, {}, "HTTP 500: the device failed"},
                    {CallOutcome::NotFound, {}, "no member position"},
                    {CallOutcome::Failed, {}, "Position: the server reported nan"},
                    {CallOutcome::Failed, {}, ""},
                    OkCall(std::int32_t{5})});
    const char* expected[] = {"Position failed: HTTP 500: the device failed",
                              "Position was not found: no member position",
                              "Position: the server reported nan", "Position failed", ""};
    for (const char* text : expected) {
        focuser.GetLong("Position");
        EXPECT_EQ(focuser.DescribeError(), text);
    }
    // A value of the wrong type is a failure of the member too.
    driver->Answer("IsMoving", MemberKind::PropertyGet, {OkCall(std::int32_t{1})});
    focuser.GetBool("IsMoving");
    EXPECT_EQ(focuser.DescribeError(), "IsMoving did not answer with a Boolean");
}

// Opening another focuser lets go of the one held before.
TEST_F(CASCOMFocuserTest, OpenReplacesTheHeldDriver) {
    // Unlike the fixture's factory, this one builds a new driver for every request, so two opens
    // can succeed in a row without a Release between them.
    CASCOMFocuser f(
        [](const std::string& identifier, std::string&) {
            auto d = std::make_unique<ScriptedFocuserDriver>(identifier);
            d->Answer("Link", MemberKind::PropertyPut, {OkCall()});
            // The position depends on the identifier, 1 for the first focuser and 2 for the
            // second, so reading it tells which driver is answering.
            d->Answer("Position", MemberKind::PropertyGet,
                      {OkCall(std::int32_t{identifier == "sim:focuser" ? 1 : 2})});
            return std::unique_ptr<IFocuserDriver>(std::move(d));
        },
        clock);
    std::string first = "sim:focuser";
    std::string second = "alpaca://127.0.0.1:1/focuser/0";
    ASSERT_TRUE(f.Open(first, false));
    EXPECT_EQ(f.GetLong("Position"), 1);
    ASSERT_TRUE(f.Open(second, false));
    EXPECT_EQ(f.GetLong("Position"), 2);
    EXPECT_EQ(f.IdentifierInUse(), second);
}

}  // namespace
}  // namespace vexalo
