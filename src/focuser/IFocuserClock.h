#pragma once

#include <atomic>
#include <chrono>

namespace vexalo {

// The time the focuser code reads and the blocking sleeps it makes: the steady clock and a
// plain sleep in the program, a clock that only moves when told to in tests.
class IFocuserClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Seconds = std::chrono::duration<double>;

    virtual ~IFocuserClock() = default;

    virtual TimePoint Now() = 0;
    // Blocks the calling thread for the time (nothing for zero or less).
    virtual void Sleep(Seconds duration) = 0;
    // Blocks for the time unless `stop` is set or becomes set meanwhile: the sleep then ends
    // within kStopLatency. False when the stop ended it (or it was set before). A clock that
    // does not really block may sleep the whole time and look at the flag before and after.
    virtual bool SleepUnlessStopped(Seconds duration, const std::atomic<bool>& stop) {
        if (stop.load()) {
            return false;
        }
        Sleep(duration);
        return !stop.load();
    }

    // How soon a stop ends a sleep of the system clock at the latest.
    static constexpr std::chrono::milliseconds kStopLatency{50};
};

// The steady clock and std::this_thread::sleep_for; one shared object, safe on any thread.
// Its stoppable sleeps look at the flag every kStopLatency.
IFocuserClock& SystemFocuserClock();

}  // namespace vexalo
