#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "focuser/IFocuserClock.h"
#include "focuser/IFocuserDriver.h"
#include "focuser/IFocuserOperations.h"

namespace vexalo {

class IFocuserChooser;

// The outcome codes of the focuser binding; each code above 0 has its message in the string
// table under the same number (8001 has none: a cancelled chooser shows nothing).
namespace focuser_error {
inline constexpr int kNone = 0;
inline constexpr int kChooserNotFound = 8000;
inline constexpr int kChooserCancelled = 8001;
inline constexpr int kChooseNotFound = 8002;
inline constexpr int kChooseFailed = 8003;
inline constexpr int kChooserFailedToStart = 8004;
inline constexpr int kDeviceTypeNotFound = 8005;
inline constexpr int kDeviceTypeFailed = 8006;
inline constexpr int kDriverNotFound = 8100;
inline constexpr int kDriverFailedToStart = 8101;
inline constexpr int kMemberNotFound = 8102;
inline constexpr int kMemberFailed = 8103;
}  // namespace focuser_error

// Makes the driver an identifier names; null with the reason when it cannot.
using FocuserDriverFactory = std::function<std::unique_ptr<IFocuserDriver>(
    const std::string& identifier, std::string& reason)>;

// The focuser binding: holds at most one driver and calls it by member name with the call
// kinds, types and failure defaults the moves rely on. Every operation starts by clearing the
// error code, so the code always tells the outcome of the most recent one. One thread.
class CASCOMFocuser : public IFocuserOperations {
public:
    // The relay object tried when a driver cannot be made directly. It does not exist here, so
    // reaching for it ends in 8100 naming the driver.
    static constexpr const char* kUtilityIdentifier = "Vexalo.FocuserUtil";

    // Drivers from CreateFocuserDriver with these options; waits on the clock.
    explicit CASCOMFocuser(FocuserDriverOptions options = {},
                           IFocuserClock& clock = SystemFocuserClock());
    CASCOMFocuser(FocuserDriverFactory factory, IFocuserClock& clock);
    ~CASCOMFocuser() override;
    CASCOMFocuser(const CASCOMFocuser&) = delete;
    CASCOMFocuser& operator=(const CASCOMFocuser&) = delete;

    // The chooser that Choose asks; none (the default) makes Choose fail with 8000.
    void SetChooser(IFocuserChooser* chooser) { m_chooser = chooser; }

    // The identifier the user picks, with `current` preselected; empty on cancel (8001) or
    // when no chooser is available (8000).
    std::string Choose(const std::string& current);

    // Optionally lets the user choose (overwriting `identifier` with the answer, also when it
    // is empty), makes the driver and sets Link true. True when the driver exists and accepted
    // Link. On failure the identifier in use is cleared and the code says why.
    bool Open(std::string& identifier, bool showChooser) override;

    // Lets go of the held driver (its destructor closes any connection).
    void Release() override;
    bool IsHeld() const { return m_driver != nullptr; }

    // The member calls. A missing driver or member gives 8102, a failing one 8103; the result
    // is then the failure default (nothing, "", 0, -1, NaN).
    void InvokeMethod(std::string_view member) override;
    void InvokeMethodLong(std::string_view member, std::int32_t value) override;
    std::string InvokeAction(std::string_view member, const std::string& first,
                             const std::string& second);
    int GetBool(std::string_view member) override;
    std::int32_t GetLong(std::string_view member) override;
    double GetDouble(std::string_view member);
    void PutBool(std::string_view member, bool value) override;

    // Blocks for the time; nothing for zero or less (or NaN), at most kLongestWait, and no
    // longer than until a stop is requested. Leaves the error code alone.
    void WaitSeconds(double seconds) override;
    static constexpr double kLongestWait = 30.0;  // seconds
    // Asks IsMoving every 0.25 s until it reads 0 (a failing IsMoving reads 0). A focuser that
    // still moves after the limit ends the wait with 8103 on IsMoving, so a driver that
    // reports moving forever cannot hang the program. A stop request ends it at once.
    void WaitWhileMoving() override;
    void SetMoveWaitLimit(std::chrono::duration<double> limit) { m_moveWaitLimit = limit; }
    std::chrono::duration<double> MoveWaitLimit() const override { return m_moveWaitLimit; }
    IFocuserClock::TimePoint Now() override { return m_clock.Now(); }

    // Ends the wait under way within IFocuserClock::kStopLatency and makes every later wait
    // return at once, until ClearStop. Only stores a lock-free atomic flag, so any thread may
    // call it, and so may a signal handler. The motor is not halted by it: the caller halts.
    void RequestStop() noexcept { m_stop.store(true); }
    void ClearStop() noexcept { m_stop.store(false); }
    bool StopRequested() const override { return m_stop.load(); }

    int ErrorCode() const override { return m_errorCode; }
    const std::string& LastMember() const { return m_lastMember; }
    // The identifier of the driver being controlled; empty after a failed Open.
    const std::string& IdentifierInUse() const { return m_identifierInUse; }
    // What went wrong in the most recent operation, in the driver's words (empty on success);
    // for the command line and logs, the message boxes do not show it.
    const std::string& ErrorDetail() const { return m_errorDetail; }
    // The member of the last failure and what went wrong: "Position failed: <detail>".
    std::string DescribeError() const override;

    // The message for the current error code, naming `focuserIdentifier` (the identifier the
    // user chose); empty when there is nothing to show.
    std::string ErrorMessage(const std::string& focuserIdentifier) const override;

private:
    MemberCall Call(std::string_view member, MemberKind kind,
                    const std::vector<DriverValue>& arguments);
    void Fail(int code, std::string detail);

    FocuserDriverFactory m_factory;
    IFocuserClock& m_clock;
    IFocuserChooser* m_chooser = nullptr;
    std::unique_ptr<IFocuserDriver> m_driver;
    int m_errorCode = focuser_error::kNone;
    std::string m_identifierInUse;
    std::string m_lastMember;
    std::string m_errorDetail;
    std::chrono::duration<double> m_moveWaitLimit{120.0};
    std::atomic<bool> m_stop{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// The text of a focuser error message from the string table with its %S filled: for 8100 and
// 8101 the focuser identifier, for 8102 and 8103 the member name and then the identifier.
// Empty for 0, 8001 and codes without a message.
std::string FocuserErrorMessage(int code, std::string_view member, std::string_view identifier);

}  // namespace vexalo
