/*
 * Lists focusers, reads the state of one, moves one, or focuses it from the images that arrive in
 * a folder. Apart from list, each action builds a LinkedFocuser, which ties the binding, the
 * control and their host together and unlinks at the end. In autofocus the folder watch calls
 * AutofocusClient after a pass, the client gives the error to the host and steps the control's
 * sequence, and the control reports back through the host. Move and autofocus make their stop
 * guard before the focuser, look for a signal after linking, and halt the focuser when one came.
 */
#include "cli/FocuserCommand.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "analysis/ResultText.h"
#include "cli/AnalysisOptions.h"
#include "cli/CStopSignals.h"
#include "cli/NumberArguments.h"
#include "cli/WatchCommand.h"
#include "focuser/AlpacaDiscovery.h"
#include "focuser/CFocuserControl.h"
#include "focuser/FocuserDriverFactory.h"
#include "focuser/FocuserIdentifier.h"
#include "focuser/IndiFocuserList.h"
#include "resources/StringTexts.h"

namespace vexalo {

namespace {

using Json = nlohmann::json;

constexpr const char* kCommand = "focuser";
constexpr const char* kDefaultIndiHost = "localhost";
constexpr int kDefaultIndiPort = 7624;
// How long an INDI server is listened to for its devices.
constexpr std::chrono::milliseconds kIndiListWait{3000};

// The string table's texts break lines with "\r\n"; a terminal wants "\n".
std::string PlainLines(std::string text) {
    // The erase removes the carriage return and leaves the line feed at the same index, where the
    // next search starts. A carriage return without a line feed is kept.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

// Puts a plus sign before positive numbers so that the direction of a move shows: 250 gives +250,
// while 0 and -250 stay as they are. The 64-bit argument also holds the difference of two 32-bit
// positions.
std::string Signed(std::int64_t value) {
    std::string text = std::to_string(value);
    if (value > 0) {
        text.insert(text.begin(), '+');
    }
    return text;
}

// HOST:PORT, HOST (the default port) or [IPv6]:PORT, by the focuser identifiers' rule.
bool ParseHostPort(const std::string& text, std::uint16_t defaultPort, std::string& host,
                   std::uint16_t& port) {
    std::string reason;
    // The parser's reason is dropped, as the callers write a usage message of their own. On
    // failure host and port keep what they held.
    const std::optional<ServerAddress> server = ParseServerAddress(text, defaultPort, reason);
    if (!server) {
        return false;
    }
    host = server->host;
    port = server->port;
    return true;
}

// The command line as the focuser control's owner: the values come from the options, the
// messages go to standard error, each move and the calibrated rate to standard output, and the
// sequence mode to the analysis session of the watched folder.
class CliFocuserHost : public IFocuserControlHost {
public:
    // The binding and both streams are held by reference, so they have to outlive the host;
    // LinkedFocuser declares the focuser before the host for that.
    CliFocuserHost(CASCOMFocuser& focuser, std::ostream& out, std::ostream& err)
        : m_focuser(focuser), m_out(out), m_err(err) {}

    FocuserValues PullValues() override { return m_values; }
    FocuserValues Values() const override { return m_values; }
    // Overwrites the rate that came from --rate or the default 0, so the auto-focus that follows
    // and the printed outcome use the calibrated one.
    void SetFocuserRate(double rate) override {
        m_values.rate = rate;
        m_calibrated = true;
    }
    double CurrentFocusError() const override { return m_focusError; }
    void ShowSequenceMessage(int stringId) override {
        m_err << "vexalo-cli " << kCommand << ": " << PlainLines(LoadStringText(stringId)) << '\n';
        m_err.flush();
    }
    // Adds the binding's detail on a second line when there is one, and remembers that something
    // was said, so that Link does not follow up with its general message.
    void ShowFocuserError(const std::string& text) override {
        m_err << "vexalo-cli " << kCommand << ": " << PlainLines(text) << '\n';
        if (!m_focuser.ErrorDetail().empty()) {
            m_err << "vexalo-cli " << kCommand << ": " << m_focuser.ErrorDetail() << '\n';
        }
        m_err.flush();
        m_errorShown = true;
    }
    void ShowSequenceFailure(const std::string& text) override {
        // The text names what failed, in the binding's words.
        m_err << "vexalo-cli " << kCommand << ": " << PlainLines(text) << '\n';
        m_err.flush();
    }
    // The flag stays set, and RunMove turns it into exit status 1 once the result has been
    // printed.
    void MoveFailed(const std::string& why) override {
        m_err << "vexalo-cli " << kCommand << ": " << why << '\n';
        m_err.flush();
        m_moveFailed = true;
    }
    void SequenceChanged(FocusSequenceMode mode, int calibrationPass) override {
        // There is no session before SessionReady sets one, and none at all for status and move;
        // the change of mode is then dropped.
        if (m_session != nullptr) {
            m_session->SetFocusSequence(mode, calibrationPass);
        }
    }
    void Moved(std::int32_t argument, std::int32_t moved) override {
        ++m_moves;
        if (!m_printMoves) {
            return;
        }
        // An absolute focuser was sent its target; a relative one is asked where it stands.
        std::optional<std::int32_t> position;
        // argument is read as a position for an absolute focuser only. For a relative one Position
        // is asked, and a negative answer leaves the position unknown: null in JSON, the word
        // unknown in text.
        if (m_absolute) {
            position = argument;
        } else if (const std::int32_t p = m_focuser.GetLong("Position"); p >= 0) {
            position = p;
        }
        if (m_json) {
            Json line = {{"event", "move"}, {"moved", moved}, {"position", nullptr}};
            if (position) {
                line["position"] = *position;
            }
            m_out << line.dump() << '\n';
        } else {
            m_out << "move: " << Signed(moved) << " steps, position "
                  << (position ? std::to_string(*position) : std::string("unknown")) << '\n';
        }
        m_out.flush();
    }

    FocuserValues& MutableValues() { return m_values; }
    void SetFocusError(double error) { m_focusError = error; }
    void SetSession(CAnalysisSession* session) { m_session = session; }
    void PrintMoves(bool print, bool json, bool absolute) {
        m_printMoves = print;
        m_json = json;
        m_absolute = absolute;
    }
    bool ErrorShown() const { return m_errorShown; }
    bool Calibrated() const { return m_calibrated; }
    int Moves() const { return m_moves; }
    bool MoveFailedOnce() const { return m_moveFailed; }

private:
    CASCOMFocuser& m_focuser;
    std::ostream& m_out;
    std::ostream& m_err;
    FocuserValues m_values;
    // Starts as kNoFocusError rather than 0, which would read as perfect focus before any image
    // was analysed.
    double m_focusError = kNoFocusError;
    CAnalysisSession* m_session = nullptr;
    bool m_printMoves = false;
    bool m_json = false;
    bool m_absolute = false;
    bool m_errorShown = false;
    bool m_calibrated = false;
    int m_moves = 0;
    bool m_moveFailed = false;
};

FocuserDriverFactory Factory(const FocuserCommandEnvironment& environment) {
    // A factory given in the environment replaces CreateFocuserDriver for the whole command.
    if (environment.factory) {
        return environment.factory;
    }
    return [](const std::string& identifier, std::string& reason) {
        return CreateFocuserDriver(identifier, FocuserDriverOptions{}, reason);
    };
}

// The binding, the control and their host for one command, linked to one focuser.
struct LinkedFocuser {
    // The initializers run in the order in which the members are declared: clock, focuser, host,
    // control. The later ones are built from the earlier ones, so changing the order of the
    // declarations would build a member from one that does not exist yet.
    LinkedFocuser(const FocuserCommandEnvironment& environment, std::ostream& out,
                  std::ostream& err)
        : clock(environment.clock != nullptr ? *environment.clock : SystemFocuserClock()),
          focuser(Factory(environment), clock),
          host(focuser, out, err),
          control(focuser, host),
          m_err(err) {}
    // Unlinks while control, host and focuser still exist, since members are destroyed after this
    // body. After a failed link there is nothing to undo.
    ~LinkedFocuser() {
        if (linked) {
            control.Unlink();
        }
    }
    LinkedFocuser(const LinkedFocuser&) = delete;
    LinkedFocuser& operator=(const LinkedFocuser&) = delete;

    // The link sequence without a chooser; says why when it fails.
    bool Link(std::string identifier) {
        // Only an answer of 1 counts as linked. The general message is left out when the host has
        // already shown a specific error.
        linked = control.Link(identifier, false) == 1;
        if (!linked && !host.ErrorShown()) {
            m_err << "vexalo-cli " << kCommand << ": the focuser " << identifier
                  << " did not link (its Link reads false)\n";
        }
        host.MutableValues().linked = linked;
        return linked;
    }

    IFocuserClock& clock;
    CASCOMFocuser focuser;
    CliFocuserHost host;
    CFocuserControl control;
    bool linked = false;

private:
    std::ostream& m_err;
};

// Gives false like UsageError, so the form 'Usage(...) ? 0 : 2' used below yields 2; it lets a
// function that returns int report and leave in one statement.
bool Usage(const std::string& message, std::ostream& err) {
    return UsageError(kCommand, message, err);
}

// How long a halted focuser is given to report that it stands still.
constexpr IFocuserClock::Seconds kHaltSettle{5.0};
// With a limit of 5 seconds this makes about 100 polls before the wait is given up.
constexpr IFocuserClock::Seconds kHaltPoll{0.05};

// A stop signal ends the focuser's waits at once (the settling pause after a move, the wait for a
// move to end) and no further move starts; the command then halts the focuser. The guard is
// nested in the command's own, which blocked the signals before the focuser was made, and ends
// before the focuser does.
class StopForwarding {
public:
    explicit StopForwarding(CASCOMFocuser& focuser) {
        m_signals.OnSignal([&focuser] { focuser.RequestStop(); });
        // A signal taken before the listener was registered did not reach it, so the flag is
        // tested once more after registering. One that falls in between may ask for the stop
        // twice.
        if (CStopSignals::Requested()) {
            focuser.RequestStop();
        }
    }

private:
    CStopSignals m_signals;
};

// A stop signal arrived: Halt at once (any running sequence ends), then a bounded wait for the
// focuser to stand still, on the clock the focuser moves by. Says on `err` what was done, after
// naming the signal unless that was said already.
void HaltForStop(LinkedFocuser& f, std::ostream& err, bool nameSignal = true) {
    f.control.Halt();
    // Read straight after Halt, because the IsMoving calls below may set an error of their own and
    // would hide whether the halt itself worked.
    const bool halted = f.focuser.ErrorCode() == 0;
    const std::string detail = f.focuser.ErrorDetail();
    const IFocuserClock::TimePoint end =
        f.clock.Now() + std::chrono::duration_cast<IFocuserClock::TimePoint::duration>(kHaltSettle);
    // An answer other than 1 ends the wait at once; a focuser that keeps reporting movement is
    // given up on when the clock passes end. The message below goes by the result of Halt, not by
    // how this wait ended.
    while (f.focuser.GetBool("IsMoving") == 1 && f.clock.Now() < end) {
        f.clock.Sleep(kHaltPoll);
    }
    err << "vexalo-cli " << kCommand << ": ";
    if (nameSignal) {
        err << "stopped by " << CStopSignals::SignalName(CStopSignals::Signal()) << ": ";
    }
    if (halted) {
        err << "the focuser was halted\n";
    } else {
        err << "the focuser could not be halted: " << detail << '\n';
    }
    err.flush();
}

// A stop signal arrived while the focuser was being linked: nothing has moved it yet, but a
// linked focuser is halted all the same.
void StoppedWhileLinking(LinkedFocuser& f, bool linked, std::ostream& err) {
    if (linked) {
        HaltForStop(f, err);
        return;
    }
    err << "vexalo-cli " << kCommand << ": stopped by "
        << CStopSignals::SignalName(CStopSignals::Signal()) << " before the focuser was linked\n";
    err.flush();
}

// --- list ---------------------------------------------------------------------------------------

int RunList(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    struct Server {
        std::string host;
        std::uint16_t port;
    };
    std::vector<Server> servers;
    bool json = false;
    bool discover = false;
    AlpacaDiscoveryOptions discovery;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--json") {
            json = true;
        } else if (argument == "--indi") {
            if (i + 1 >= arguments.size()) {
                return Usage("--indi needs HOST:PORT", err) ? 0 : 2;
            }
            Server server{};
            // A port left out becomes kDefaultIndiPort, so a bare host name is asked on port 7624.
            // The option may be repeated, and each server is added to the list.
            if (!ParseHostPort(arguments[++i], kDefaultIndiPort, server.host, server.port)) {
                return Usage("--indi needs HOST:PORT, not '" + arguments[i] + "'", err) ? 0 : 2;
            }
            servers.push_back(server);
        } else if (argument == "--alpaca-discovery") {
            discover = true;
            // The address is optional: the next argument is taken for it only when it is not empty
            // and does not start with a dash, so in '--alpaca-discovery --json' the second word
            // stays an option. Without an address the defaults of AlpacaDiscoveryOptions stand.
            if (i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                arguments[i + 1][0] != '-') {
                if (!ParseHostPort(arguments[++i], discovery.port, discovery.address,
                                   discovery.port)) {
                    return Usage("--alpaca-discovery takes ADDRESS[:PORT], not '" + arguments[i] +
                                     "'",
                                 err)
                               ? 0
                               : 2;
                }
            }
        } else {
            return Usage("list takes no '" + argument + "'", err) ? 0 : 2;
        }
    }
    // Remembered before the default server is added, because afterwards the list no longer shows
    // whether the user named one. It decides below whether a server that does not answer counts as
    // a failure.
    const bool quietDefault = servers.empty();
    if (quietDefault) {
        servers.push_back({kDefaultIndiHost, kDefaultIndiPort});
    }

    struct Found {
        std::string identifier;
        std::string name;
        std::string backend;
    };
    // The simulator heads the list without being asked for, so the list is not empty even when no
    // server answers.
    std::vector<Found> found = {
        {std::string(kSimulatorFocuserIdentifier), "built-in simulated focuser", "simulator"}};
    Json serverAnswers = Json::array();
    bool failed = false;
    for (const Server& server : servers) {
        const std::string address = server.host + ":" + std::to_string(server.port);
        Json answer = {{"server", address}, {"error", nullptr}};
        // Each server has its own try block: one that fails is noted in its JSON answer and the
        // next is still asked. Only a server named with --indi sets failed and so exit status 1;
        // the default one leaves just a message.
        try {
            for (const IndiFoundFocuser& f :
                 ListIndiFocusers(server.host, server.port, kIndiListWait)) {
                found.push_back({f.identifier, f.device, "indi"});
            }
        } catch (const std::runtime_error& error) {
            answer["error"] = error.what();
            if (quietDefault) {
                err << "vexalo-cli " << kCommand << ": no INDI server answers at " << address
                    << '\n';
            } else {
                err << "vexalo-cli " << kCommand << ": INDI server " << address << ": "
                    << error.what() << '\n';
                failed = true;
            }
        }
        serverAnswers.push_back(answer);
    }
    if (discover) {
        const std::vector<AlpacaDiscoveredFocuser> alpaca = DiscoverAlpacaFocusers(discovery);
        // Discovery without an answer is reported but does not change the exit status.
        if (alpaca.empty()) {
            err << "vexalo-cli " << kCommand << ": no Alpaca focuser answered discovery at "
                << discovery.address << ":" << discovery.port << '\n';
        }
        for (const AlpacaDiscoveredFocuser& f : alpaca) {
            found.push_back({f.identifier, f.deviceName, "alpaca"});
        }
    }
    if (json) {
        Json focusers = Json::array();
        for (const Found& f : found) {
            focusers.push_back(
                {{"identifier", f.identifier}, {"name", f.name}, {"backend", f.backend}});
        }
        out << Json{{"focusers", focusers}, {"indi_servers", serverAnswers}}.dump() << '\n';
    } else {
        // Identifiers may hold spaces (INDI device names): a tab ends them.
        for (const Found& f : found) {
            out << f.identifier << '\t' << f.name << '\n';
        }
    }
    return failed ? 1 : 0;
}

// --- status -------------------------------------------------------------------------------------

int RunStatus(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              const FocuserCommandEnvironment& environment) {
    std::vector<std::string> identifiers;
    bool json = false;
    for (const std::string& argument : arguments) {
        if (argument == "--json") {
            json = true;
        } else if (!argument.empty() && argument[0] == '-') {
            return Usage("status takes no " + argument, err) ? 0 : 2;
        } else {
            identifiers.push_back(argument);
        }
    }
    if (identifiers.size() != 1) {
        return Usage("status needs one focuser identifier", err) ? 0 : 2;
    }
    // The destructor unlinks, so the focuser is let go on whichever return is taken below.
    LinkedFocuser f(environment, out, err);
    if (!f.Link(identifiers.front())) {
        return 1;
    }
    const bool absolute = f.control.Absolute();
    // ErrorCode tells about the latest call, so it has to be read right after GetLong. The
    // position counts as known only when the read succeeded and the number is not negative.
    const std::int32_t position = f.focuser.GetLong("Position");
    const bool positionKnown = f.focuser.ErrorCode() == 0 && position >= 0;
    // Why an absolute focuser's position is unknown: a read that failed, or a number outside
    // its range (a member the focuser lacks needs no reason).
    std::string positionProblem;
    if (absolute && !positionKnown) {
        // Three cases: a read that worked but gave a negative number, say -5, yields 'it reported
        // -5'; a failed member yields the binding's description; any other error leaves the reason
        // empty, and the output says just unknown.
        positionProblem = f.focuser.ErrorCode() == 0 ? "it reported " + std::to_string(position)
                          : f.focuser.ErrorCode() == focuser_error::kMemberFailed
                              ? f.focuser.DescribeError()
                              : std::string();
    }
    // The error text taken in the next statement belongs to this IsMoving call; another call on
    // the focuser between the two could replace it.
    const bool moving = f.focuser.GetBool("IsMoving") == 1;
    // A focuser that cannot say whether it moves is not reported as standing still.
    const std::string movingProblem = f.focuser.DescribeError();
    // The number means different things: the highest position of an absolute focuser, the largest
    // single move of a relative one. A negative value stands for unknown.
    const std::int32_t maximum = absolute ? f.control.MaxStep() : f.control.MaxIncrement();
    // A reading that is not finite, such as NaN, is treated as no temperature, so it is printed as
    // null or unknown.
    const double temperature = f.focuser.GetDouble("Temperature");
    const bool temperatureKnown = std::isfinite(temperature);
    if (json) {
        Json line = {{"identifier", identifiers.front()},
                     {"position", nullptr},
                     {"moving", nullptr},
                     {"maximum", nullptr},
                     {"absolute", absolute},
                     {"temperature", nullptr}};
        if (positionKnown) {
            line["position"] = position;
        }
        if (movingProblem.empty()) {
            line["moving"] = moving;
        } else {
            line["moving_error"] = movingProblem;
        }
        if (!positionProblem.empty()) {
            line["position_error"] = positionProblem;
        }
        if (maximum >= 0) {
            line["maximum"] = maximum;
        }
        if (temperatureKnown) {
            line["temperature"] = temperature;
        }
        out << line.dump() << '\n';
    } else {
        char degrees[32];
        std::snprintf(degrees, sizeof degrees, "%.1f C", temperature);
        out << "focuser: " << identifiers.front() << '\n'
            << "position: "
            << (positionKnown             ? std::to_string(position)
                : positionProblem.empty() ? std::string("unknown")
                                          : "unknown (" + positionProblem + ")")
            << '\n'
            << "moving: "
            << (!movingProblem.empty() ? "unknown (" + movingProblem + ")"
                : moving               ? std::string("yes")
                                       : std::string("no"))
            << '\n'
            << "maximum: " << (maximum >= 0 ? std::to_string(maximum) : "unknown")
            << (absolute ? " (highest position)" : " (largest move)") << '\n'
            << "absolute: " << (absolute ? "yes" : "no") << '\n'
            << "temperature: " << (temperatureKnown ? degrees : "unknown") << '\n';
    }
    return 0;
}

// --- move ---------------------------------------------------------------------------------------

int RunMove(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const FocuserCommandEnvironment& environment) {
    std::vector<std::string> words;
    bool absolute = false;
    bool json = false;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--absolute") {
            absolute = true;
        } else if (!optionsEnded && argument == "--json") {
            json = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-' &&
                   !ParseWhole<std::int32_t>(argument)) {
            // A dash followed by a number is no option: -250 parses as a whole number and goes on
            // to the words as the step count, while -x is refused. After -- nothing is tested, so
            // an identifier may begin with a dash.
            return Usage("move takes no " + argument, err) ? 0 : 2;
        } else {
            words.push_back(argument);
        }
    }
    if (words.size() != 2) {
        return Usage("move needs a focuser identifier and a number of steps", err) ? 0 : 2;
    }
    const auto steps = ParseWhole<std::int32_t>(words[1]);
    // In the plain form the sign gives the direction, but with --absolute the number is a position
    // and may not be negative. Checked before the focuser is made, so a bad number links nothing.
    if (!steps || (absolute && *steps < 0)) {
        return Usage(std::string("move needs ") +
                         (absolute ? "a position of 0 or more" : "a whole number of steps") +
                         ", not '" + words[1] + "'",
                     err)
                   ? 0
                   : 2;
    }
    // Before the focuser's protocol starts any thread of its own.
    CStopSignals stopSignals;
    // Declared after the stop guard and before the forwarding, so at the end the listener goes
    // first, then the focuser is unlinked, and the signals are unblocked last.
    LinkedFocuser f(environment, out, err);
    const StopForwarding forwarding(f.focuser);
    const bool linked = f.Link(words[0]);
    // Asked before linked is tested: when a signal came and the link failed as well, the status
    // has to be that of the signal, not 1.
    if (CStopSignals::Requested()) {
        StoppedWhileLinking(f, linked, err);
        return CStopSignals::ExitStatus(CStopSignals::Signal());
    }
    if (!linked) {
        return 1;
    }
    std::int32_t amount = *steps;
    if (absolute) {
        if (!f.control.Absolute()) {
            err << "vexalo-cli " << kCommand << ": " << words[0]
                << " is a relative focuser: it has no position to move to\n";
            return 1;
        }
        // The position is needed to turn a target into a distance, since MoveFocuser takes a
        // number of steps. Without it the command ends before anything moves.
        const std::int32_t position = f.focuser.GetLong("Position");
        if (f.focuser.ErrorCode() != 0) {
            err << "vexalo-cli " << kCommand
                << ": cannot read the position: " << f.focuser.DescribeError() << '\n';
            return 1;
        }
        // Worked out in 64 bits because the difference may not fit into 32: target 2147483647 from
        // position -1 gives 2147483648, which is clamped to 2147483647. In an ordinary case,
        // target 52000 from 50000 gives 2000.
        const std::int64_t difference = static_cast<std::int64_t>(*steps) - position;
        amount = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(difference, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    }
    // Where an absolute focuser starts, to tell how far a stopped move went.
    std::optional<std::int32_t> start;
    if (f.control.Absolute()) {
        if (const std::int32_t p = f.focuser.GetLong("Position"); f.focuser.ErrorCode() == 0) {
            start = p;
        }
    }
    if (amount != 0) {
        // Goes to standard error, so that standard output holds just the result and stays a single
        // line with --json.
        err << "vexalo-cli " << kCommand << ": moving " << Signed(amount) << " steps\n";
        err.flush();
    }
    // The same move as the window's: the focuser's limits apply, and a move of 0 moves nothing
    // (the rate is 0, so no pulse is computed from a focus error). A stop signal cuts the
    // settling pause and the wait short; the focuser is then halted where it is.
    const std::int32_t planned = amount != 0 ? f.control.MoveFocuser(amount, nullptr) : 0;
    // This waits for a move that is still under way; after a signal it is skipped so that the halt
    // below comes without delay.
    if (!CStopSignals::Requested()) {
        f.focuser.WaitWhileMoving();
    }
    // Read once into a local, so that the halt, the output and the exit status agree even if a
    // signal arrives later.
    const int stop = CStopSignals::Signal();
    if (stop != 0) {
        HaltForStop(f, err);
    }
    const std::int32_t position = f.focuser.GetLong("Position");
    const bool positionKnown = f.focuser.ErrorCode() == 0 && position >= 0;
    // Without a stop the steps are those MoveFocuser returned, which may differ from the request
    // when a limit applied; a request of 0 skips the call and reports 0.
    std::int64_t moved = planned;
    bool movedKnown = true;
    if (stop != 0) {
        // The move did not run its course: what it moved is where it stands now.
        movedKnown = false;
        if (start && positionKnown) {
            // A start at 50000 and a stand at 50340 give +340. A relative focuser has no start, so
            // its stopped move prints unknown, or null in JSON.
            moved = static_cast<std::int64_t>(position) - *start;
            movedKnown = true;
        }
    }
    if (json) {
        Json line = {{"moved", nullptr}, {"position", nullptr}};
        if (movedKnown) {
            line["moved"] = moved;
        }
        if (positionKnown) {
            line["position"] = position;
        }
        if (stop != 0) {
            line["stopped"] = CStopSignals::SignalName(stop);
        }
        out << line.dump() << '\n';
    } else {
        out << "moved: " << (movedKnown ? Signed(moved) + " steps" : std::string("unknown")) << '\n'
            << "position: " << (positionKnown ? std::to_string(position) : "unknown") << '\n';
        if (stop != 0) {
            out << "stopped: " << CStopSignals::SignalName(stop) << '\n';
        }
    }
    // A move that failed (what failed was said on standard error) ends with status 1.
    return stop != 0 ? CStopSignals::ExitStatus(stop) : (f.host.MoveFailedOnce() ? 1 : 0);
}

// --- autofocus ----------------------------------------------------------------------------------

struct AutofocusOptions {
    FolderWatchOptions watch;
    std::string identifier;
    bool calibrate = false;
    // Empty means that no rate was given, which makes the run begin with a calibration.
    std::optional<double> rate;
    double tolerance = 1.0;
    long long maxImages = 0;
};

// Drives the focuser's sequences from the passes of the watched folder: calibration (when
// asked), then auto-focus, one StepFocusSequence at the end of every pass.
class AutofocusClient : public IFolderWatchClient {
public:
    // Holds the focuser and the options by reference, so both have to live until the folder watch
    // has returned.
    AutofocusClient(LinkedFocuser& focuser, const AutofocusOptions& options, std::ostream& out,
                    std::ostream& err)
        : m_f(focuser), m_options(options), m_out(out), m_err(err) {}

    void SessionReady(CAnalysisSession& session) override {
        // From here on the host can pass sequence changes to the session, so this comes before
        // StartCalibration or StartAutoFocus, which may announce the first one.
        m_f.host.SetSession(&session);
        FocuserValues& values = m_f.host.MutableValues();
        // Stack count and direction are read back from the session and not from the parsed
        // options, so the control works with the values the session holds.
        values.stackCount = session.Settings().stackCount;
        values.focusInDown = session.Settings().focusInDown;
        // --calibrate wins over a given --rate: the calibration still runs, with that rate already
        // in the host's values.
        if (m_options.calibrate || !m_options.rate) {
            Status("calibrating the focuser rate");
            m_f.control.StartCalibration();
        } else {
            Status("auto-focus");
            m_f.control.StartAutoFocus();
        }
    }

    void PassEnded(const AnalysisPassResult& pass) override {
        ++m_images;
        // Stored first, because the host's CurrentFocusError answers with this value; the other
        // order would leave the step with the error of the pass before.
        m_f.host.SetFocusError(pass.focusError);
        m_f.control.StepFocusSequence();
        // Idle after a step means that no sequence is running any more, and Outcome tells how it
        // ended. A calibration leads straight into the auto-focus, whose first step comes with the
        // next pass; focus and every other outcome finish the run.
        if (m_f.control.Mode() == FocusSequenceMode::Idle) {
            switch (m_f.control.Outcome()) {
                case SequenceOutcome::Calibrated:
                    PrintRate();
                    Status("auto-focus");
                    m_f.control.StartAutoFocus();
                    break;
                case SequenceOutcome::Focused:
                    m_focused = true;
                    m_finished = true;
                    m_finalError = pass.focusError;
                    break;
                default:
                    m_finished = true;
                    break;
            }
        }
        // Tested after the outcome, so focus reached on the last permitted image counts as focus
        // and not as the limit. With --max-images 20 the twentieth pass ends the run, calibration
        // passes included.
        if (!m_finished && m_options.maxImages > 0 && m_images >= m_options.maxImages) {
            m_finished = true;
            m_guardHit = true;
        }
    }

    bool Finished() const override { return m_finished; }

    bool Focused() const { return m_focused; }
    bool GuardHit() const { return m_guardHit; }
    long long Images() const { return m_images; }
    double FinalError() const { return m_finalError; }

    void Status(const std::string& text) {
        m_err << "vexalo-cli " << kCommand << ": " << text << '\n';
        m_err.flush();
    }

private:
    void PrintRate() {
        const double rate = m_f.host.Values().rate;
        if (m_options.watch.analysis.json) {
            m_out << Json{{"event", "calibrated"}, {"rate", rate}}.dump() << '\n';
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%.1f", rate);
            m_out << "calibrated rate: " << text << " steps per pixel\n";
        }
        m_out.flush();
    }

    LinkedFocuser& m_f;
    const AutofocusOptions& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    long long m_images = 0;
    bool m_finished = false;
    bool m_focused = false;
    bool m_guardHit = false;
    double m_finalError = kNoFocusError;
};

bool ParseAutofocus(const std::vector<std::string>& arguments, AutofocusOptions& options,
                    std::ostream& err) {
    bool patternGiven = false;
    std::vector<std::string> identifiers;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() || argument[0] != '-') {
            identifiers.push_back(argument);
            continue;
        }
        switch (ParseFolderWatchOption(arguments, i, options.watch, patternGiven, kCommand, err)) {
            case OptionParse::Taken:
                // continue goes on with the next argument of the for loop, while the break under
                // NotMine just leaves the switch, so that the command's own options are tried.
                continue;
            case OptionParse::Refused:
                return false;
            case OptionParse::NotMine:
                break;
        }
        if (argument == "--calibrate") {
            options.calibrate = true;
            continue;
        }
        // Tested before the value is looked for, so an unknown last option is reported as unknown
        // and not as lacking a value.
        if (argument != "--folder" && argument != "--rate" && argument != "--tolerance" &&
            argument != "--max-images") {
            return Usage("autofocus takes no " + argument, err);
        }
        if (i + 1 >= arguments.size()) {
            return Usage(argument + " needs a value", err);
        }
        const std::string& value = arguments[++i];
        if (argument == "--folder") {
            options.watch.folder = value;
        } else if (argument == "--rate") {
            const auto rate = ParseNumber(value);
            // Zero is refused, as it gives no steps for any focus error; a negative rate is
            // accepted, since the sign carries the direction.
            if (!rate || *rate == 0.0) {
                return Usage(
                    "--rate needs a number of steps per pixel other than 0, not '" + value + "'",
                    err);
            }
            options.rate = *rate;
        } else if (argument == "--tolerance") {
            const auto tolerance = ParseNumber(value);
            if (!tolerance || *tolerance <= 0.0) {
                return Usage("--tolerance needs a number of pixels above 0, not '" + value + "'",
                             err);
            }
            options.tolerance = *tolerance;
        } else {
            const auto count = ParseWhole(value);
            if (!count || *count < 0) {
                return Usage(
                    "--max-images needs a number of images (0 = no limit), not '" + value + "'",
                    err);
            }
            options.maxImages = *count;
        }
    }
    // Checked after the loop, because the identifier may stand before, between or after the
    // options.
    if (identifiers.size() != 1) {
        return Usage("autofocus needs one focuser identifier", err);
    }
    if (options.watch.folder.empty()) {
        return Usage("autofocus needs --folder DIR", err);
    }
    options.identifier = identifiers.front();
    return true;
}

int RunAutofocus(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 const FocuserCommandEnvironment& environment) {
    AutofocusOptions options;
    if (!ParseAutofocus(arguments, options, err)) {
        return 2;
    }
    // Before the focuser's protocol starts any thread of its own; the folder watch takes the
    // same signals through a guard nested in this one.
    CStopSignals stopSignals;
    LinkedFocuser f(environment, out, err);
    const StopForwarding forwarding(f.focuser);
    const bool linked = f.Link(options.identifier);
    if (CStopSignals::Requested()) {
        StoppedWhileLinking(f, linked, err);
        return CStopSignals::ExitStatus(CStopSignals::Signal());
    }
    if (!linked) {
        return 1;
    }
    FocuserValues& values = f.host.MutableValues();
    // 0 marks the rate as not known yet; SessionReady looks at the option itself and starts the
    // calibration in that case.
    values.rate = options.rate.value_or(0.0);
    values.tolerance = options.tolerance;
    // Set after linking, because Absolute is asked of the linked focuser. Only autofocus turns the
    // move lines on; RunMove prints its result itself.
    f.host.PrintMoves(true, options.watch.analysis.json, f.control.Absolute());

    AutofocusClient client(f, options, out, err);
    // The client has to exist before this call and is asked for its results after it; the tests
    // below tell apart why the watch ended.
    const FolderWatchResult watch = RunFolderWatch(options.watch, kCommand, &client, out, err);
    const int stop = CStopSignals::Signal();
    if (stop != 0) {
        // Whatever the sequence was doing, a move included: the focuser stops where it is. The
        // watch has named the signal.
        HaltForStop(f, err, false);
    } else if (f.control.Mode() != FocusSequenceMode::Idle) {
        // Stopped by the folder or the image limit: the focuser stops where it is.
        f.control.Halt();
        client.Status("the focuser was halted");
    }
    const std::int32_t position = f.focuser.GetLong("Position");
    const bool positionKnown = f.focuser.ErrorCode() == 0 && position >= 0;
    // The order of the tests ranks the endings: focus beats a signal that arrived as well, a
    // signal beats the image limit, and that beats a failed folder. If none of them applies, the
    // text stays 'gave up' or 'focuser failed'.
    std::string outcome = "gave up";
    if (f.control.Outcome() == SequenceOutcome::Failed) {
        outcome = "focuser failed";  // what failed was said on standard error
    }
    if (client.Focused()) {
        outcome = "focused";
    } else if (stop != 0) {
        outcome = "stopped";
    } else if (client.GuardHit()) {
        outcome = "image limit";
        client.Status("not focused after " + std::to_string(client.Images()) +
                      " images (--max-images)");
    } else if (watch.failed) {
        outcome = "folder failed";
    }
    if (options.watch.analysis.json) {
        Json line = {{"event", "outcome"},           {"outcome", outcome},
                     {"images", client.Images()},    {"moves", f.host.Moves()},
                     {"rate", f.host.Values().rate}, {"focus_error", nullptr},
                     {"position", nullptr},          {"message", f.control.OutcomeMessage()}};
        // focus_error stays null unless the run ended in focus, so a reader cannot take the last
        // error of an unfinished run for a result.
        if (client.Focused()) {
            line["focus_error"] = client.FinalError();
        }
        if (positionKnown) {
            line["position"] = position;
        }
        out << line.dump() << '\n';
    } else {
        out << "outcome: " << outcome;
        if (client.Focused()) {
            out << ", focus error " << FormatOneDecimal(client.FinalError()) << " px";
        }
        out << ", " << client.Images() << " images, " << f.host.Moves() << " moves, position "
            << (positionKnown ? std::to_string(position) : std::string("unknown")) << '\n';
    }
    // A signal that came once focus was reached does not spoil the result: the status is then 0.
    // In the other stopped runs the signal's own status takes the place of 1.
    if (stop != 0 && !client.Focused()) {
        return CStopSignals::ExitStatus(stop);
    }
    return client.Focused() ? 0 : 1;
}

}  // namespace

void PrintFocuserHelp(std::ostream& out) {
    out << "Usage: vexalo-cli focuser list [--indi HOST:PORT]... [--alpaca-discovery "
           "[ADDRESS[:PORT]]] [--json]\n"
           "       vexalo-cli focuser status ID [--json]\n"
           "       vexalo-cli focuser move ID STEPS [--absolute] [--json]\n"
           "       vexalo-cli focuser autofocus ID --folder DIR [OPTIONS]\n"
           "\n"
           "The program's focuser control from the command line. ID is a focuser identifier:\n"
           "  sim:focuser                    the built-in simulated focuser (it lives in the\n"
           "                                 process: every run starts it at 50000)\n"
           "  indi://HOST:PORT/DEVICE        a focuser of an INDI server\n"
           "  alpaca://HOST:PORT/focuser/N   an ASCOM Alpaca focuser\n"
           "\n"
           "list       the simulator, the focusers of each INDI server given (without --indi,\n"
           "           localhost:7624 is asked quietly) and, with --alpaca-discovery, the\n"
           "           Alpaca focusers that answer discovery (by broadcast, or at ADDRESS,\n"
           "           port 32227 unless given); one 'IDENTIFIER<tab>NAME' line each\n"
           "status     links and prints the position, whether it moves, the maximum (highest\n"
           "           position, or largest move of a relative focuser), whether it is\n"
           "           absolute and its temperature\n"
           "move       moves STEPS (signed) within the focuser's limits, or with --absolute to\n"
           "           the position STEPS; waits until it stands still and prints the steps\n"
           "           moved and the position. A focuser whose position cannot be read, or\n"
           "           lies outside its range, is not moved: the failure is named (status 1)\n"
           "autofocus  watches DIR as 'vexalo-cli watch' does and drives the focuser from the\n"
           "           focus error of every pass: the calibration of the rate first (with\n"
           "           --calibrate, or when no --rate is given), then the auto-focus. Each pass\n"
           "           is printed as watch prints it, each move as 'move: +N steps, position P',\n"
           "           then the calibrated rate and the outcome; messages of a sequence that\n"
           "           gives up go to standard error. While a sequence runs at least three\n"
           "           images are stacked.\n"
           "\n"
           "Autofocus options:\n"
           "  --folder DIR           the capture folder (required)\n"
           "  --calibrate            calibrate the rate before focusing\n"
           "  --rate R               focuser steps per pixel of focus error, signed; also the\n"
           "                         size of one calibration step\n"
           "  --tolerance PX         auto-focus error tolerance in pixels [1]\n"
           "  --max-images N         give up after N analysed images; 0 = no limit [0]\n";
    // The shared texts come between the command's own options and the exit statuses, so these
    // options read the same here as in the analyse help.
    PrintAnalysisOptionsHelp(out);
    PrintFolderWatchOptionsHelp(out);
    out << "\n"
           "SIGINT or SIGTERM during move or autofocus (calibration included) halts the focuser\n"
           "at once, also in the middle of a move, says so and ends the command.\n"
           "Exit status: 0 on success (autofocus: focused within the tolerance), 1 when the\n"
           "focuser cannot be linked, an INDI server given cannot be reached, the sequence gave\n"
           "up or reached --max-images, or the folder failed; 2 on a usage error; 130 when\n"
           "SIGINT and 143 when SIGTERM stopped move or autofocus (the focuser halted).\n";
}

int RunFocuserCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err) {
    return RunFocuserCommand(arguments, out, err, FocuserCommandEnvironment{});
}

int RunFocuserCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err, const FocuserCommandEnvironment& environment) {
    if (arguments.empty()) {
        Usage("give list, status, move or autofocus", err);
        return 2;
    }
    const std::string& action = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Help is looked for before the action is examined, so 'focuser move sim:focuser 100 --help'
    // prints the text and moves nothing, and an unknown action followed by --help still gives 0.
    for (const std::string& argument : rest) {
        if (argument == "--help" || argument == "-h") {
            PrintFocuserHelp(out);
            return 0;
        }
    }
    if (action == "--help" || action == "-h" || action == "help") {
        PrintFocuserHelp(out);
        return 0;
    }
    if (action == "list") {
        return RunList(rest, out, err);
    }
    if (action == "status") {
        return RunStatus(rest, out, err, environment);
    }
    if (action == "move") {
        return RunMove(rest, out, err, environment);
    }
    if (action == "autofocus") {
        return RunAutofocus(rest, out, err, environment);
    }
    Usage("unknown focuser action '" + action + "'", err);
    return 2;
}

}  // namespace vexalo
