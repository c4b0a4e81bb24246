#pragma once

#include <functional>

namespace vexalo {

// SIGINT and SIGTERM as a request to stop, for the commands that must end cleanly: a focuser
// that is moving is halted, a watched folder is let go of. While a guard lives, the two signals
// are blocked in the thread that made it (and so in every thread started after it, such as the
// focuser protocols' own threads) and taken by one thread of their own that waits for them and
// sets the process-wide stop flag. Make the guard before any other thread starts and end it on
// the same thread. Guards nest: an inner one shares the outer one's flag and thread, so a signal
// taken while the outer command was still linking its focuser stops the inner work as well.
class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Called on the signal thread each time a signal arrives (after the flag is set), until this
    // guard ends; for waking a loop that sleeps. Keep it short and thread-safe.
    void OnSignal(std::function<void()> wake);

    // A stop signal arrived since the outermost guard was made.
    static bool Requested();
    // The first signal that arrived (SIGINT or SIGTERM), 0 when none.
    static int Signal();
    // "SIGINT" or "SIGTERM".
    static const char* SignalName(int signal);
    // The exit status of a command a signal stopped: 128 plus the signal's number, as a shell
    // reports a program that the signal ended (130 for SIGINT, 143 for SIGTERM).
    static int ExitStatus(int signal);

private:
    int m_listener = 0;
};

}  // namespace vexalo
