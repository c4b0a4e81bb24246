#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "focuser/IFocuserClock.h"
#include "focuser/IFocuserDriver.h"

namespace vexalo {

// The built-in focuser ("sim:focuser"): an absolute focuser in this process that moves at a
// fixed speed, so a move takes time and IsMoving reads true meanwhile.
//
//   Link get/put, Dispose (unlinks), Halt (stops where it is), Absolute true,
//   MaxStep and MaxIncrement the maximum, Position, IsMoving, Temperature (a fixed value),
//   TempCompAvailable false, Move (a target from 0 to the maximum).
//
// It has no temperature compensation, so TempComp is NotFound, as a driver without the switch
// answers; Action is NotFound too. While unlinked the device members fail ("not connected"),
// as a real driver's do. The position is computed from the clock when asked; any thread may
// call.
class CSimFocuserDriver final : public IFocuserDriver {
public:
    struct Settings {
        std::int32_t startPosition = 50000;
        std::int32_t maximum = 100000;
        double stepsPerSecond = 5000.0;
        double temperature = 12.5;  // degrees Celsius
    };

    explicit CSimFocuserDriver(IFocuserClock& clock = SystemFocuserClock());
    CSimFocuserDriver(Settings settings, IFocuserClock& clock);

    MemberCall Call(std::string_view member, MemberKind kind,
                    const std::vector<DriverValue>& arguments = {}) override;
    const std::string& Identifier() const override { return m_identifier; }

private:
    // The position now, with a finished move ended. Under the mutex.
    double PositionNow(IFocuserClock::TimePoint now);

    const Settings m_settings;
    IFocuserClock& m_clock;
    const std::string m_identifier;

    std::mutex m_mutex;
    bool m_linked = false;
    double m_from = 0.0;  // where the current move started (or the position when idle)
    double m_target = 0.0;
    bool m_moving = false;
    IFocuserClock::TimePoint m_moveStart{};
};

}  // namespace vexalo
