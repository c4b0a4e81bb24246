#pragma once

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
};

// The steady clock and std::this_thread::sleep_for; one shared object, safe on any thread.
IFocuserClock& SystemFocuserClock();

}  // namespace vexalo
