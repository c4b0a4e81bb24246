#include "focuser/CASCOMFocuser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "focuser/FocuserDriverFactory.h"
#include "focuser/IFocuserChooser.h"
#include "resources/StringTexts.h"

namespace vexalo {

namespace {

// The pause between two questions of WaitWhileMoving.
constexpr IFocuserClock::Seconds kMovePollInterval{0.25};

// Prefers the driver's own words; without them the result reads, for example, "IsMoving was not
// found".
std::string DescribeOutcome(std::string_view member, const MemberCall& call) {
    if (!call.detail.empty()) {
        return call.detail;
    }
    return std::string(member) +
           (call.outcome == CallOutcome::NotFound ? " was not found" : " failed");
}

}  // namespace

// The lambda keeps its own copy of the options, while the clock is held by reference and must
// outlive this object.
CASCOMFocuser::CASCOMFocuser(FocuserDriverOptions options, IFocuserClock& clock)
    : CASCOMFocuser(
          [options](const std::string& identifier, std::string& reason) {
              return CreateFocuserDriver(identifier, options, reason);
          },
          clock) {}

CASCOMFocuser::CASCOMFocuser(FocuserDriverFactory factory, IFocuserClock& clock)
    : m_factory(std::move(factory)), m_clock(clock) {}

CASCOMFocuser::~CASCOMFocuser() = default;

void CASCOMFocuser::Fail(int code, std::string detail) {
    m_errorCode = code;
    m_errorDetail = std::move(detail);
}

// An empty answer means failure, and the code tells a missing chooser from a cancelled one. The
// chooser is not owned here and must stay valid while it is set.
std::string CASCOMFocuser::Choose(const std::string& current) {
    m_errorCode = focuser_error::kNone;
    m_errorDetail.clear();
    if (m_chooser == nullptr) {
        Fail(focuser_error::kChooserNotFound, "no focuser chooser is available");
        return {};
    }
    std::string answer = m_chooser->Choose(current);
    if (answer.empty()) {
        Fail(focuser_error::kChooserCancelled, "the focuser chooser was cancelled");
    }
    return answer;
}

// The caller's identifier can change even without the chooser, because two telescope names are
// replaced by focuser names. A driver that is already held stays in place until the factory has
// delivered its successor.
bool CASCOMFocuser::Open(std::string& identifier, bool showChooser) {
    m_errorCode = focuser_error::kNone;
    m_errorDetail.clear();
    if (showChooser) {
        identifier = Choose(identifier);
    }
    // The code was cleared above, so only a failed Choose can set it by now.
    if (m_errorCode != focuser_error::kNone) {
        m_identifierInUse.clear();
        return false;
    }
    // The telescope drivers of these mounts have their focuser under a name of its own.
    if (identifier == "MeadeLX200GPS.Telescope") {
        identifier = "MeadeLX200GPS.Focuser";
    } else if (identifier == "MeadeEx.Telescope") {
        identifier = "MeadeEx.Focuser";
    }
    if (!NamesFocuserBackend(identifier)) {
        m_identifierInUse.clear();
        Fail(focuser_error::kDriverNotFound, "'" + identifier + "' names no focuser backend");
        return false;
    }
    std::string reason;
    std::unique_ptr<IFocuserDriver> driver = m_factory(identifier, reason);
    if (driver == nullptr) {
        // This test limits the retry to one level: the nested Open carries the relay's own name
        // and cannot come back into this branch.
        if (identifier != kUtilityIdentifier) {
            // A driver that cannot be made directly may still be reached through the relay
            // object; the caller's identifier keeps the driver's name.
            m_identifierInUse = identifier;
            std::string utility = kUtilityIdentifier;
            const bool opened = Open(utility, false);
            if (!opened) {
                // The nested Open has already set the code, which stays; only the detail is
                // replaced.
                m_errorDetail = reason;  // why the driver itself failed says more
            }
            return opened;
        }
        m_identifierInUse.clear();
        Fail(focuser_error::kDriverFailedToStart, reason);
        return false;
    }
    // The old driver is destroyed before the new one is linked, so the two are not connected at
    // the same time.
    m_driver.reset();
    m_driver = std::move(driver);
    if (identifier == kUtilityIdentifier) {
        // In the nested call m_identifierInUse still holds the name of the wanted driver, stored
        // by the outer Open.
        InvokeAction("Action", "SetFocuser", m_identifierInUse);
    } else {
        m_identifierInUse = identifier;
    }
    // Call clears the code first, so the result of Open rests on Link alone. If Link fails the
    // driver stays held, and IsHeld can be true after Open returned false.
    PutBool("Link", true);
    if (m_errorCode != focuser_error::kNone) {
        m_identifierInUse.clear();
        return false;
    }
    return true;
}

// Leaves the identifier in use and the error state alone; a member call made afterwards gives
// 8102.
void CASCOMFocuser::Release() {
    m_driver.reset();
}

MemberCall CASCOMFocuser::Call(std::string_view member, MemberKind kind,
                               const std::vector<DriverValue>& arguments) {
    m_errorCode = focuser_error::kNone;
    m_errorDetail.clear();
    // Recorded even when no driver is held, since ErrorMessage later names this member.
    m_lastMember = std::string(member);
    if (m_driver == nullptr) {
        MemberCall none;
        none.outcome = CallOutcome::NotFound;
        Fail(focuser_error::kMemberNotFound, "no focuser is linked");
        return none;
    }
    MemberCall call = m_driver->Call(member, kind, arguments);
    if (call.outcome == CallOutcome::NotFound) {
        Fail(focuser_error::kMemberNotFound, DescribeOutcome(member, call));
    } else if (call.outcome == CallOutcome::Failed) {
        Fail(focuser_error::kMemberFailed, DescribeOutcome(member, call));
    }
    return call;
}

void CASCOMFocuser::InvokeMethod(std::string_view member) {
    Call(member, MemberKind::Method, {});
}

void CASCOMFocuser::InvokeMethodLong(std::string_view member, std::int32_t value) {
    Call(member, MemberKind::Method, {DriverValue(value)});
}

std::string CASCOMFocuser::InvokeAction(std::string_view member, const std::string& first,
                                        const std::string& second) {
    MemberCall call = Call(member, MemberKind::Method, {DriverValue(first), DriverValue(second)});
    if (call.outcome != CallOutcome::Ok) {
        return {};
    }
    if (auto* text = std::get_if<std::string>(&call.value)) {
        return *text;
    }
    // The call itself succeeded, so the wrong type has to be reported here.
    Fail(focuser_error::kMemberFailed, std::string(member) + " did not answer with a string");
    return {};
}

// A failure also reads 0, so a caller that must tell it from false has to check ErrorCode.
int CASCOMFocuser::GetBool(std::string_view member) {
    MemberCall call = Call(member, MemberKind::PropertyGet, {});
    if (call.outcome != CallOutcome::Ok) {
        return 0;
    }
    if (const bool* value = std::get_if<bool>(&call.value)) {
        return *value ? 1 : 0;
    }
    Fail(focuser_error::kMemberFailed, std::string(member) + " did not answer with a Boolean");
    return 0;
}

// Takes only a 32-bit integer: a driver answering 5000.0 as a double gives -1 and 8103. As -1
// could also be a real value, ErrorCode decides.
std::int32_t CASCOMFocuser::GetLong(std::string_view member) {
    MemberCall call = Call(member, MemberKind::PropertyGet, {});
    if (call.outcome != CallOutcome::Ok) {
        return -1;
    }
    if (const std::int32_t* value = std::get_if<std::int32_t>(&call.value)) {
        return *value;
    }
    Fail(focuser_error::kMemberFailed, std::string(member) + " did not answer with an integer");
    return -1;
}

double CASCOMFocuser::GetDouble(std::string_view member) {
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    MemberCall call = Call(member, MemberKind::PropertyGet, {});
    if (call.outcome != CallOutcome::Ok) {
        return kMissing;
    }
    if (const double* value = std::get_if<double>(&call.value)) {
        return *value;
    }
    // Whole numbers are widened, so an answer of 5 becomes 5.0; every 32-bit integer fits a double
    // exactly.
    if (const std::int32_t* value = std::get_if<std::int32_t>(&call.value)) {
        return *value;
    }
    Fail(focuser_error::kMemberFailed, std::string(member) + " did not answer with a number");
    return kMissing;
}

void CASCOMFocuser::PutBool(std::string_view member, bool value) {
    Call(member, MemberKind::PropertyPut, {DriverValue(value)});
}

void CASCOMFocuser::WaitSeconds(double seconds) {
    // NaN is no time to wait; no pause, however computed, holds the caller longer than the
    // bound.
    if (seconds > 0.0) {
        m_clock.SleepUnlessStopped(IFocuserClock::Seconds(std::min(seconds, kLongestWait)), m_stop);
    }
}

void CASCOMFocuser::WaitWhileMoving() {
    const IFocuserClock::TimePoint start = m_clock.Now();
    while (!m_stop.load() && GetBool("IsMoving") == 1) {
        if (m_clock.Now() - start >= m_moveWaitLimit) {
            Fail(focuser_error::kMemberFailed,
                 "the focuser still reports moving after " +
                     std::to_string(static_cast<long long>(std::lround(m_moveWaitLimit.count()))) +
                     " s");
            return;
        }
        m_clock.SleepUnlessStopped(kMovePollInterval, m_stop);
    }
}

std::string CASCOMFocuser::DescribeError() const {
    if (m_errorCode == focuser_error::kNone) {
        return {};
    }
    if (m_errorCode != focuser_error::kMemberNotFound &&
        m_errorCode != focuser_error::kMemberFailed) {
        return m_errorDetail.empty() ? "error " + std::to_string(m_errorCode) : m_errorDetail;
    }
    const std::string what =
        m_lastMember +
        (m_errorCode == focuser_error::kMemberNotFound ? " was not found" : " failed");
    // A detail that already starts with the member's name says it all.
    if (m_errorDetail.empty() || m_errorDetail.rfind(m_lastMember, 0) == 0) {
        return m_errorDetail.empty() ? what : m_errorDetail;
    }
    return what + ": " + m_errorDetail;
}

std::string CASCOMFocuser::ErrorMessage(const std::string& focuserIdentifier) const {
    return FocuserErrorMessage(m_errorCode, m_lastMember, focuserIdentifier);
}

// Copies the text between placeholders and puts the next argument in place of each %S. For 8103 a
// text "%S: %S" with member IsMoving and identifier X becomes "IsMoving: X". A placeholder with no
// argument left is dropped.
std::string FocuserErrorMessage(int code, std::string_view member, std::string_view identifier) {
    if (code == focuser_error::kChooserCancelled || !HasString(code)) {
        return {};
    }
    std::vector<std::string_view> arguments;
    if (code == focuser_error::kMemberNotFound || code == focuser_error::kMemberFailed) {
        arguments = {member, identifier};
    } else {
        arguments = {identifier};
    }
    const std::string_view text = LoadStringText(code);
    std::string message;
    std::size_t next = 0;
    std::size_t from = 0;
    for (std::size_t at = text.find("%S"); at != std::string_view::npos;
         at = text.find("%S", from)) {
        message.append(text.substr(from, at - from));
        if (next < arguments.size()) {
            message.append(arguments[next++]);
        }
        // The search goes on in the table text, not in the message, so a %S inside an identifier
        // is not filled.
        from = at + 2;
    }
    // Adds what follows the last placeholder, or the whole text when there is none.
    message.append(text.substr(from));
    return message;
}

}  // namespace vexalo
