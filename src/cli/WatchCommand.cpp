/*
 * Watches a capture folder and runs one focus-analysis pass for each image handed over, until a
 * client is satisfied, a signal arrives or the folder fails. RunFolderWatch pumps a message queue
 * on the calling thread: messages go to the controller, which calls back into WatchHost, and the
 * host runs and prints the pass and then tells the client. The same loop plays the part of two
 * timers, the tick and the wait between images. The option parser and RunFolderWatch take the
 * command name as a parameter, so they are not tied to watch, which adds only --count and a
 * counting client.
 */
#include "cli/WatchCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "analysis/CAnalysisSession.h"
#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "cli/AnalysisOptions.h"
#include "cli/CStopSignals.h"
#include "cli/NumberArguments.h"
#include "cli/PassOutput.h"
#include "platform/CMessageQueue.h"

namespace vexalo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kCommand = "watch";
// The minimum wait between images, as the Image Capture tab allows it.
constexpr double kMinWaitSeconds = kMinWatchWaitSeconds;
constexpr double kMaxWaitSeconds = 15.0;
// The main window's timer 0, whose ticks start the wait timer.
constexpr milliseconds kTick{250};
// How long a detection may go without a new name before the tool says why it may never end.
constexpr milliseconds kDetectionStallNotice{15000};
// How long the tool waits at the end for the watcher thread to take its stop marker.
constexpr milliseconds kStopTimeout{5000};
// The tool's own stop message: the watcher thread has stopped.
constexpr auto kWatcherStopped = static_cast<UserMessage>(kUserMessageBase + 1);

struct Options : FolderWatchOptions {
    long long count = 0;  // 0 = until stopped
};

// Answers false on the first argument it cannot accept, with the message already on err. Help
// returns true at once, before the folder is checked, so --help works without one.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options, bool& help,
                  std::ostream& err) {
    auto usage = [&err](const std::string& message) { return UsageError(kCommand, message, err); };
    bool optionsEnded = false;
    bool patternGiven = false;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as folder names, and after "--" so does anything
        // that begins with a dash.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            folders.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            help = true;
            return true;
        }
        // The parser may move i past a value. The continue goes on with the for loop, whereas the
        // break leaves only the switch, so that --count is tried next.
        switch (ParseFolderWatchOption(arguments, i, options, patternGiven, kCommand, err)) {
            case OptionParse::Taken:
                continue;
            case OptionParse::Refused:
                return false;
            case OptionParse::NotMine:
                break;
        }
        if (argument == "--count") {
            if (i + 1 >= arguments.size()) {
                return usage(argument + " needs a value");
            }
            const std::string& value = arguments[++i];
            const auto count = ParseWhole(value);
            // ParseWhole refuses trailing text and numbers too large for the type, so "5x" yields
            // nothing. "-1" does parse and is refused by the sign test.
            if (!count || *count < 0) {
                return usage("--count needs a number of images (0 = until stopped), not '" + value +
                             "'");
            }
            options.count = *count;
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (folders.empty()) {
        return usage("no folder given");
    }
    if (folders.size() > 1) {
        return usage("one folder only, not also '" + folders[1] + "'");
    }
    options.folder = folders.front();
    return true;
}

// The command-line tool's side of the capture controller: the settings come from the options,
// progress and state go to err as status lines, each complete image is one analysis pass.
class WatchHost : public ICaptureHost {
public:
    // Keeps references to the options, the queue and the streams, so these have to outlive the
    // host. The client may be null; otherwise it gets the session here, after the analysis options
    // are applied and before any pass runs.
    WatchHost(const FolderWatchOptions& options, const std::string& command,
              IFolderWatchClient* client, CMessageQueue& queue, std::ostream& out,
              std::ostream& err)
        : m_options(options),
          m_command(command),
          m_client(client),
          m_queue(queue),
          m_out(out),
          m_err(err),
          m_session(options.analysis.settings) {
        ApplyAnalysisOptions(options.analysis, m_session);
        m_setup.captureSource = 1;
        m_setup.folder = options.folder;
        m_setup.deleteImages = options.deleteOld ? 1 : 0;
        // Stays empty until a detection ends and StoreDetectedCaptureMode fills it in.
        m_setup.captureName.clear();
        m_setup.minimumWaitSeconds = options.waitSeconds;
        if (m_client != nullptr) {
            m_client->SessionReady(m_session);
        }
    }

    // The controller needs the host in its constructor, so the host learns of the controller only
    // afterwards. This has to be called before the controller is put to work, because the
    // callbacks for images and for a lost folder use the pointer unchecked.
    void Attach(CCaptureController& controller) { m_controller = &controller; }

    IMessagePoster& Poster() override { return m_queue; }
    // There are no window controls to copy to or from; m_setup is the only copy of the settings.
    void CaptureControlsToMembers() override {}
    void CaptureMembersToControls() override {}
    CaptureSetup CurrentCaptureSetup() const override { return m_setup; }

    void StoreDetectedCaptureMode(const std::string& captureName) override {
        m_setup.captureName = captureName;
        Status(captureName.empty() ? "capture mode found: a new file name for every image"
                                   : "capture mode found: images alternate with the capture name " +
                                         captureName + ", which is never analysed nor deleted");
    }
    void CaptureFolderUnavailable(const std::string& reason) override {
        Status("cannot watch the folder " + m_options.folder + ": " + reason);
        // Ends the loop in RunFolderWatch at its next check. The flag is not cleared again, so the
        // command ends with status 1.
        m_failed = true;
    }
    void CaptureFolderLost(const std::string& folder) override {
        // The watcher says what the folder's path names now (removed, replaced by another
        // folder, a link re-pointed); without that, what the path shows.
        std::string reason = m_controller->Watcher().LastError();
        if (reason.empty()) {
            std::error_code error;
            // The error_code form does not throw. A path that cannot be examined gives false and
            // is reported as removed, renamed or unmounted.
            const bool exists = std::filesystem::is_directory(m_options.folder, error);
            reason = exists ? "it can no longer be read"
                            : "it was removed or renamed, or its file system unmounted";
        }
        Status("lost the folder " + (folder.empty() ? m_options.folder : folder) + ": " + reason);
        m_failed = true;
    }
    // Said once the handler has set the watcher's modes (see AfterMessage): a file written after
    // the line is then sure to count.
    void ShowDetectionProgress() override {
        // Each detection starts its count and its stall clock anew, and may give the stall notice
        // once more.
        m_namesSeen = 0;
        m_lastProgress = Clock::now();
        m_stallNoticed = false;
        m_detectionStartPending = true;
    }
    void StepDetectionProgress() override {
        ++m_namesSeen;
        m_lastProgress = Clock::now();
        DetectionStatus();
    }
    void EndDetectionProgress() override {}
    void DetectionFinished() override { m_detected = true; }

    // Runs inside the message handler on the loop's thread, so no other message is handled until
    // the pass has been printed and the client has returned.
    void AnalyseCapturedImage(const std::string& path) override {
        Status("analysing " + path);
        const AnalysisPassResult pass = RunPassOfFile(m_session, path);
        // Printed before anything else happens, while the session still holds this image's
        // results.
        PrintPass(path, pass, m_session, m_options.analysis.json, m_out, m_err);
        // Counts each pass, also one that could not read its file or measured nothing.
        ++m_analysed;
        // The controller hears of the end before the client does, so its own state is up to date
        // even if the client then blocks for long.
        m_controller->AnalysisEnded();
        // The end of the pass, as the window's analysis-complete message: a focuser sequence
        // may move the focuser here, and blocks while it does.
        if (m_client != nullptr) {
            m_client->PassEnded(pass);
        }
    }

    // Said once when a detection has gone long without a new name.
    void CheckDetectionStall(bool detecting) {
        // With no name seen yet there is nothing to complain of: the capture may simply not have
        // begun. The clock runs from the latest new name, not from the start of the detection.
        if (!detecting || m_stallNoticed || m_namesSeen == 0 ||
            Clock::now() - m_lastProgress < kDetectionStallNotice) {
            return;
        }
        m_stallNoticed = true;
        Status("the capture mode is not found yet: the folder showed " +
               std::to_string(std::min<std::size_t>(m_namesSeen, 4)) +
               " distinct file name(s) of the 4 needed; a capture program that writes every "
               "image over one file name never completes the detection");
    }

    // After each message: says that a detection has started, or that the watcher has come to
    // watch for images after the detection (and after each restart).
    void AfterMessage(bool watching) {
        // Cleared before the status is written, so one start of a detection gives one line.
        if (m_detectionStartPending) {
            m_detectionStartPending = false;
            DetectionStatus();
        }
        // Without m_detected the line could appear before any detection has finished. That flag
        // stays set afterwards, so a later restart depends on the watching argument alone.
        watching = watching && m_detected;
        if (watching && !m_watchingSaid) {
            Status("watching " + m_options.folder + " for images");
        }
        // Stored on each call, so that a break in the watching makes the line appear again when
        // the watching resumes.
        m_watchingSaid = watching;
    }

    void Status(const std::string& text) {
        // Flushed at once, so that the status is seen while a long pass or wait follows.
        m_err << "vexalo-cli " << m_command << ": " << text << '\n';
        m_err.flush();
    }

    bool Failed() const { return m_failed; }
    long long Analysed() const { return m_analysed; }

private:
    void DetectionStatus() {
        // The names the watcher holds say more than the steps: a switch to renamed files starts
        // the names anew.
        std::size_t seen = m_namesSeen;
        if (m_controller != nullptr && m_controller->Detecting()) {
            seen = m_controller->Watcher().DetectionNames().size();
        }
        // Capped at 4, so that a longer list of names does not read as "5 of 4".
        Status("detecting the capture mode (" + std::to_string(std::min<std::size_t>(seen, 4)) +
               " of 4 file names seen)");
    }

    const FolderWatchOptions& m_options;
    const std::string m_command;
    IFolderWatchClient* m_client;
    CMessageQueue& m_queue;
    std::ostream& m_out;
    std::ostream& m_err;
    CAnalysisSession m_session;
    // Handed to the controller by CurrentCaptureSetup; after the constructor only the detected
    // capture name changes in it.
    CaptureSetup m_setup;
    CCaptureController* m_controller = nullptr;
    bool m_failed = false;
    long long m_analysed = 0;
    std::size_t m_namesSeen = 0;
    // The time of the detection's start or of its latest new name; CheckDetectionStall measures
    // from here.
    Clock::time_point m_lastProgress{};
    bool m_stallNoticed = false;
    bool m_watchingSaid = false;
    bool m_detected = false;
    bool m_detectionStartPending = false;
};

// Stops a running watcher thread with its stop marker and waits for it to go.
void StopWatcher(CCaptureWatcher& watcher, CMessageQueue& queue) {
    // There are three cases: no thread, for which nothing is to be done; a thread that ended by
    // itself, which is only reaped; and a running one, which has to be asked to stop.
    if (!watcher.ThreadRunning()) {
        return;
    }
    if (watcher.ThreadEnded()) {
        watcher.ReapEndedThread();
        return;
    }
    watcher.RequestStop(0, kWatcherStopped);
    const Clock::time_point deadline = Clock::now() + kStopTimeout;
    while (Clock::now() < deadline) {
        // The deadline holds for the whole wait, so each turn waits only for what is left of it.
        // Other messages taken here are dropped, so an image announced during the stop is not
        // analysed. After the deadline the function returns without the marker.
        const auto message =
            queue.Take(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
        if (message && message->message == kWatcherStopped) {
            return;
        }
    }
}

}  // namespace

void PrintWatchHelp(std::ostream& out) {
    out << "Usage: vexalo-cli watch FOLDER [OPTIONS]\n"
           "\n"
           "Follows a capture folder the way the program does: first it detects how the capture\n"
           "program writes (the first four distinct file names), then it runs one focus-analysis\n"
           "pass of each complete image, in one session, and prints it exactly as analyse does.\n"
           "A file counts as complete when the capture program starts the next one. Status\n"
           "lines go to standard error, the passes to standard output.\n"
           "\n"
           "Analysis options (defaults in brackets; values out of range are brought into "
           "range):\n";
    PrintAnalysisOptionsHelp(out);
    out << "\n"
           "Watching:\n"
           "  --count N              stop after N analysed images; 0 = until stopped [0]\n";
    PrintFolderWatchOptionsHelp(out);
    out << "  --help                 show this text\n"
           "\n"
           "A capture program that writes every image over one file name never completes the\n"
           "detection, and nothing is analysed. SIGINT or SIGTERM stops the watch.\n"
           "Exit status: 0 after N images or a stop signal, 1 when the folder cannot be\n"
           "watched or is lost while watching, 2 on a usage error.\n";
}

// Reads one option at arguments[i] and leaves i on the last word it used, so that the caller's own
// step reaches the next argument. Analysis options are tried first, then the ones for watching.
// NotMine lets the caller try its own options, while Refused means that the message has been
// written.
OptionParse ParseFolderWatchOption(const std::vector<std::string>& arguments, std::size_t& i,
                                   FolderWatchOptions& options, bool& patternGiven,
                                   const std::string& command, std::ostream& err) {
    const std::string& argument = arguments[i];
    auto refuse = [&](const std::string& message) {
        UsageError(command, message, err);
        return OptionParse::Refused;
    };
    switch (ParseAnalysisOption(arguments, i, options.analysis, command, err)) {
        case OptionParse::Taken:
            return OptionParse::Taken;
        case OptionParse::Refused:
            return OptionParse::Refused;
        case OptionParse::NotMine:
            break;
    }
    if (argument == "--delete-old") {
        options.deleteOld = true;
        return OptionParse::Taken;
    }
    if (argument == "--added-only") {
        options.watch.addedOnly = true;
        return OptionParse::Taken;
    }
    if (argument == "--no-last-write") {
        // Takes one bit out of the default filter and leaves the other kinds of change watched.
        options.watch.notifyFilter = kDefaultNotifyFilter & ~kNotifyLastWrite;
        return OptionParse::Taken;
    }
    // Foreign options leave here, before the test for a value, so that an unknown option at the
    // end of the line is not reported as lacking one.
    if (argument != "--wait" && argument != "--include" && argument != "--exclude") {
        return OptionParse::NotMine;
    }
    if (i + 1 >= arguments.size()) {
        return refuse(argument + " needs a value");
    }
    const std::string& value = arguments[++i];
    if (argument == "--wait") {
        const auto wait = ParseNumber(value);
        if (!wait) {
            return refuse("--wait needs a number of seconds, not '" + value + "'");
        }
        // A number out of range is moved to the nearest limit, not refused: 40 becomes 15, and a
        // negative wait becomes the minimum.
        options.waitSeconds = std::clamp(*wait, kMinWaitSeconds, kMaxWaitSeconds);
        return OptionParse::Taken;
    }
    // Both options fill the same namePattern, so a second one would replace the first. The flag
    // belongs to the caller because it has to last from one call to the next.
    if (patternGiven) {
        return refuse("give one --include or --exclude pattern, not two");
    }
    if (value.empty()) {
        return refuse(argument + " needs a pattern that is not empty");
    }
    patternGiven = true;
    // Exclusion is marked by a leading "~" in the pattern itself: --exclude dark is stored as
    // "~dark".
    options.watch.namePattern = (argument == "--exclude" ? "~" : "") + value;
    return OptionParse::Taken;
}

void PrintFolderWatchOptionsHelp(std::ostream& out) {
    out << "  --wait SECONDS         minimum wait between images, 0.25..15 [0.25]\n"
           "  --delete-old           delete all but the last five images the watcher counted;\n"
           "                         the capture name and other files are never deleted\n"
           "  --include PATTERN      only file names holding PATTERN count (a pattern\n"
           "                         beginning with '.' is looked for in the extension)\n"
           "  --exclude PATTERN      file names holding PATTERN are ignored\n"
           "  --added-only           only newly created files count, not rewritten ones\n"
           "  --no-last-write        do not watch last-write changes\n";
}

// Blocks until the watch ends and then reports how. With a null client only a signal or a failure
// ends it.
FolderWatchResult RunFolderWatch(const FolderWatchOptions& options, const std::string& command,
                                 IFolderWatchClient* client, std::ostream& out, std::ostream& err) {
    // Declared first and so destroyed last, because the signal callback and the host refer to it.
    CMessageQueue queue;
    // Before any other thread starts, so that every thread inherits the blocked signals; a
    // signal wakes the message loop at once and the stop runs on this thread.
    CStopSignals signals;
    signals.OnSignal([&queue] { queue.Interrupt(); });
    CCaptureWatcher watcher;
    WatchHost host(options, command, client, queue, out, err);
    CCaptureController controller(host, watcher, options.watch);
    host.Attach(controller);

    // As the program starts: the capture setup is applied and a detection is asked for.
    controller.ApplyCaptureSetup(1);

    // Rounded to whole milliseconds, so 0.25 seconds gives 250.
    const milliseconds wait{std::lround(options.waitSeconds * 1000.0)};
    Clock::time_point nextTick = Clock::now() + kTick;
    bool waitRunning = false;
    Clock::time_point waitEnd{};
    // The conditions are looked at once per turn, so a last image or a lost folder still lets the
    // turn in which it came run to its end.
    while (!CStopSignals::Requested() && !host.Failed() &&
           (client == nullptr || !client->Finished())) {
        // Sleeps until the nearer of the next tick and the end of a running wait.
        Clock::time_point due = nextTick;
        if (waitRunning) {
            due = std::min(due, waitEnd);
        }
        const Clock::time_point now = Clock::now();
        // The cast drops fractions, so with 0.4 ms left the timeout would be 0 and the loop would
        // spin until the time came. The added millisecond makes it wake just after the due time
        // instead.
        const auto timeout =
            due > now ? std::chrono::duration_cast<milliseconds>(due - now) + milliseconds(1)
                      : milliseconds(0);
        // Nothing is returned when the time runs out first. Only one message is handled per turn,
        // so the timers below get their chance even when the queue is full.
        if (const auto message = queue.Take(timeout)) {
            controller.HandleMessage(message->message, message->wParam);
        }
        // The main window's timers: the 250 ms tick starts the wait timer, which clears the wait
        // latch when it fires.
        const Clock::time_point after = Clock::now();
        // The clock was read again because the message may have run a whole pass. The end of the
        // wait is dealt with before the tick, so that the same turn can already ask for a new
        // wait.
        if (waitRunning && after >= waitEnd) {
            waitRunning = false;
            controller.WaitEnded();
            host.Status("ready for the next image");
        }
        if (after >= nextTick) {
            // Ticks missed during a long pass are skipped, not made up: with a tick due at 250 ms
            // and the clock at 1100 ms, the next one is set to 1250 ms.
            while (nextTick <= after) {
                nextTick += kTick;
            }
            // A wait starts only on a tick and counts from this moment, so the pause between
            // images can be longer than the wait asked for. A running wait is never restarted.
            if (!waitRunning && controller.WaitShouldStart()) {
                waitRunning = true;
                waitEnd = after + wait;
            }
            host.CheckDetectionStall(controller.Detecting());
        }
        // Asked after the message was handled, so that changes made by the handler count. The
        // watch is on only with a live thread, no detection under way and the completion watch
        // set.
        host.AfterMessage(watcher.ThreadRunning() && !watcher.ThreadEnded() &&
                          !controller.Detecting() && watcher.m_completionWatch.load() != 0);
    }
    // The thread is stopped while the queue, the host and the controller still exist.
    StopWatcher(watcher, queue);
    FolderWatchResult result;
    result.failed = host.Failed();
    result.signal = CStopSignals::Signal();
    result.analysed = host.Analysed();
    // A signal number of 0 means that the client or a failure ended the watch, and then no such
    // line is written.
    if (result.signal != 0) {
        host.Status(std::string("stopped by ") + CStopSignals::SignalName(result.signal));
    }
    return result;
}

namespace {

// Stops watch after --count images.
class CountingClient : public IFolderWatchClient {
public:
    explicit CountingClient(long long count) : m_count(count) {}
    void PassEnded(const AnalysisPassResult& /*pass*/) override { ++m_analysed; }
    // A count of 0 never finishes. Otherwise RunFolderWatch asks this before each turn, so the
    // loop ends after the turn in which the last pass was made.
    bool Finished() const override { return m_count != 0 && m_analysed >= m_count; }

private:
    long long m_count;
    long long m_analysed = 0;
};

}  // namespace

int RunWatchCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
    Options options;
    bool help = false;
    if (!ParseOptions(arguments, options, help, err)) {
        return 2;
    }
    if (help) {
        PrintWatchHelp(out);
        return 0;
    }
    CountingClient client(options.count);
    // Only a failed watch gives 1; an end by signal or by count gives 0. The options and the
    // client live in this function, so they outlast the host that refers to them.
    return RunFolderWatch(options, kCommand, &client, out, err).failed ? 1 : 0;
}

}  // namespace vexalo
