#include "focuser/IFocuserClock.h"

#include <algorithm>
#include <thread>

namespace vexalo {

namespace {

class SteadyFocuserClock final : public IFocuserClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }

    void Sleep(Seconds duration) override {
        if (duration > Seconds::zero()) {
            std::this_thread::sleep_for(duration);
        }
    }

    // In slices, so that a stop asked from another thread, or a flag set by a signal handler,
    // ends the sleep soon: nothing here needs the stopping side to wake anyone.
    bool SleepUnlessStopped(Seconds duration, const std::atomic<bool>& stop) override {
        const TimePoint end =
            Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::max(duration, Seconds::zero()));
        while (!stop.load()) {
            const TimePoint now = Now();
            if (now >= end) {
                return true;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(end - now, kStopLatency));
        }
        return false;
    }
};

}  // namespace

IFocuserClock& SystemFocuserClock() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static SteadyFocuserClock clock;
    return clock;
}

}  // namespace vexalo
