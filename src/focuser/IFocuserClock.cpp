/*
 * Supplies the real clock and sleep behind IFocuserClock through one stateless object.
 */
#include "focuser/IFocuserClock.h"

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
};

}  // namespace

IFocuserClock& SystemFocuserClock() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static SteadyFocuserClock clock;
    return clock;
}

}  // namespace vexalo
