#pragma once

#include <functional>
#include <optional>
#include <string>

#include "focuser/IFocuserOperations.h"

namespace vexalo {

class CASCOMFocuser;

// The focuser binding as the window's focuser control calls it, watching every call for a
// failure of the focuser itself (code 8103: a lost connection, a server that went away, no
// answer within the time-out, an error answer). The control reads the failure defaults and goes
// on, so without this a focuser that died while linked would look linked and idle. The first
// failure since the last Open or Clear is kept with the member and the driver's words, and the
// handler is told once, so that the owner can act on it after the call in progress.
class CFocuserFailureWatch : public IFocuserOperations {
public:
    struct Failure {
        int code = 0;
        std::string member;
        std::string detail;
    };

    explicit CFocuserFailureWatch(CASCOMFocuser& focuser) : m_focuser(focuser) {}

    // Called on the first failure kept (on the caller's thread, inside the failing call).
    void SetFailureHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    const std::optional<Failure>& FirstFailure() const { return m_failure; }
    void Clear() { m_failure.reset(); }

    int ErrorCode() const override;
    std::string ErrorMessage(const std::string& focuserIdentifier) const override;
    bool Open(std::string& identifier, bool showChooser) override;
    void Release() override;
    void InvokeMethod(std::string_view member) override;
    void InvokeMethodLong(std::string_view member, std::int32_t value) override;
    int GetBool(std::string_view member) override;
    std::int32_t GetLong(std::string_view member) override;
    void PutBool(std::string_view member, bool value) override;
    void WaitSeconds(double seconds) override;
    void WaitWhileMoving() override;
    std::string DescribeError() const override;
    bool StopRequested() const override;
    std::chrono::steady_clock::time_point Now() override;
    std::chrono::duration<double> MoveWaitLimit() const override;

private:
    void Check();

    CASCOMFocuser& m_focuser;
    std::function<void()> m_handler;
    std::optional<Failure> m_failure;
};

}  // namespace vexalo
