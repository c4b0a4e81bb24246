/*
 * Forwards each focuser operation to the wrapped binding and looks for a failure afterwards. Calls
 * that use a driver member, and the wait for a move to end, are followed by Check, which reads the
 * binding's error state. Open and Release drop the kept failure instead, and the remaining calls
 * pass straight through.
 */
#include "app/CFocuserFailureWatch.h"

#include "focuser/CASCOMFocuser.h"

namespace vexalo {

void CFocuserFailureWatch::Check() {
    // A member the driver does not have (8102) is not a lost focuser: the link reads what it
    // can, and a focuser without Halt stays usable.
    if (m_failure || m_focuser.ErrorCode() != focuser_error::kMemberFailed) {
        return;
    }
    // Stored before the handler runs, so the handler can read it, and a failing call made from
    // inside the handler stops at the test above instead of calling it again.
    m_failure = Failure{m_focuser.ErrorCode(), m_focuser.LastMember(), m_focuser.ErrorDetail()};
    if (m_handler) {
        m_handler();
    }
}

int CFocuserFailureWatch::ErrorCode() const {
    return m_focuser.ErrorCode();
}

std::string CFocuserFailureWatch::ErrorMessage(const std::string& focuserIdentifier) const {
    return m_focuser.ErrorMessage(focuserIdentifier);
}

bool CFocuserFailureWatch::Open(std::string& identifier, bool showChooser) {
    // The link sequence reports its own failures; a new link starts with none kept.
    m_failure.reset();
    return m_focuser.Open(identifier, showChooser);
}

// An error while letting go does not reach the handler, as no Check follows.
void CFocuserFailureWatch::Release() {
    m_focuser.Release();
    m_failure.reset();
}

void CFocuserFailureWatch::InvokeMethod(std::string_view member) {
    m_focuser.InvokeMethod(member);
    Check();
}

void CFocuserFailureWatch::InvokeMethodLong(std::string_view member, std::int32_t value) {
    m_focuser.InvokeMethodLong(member, value);
    Check();
}

int CFocuserFailureWatch::GetBool(std::string_view member) {
    // Held across Check: the handler has already run when the caller gets the value.
    const int value = m_focuser.GetBool(member);
    Check();
    return value;
}

std::int32_t CFocuserFailureWatch::GetLong(std::string_view member) {
    const std::int32_t value = m_focuser.GetLong(member);
    Check();
    return value;
}

void CFocuserFailureWatch::PutBool(std::string_view member, bool value) {
    m_focuser.PutBool(member, value);
    Check();
}

void CFocuserFailureWatch::WaitSeconds(double seconds) {
    m_focuser.WaitSeconds(seconds);
}

// A failure during the wait is noticed only once the wait returns.
void CFocuserFailureWatch::WaitWhileMoving() {
    m_focuser.WaitWhileMoving();
    Check();
}

std::string CFocuserFailureWatch::DescribeError() const {
    return m_focuser.DescribeError();
}

bool CFocuserFailureWatch::StopRequested() const {
    return m_focuser.StopRequested();
}

std::chrono::steady_clock::time_point CFocuserFailureWatch::Now() {
    return m_focuser.Now();
}

std::chrono::duration<double> CFocuserFailureWatch::MoveWaitLimit() const {
    return m_focuser.MoveWaitLimit();
}

}  // namespace vexalo
