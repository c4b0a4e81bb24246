/*
 * Simulates a focuser without a thread or timer: a move is stored as start, target and start time,
 * and the position is worked out whenever a call needs it. Call sorts a request in a fixed order:
 * link members, known names, the right kind of access, the linked state, then the member itself.
 * PositionNow also ends a move whose time is up, so anything that depends on m_moving has to call
 * it first. The mutex covers all the changing state.
 */
#include "focuser/CSimFocuserDriver.h"

#include <cmath>

#include "focuser/FocuserDriverFactory.h"

namespace vexalo {

namespace {

MemberCall Ok(DriverValue value = {}) {
    return {CallOutcome::Ok, std::move(value), {}};
}

// Used for an unknown name and for a known one accessed the wrong way; Failed is for a member that
// exists but cannot carry out this call.
MemberCall NotFound(std::string_view member) {
    return {
        CallOutcome::NotFound, {}, "the simulated focuser has no member " + std::string(member)};
}

MemberCall Failed(std::string detail) {
    return {CallOutcome::Failed, {}, std::move(detail)};
}

}  // namespace

CSimFocuserDriver::CSimFocuserDriver(IFocuserClock& clock) : CSimFocuserDriver(Settings{}, clock) {}

// Start and target are equal and m_moving is false, so the focuser begins at rest, and unlinked.
CSimFocuserDriver::CSimFocuserDriver(Settings settings, IFocuserClock& clock)
    : m_settings(settings),
      m_clock(clock),
      m_identifier(kSimulatorFocuserIdentifier),
      m_from(settings.startPosition),
      m_target(settings.startPosition) {}

// Interpolates between start and target by elapsed time. From 50000 to 60000 at 5000 steps per
// second it gives 55000 after 1 s; after 2 s the 10000 steps are covered, so the start becomes the
// target and the move ends.
double CSimFocuserDriver::PositionNow(IFocuserClock::TimePoint now) {
    if (!m_moving) {
        return m_from;
    }
    const double elapsed = std::chrono::duration<double>(now - m_moveStart).count();
    const double distance = m_target - m_from;
    const double travelled = std::max(0.0, elapsed) * m_settings.stepsPerSecond;
    if (travelled >= std::abs(distance)) {
        m_from = m_target;
        m_moving = false;
        return m_from;
    }
    // The travelled distance is positive; copysign gives it the direction of the move.
    return m_from + std::copysign(travelled, distance);
}

MemberCall CSimFocuserDriver::Call(std::string_view member, MemberKind kind,
                                   const std::vector<DriverValue>& arguments) {
    const bool get = kind == MemberKind::PropertyGet && arguments.empty();
    const bool method = kind == MemberKind::Method;
    const bool put = kind == MemberKind::PropertyPut;
    // Read before the lock, so another thread may meanwhile start a move with a later time;
    // PositionNow then treats the negative elapsed time as 0.
    const IFocuserClock::TimePoint now = m_clock.Now();
    std::lock_guard<std::mutex> lock(m_mutex);

    if (member == "Link") {
        if (get) {
            return Ok(m_linked);
        }
        if (put) {
            if (arguments.size() != 1 || !std::holds_alternative<bool>(arguments[0])) {
                return Failed("Link takes one Boolean");
            }
            // Changes only the flag: a move under way goes on by the clock and is seen further
            // along after linking again.
            m_linked = std::get<bool>(arguments[0]);
            return Ok();
        }
        return NotFound(member);
    }
    if (member == "Dispose") {
        if (!method) {
            return NotFound(member);
        }
        m_linked = false;
        return Ok();
    }
    const bool deviceMember = member == "Halt" || member == "Absolute" || member == "MaxStep" ||
                              member == "MaxIncrement" || member == "Position" ||
                              member == "IsMoving" || member == "Temperature" ||
                              member == "TempCompAvailable" || member == "Move";
    if (!deviceMember) {
        return NotFound(member);  // TempComp, Action and anything else
    }
    // The kind is tested before the link, so a wrong kind is NotFound even while unlinked.
    const bool rightKind = member == "Halt" || member == "Move" ? method : get;
    if (!rightKind) {
        return NotFound(member);
    }
    if (!m_linked) {
        return Failed("the simulated focuser is not connected");
    }
    if (member == "Halt") {
        // Rounds to a whole step, so the resting position equals what Position reports.
        m_from = std::round(PositionNow(now));
        m_target = m_from;
        m_moving = false;
        return Ok();
    }
    if (member == "Absolute") {
        return Ok(true);
    }
    if (member == "MaxStep" || member == "MaxIncrement") {
        return Ok(m_settings.maximum);
    }
    if (member == "Position") {
        return Ok(static_cast<std::int32_t>(std::lround(PositionNow(now))));
    }
    if (member == "IsMoving") {
        // Called for its effect: it clears m_moving if the move has finished by now.
        PositionNow(now);
        return Ok(m_moving);
    }
    if (member == "Temperature") {
        return Ok(m_settings.temperature);
    }
    if (member == "TempCompAvailable") {
        return Ok(false);
    }
    // Move
    if (arguments.size() != 1 || !std::holds_alternative<std::int32_t>(arguments[0])) {
        return Failed("Move takes one 32-bit integer");
    }
    const std::int32_t target = std::get<std::int32_t>(arguments[0]);
    if (target < 0 || target > m_settings.maximum) {
        return Failed("Move to " + std::to_string(target) + " is outside 0 to " +
                      std::to_string(m_settings.maximum));
    }
    // Must come before m_target changes, because it is computed from the old move. Redirected at
    // 55000 on the way to 60000, the new move starts from 55000.
    m_from = PositionNow(now);
    m_target = target;
    m_moveStart = now;
    // A target equal to the present position starts no move.
    m_moving = m_from != m_target;
    return Ok();
}

}  // namespace vexalo
