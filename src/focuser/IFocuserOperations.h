#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexalo {

// The operations of the focuser binding that linking, moves and the focus sequences use. Every
// operation first clears the error code; the member calls answer their failure default when
// they fail (GetBool 0, GetLong -1) and leave the reason in the error code.
class IFocuserOperations {
public:
    virtual ~IFocuserOperations() = default;

    // 0 after a successful operation, else the code of the last failure.
    virtual int ErrorCode() const = 0;
    // The message for the current error code, naming the focuser the user chose (empty for 0
    // and for a cancelled chooser).
    virtual std::string ErrorMessage(const std::string& focuserIdentifier) const = 0;
    // What the last failure was, naming the member that failed and, where known, why
    // ("Position failed: HTTP 500 ..."); empty when the last operation succeeded.
    virtual std::string DescribeError() const {
        return ErrorCode() == 0 ? std::string() : "error " + std::to_string(ErrorCode());
    }

    // Creates and links the driver of `identifier`, first asking the chooser when showChooser
    // is set (identifier takes the answer). False when no driver is linked.
    virtual bool Open(std::string& identifier, bool showChooser) = 0;
    // Lets go of the held driver, if any.
    virtual void Release() = 0;

    virtual void InvokeMethod(std::string_view member) = 0;
    virtual void InvokeMethodLong(std::string_view member, std::int32_t value) = 0;
    virtual int GetBool(std::string_view member) = 0;
    virtual std::int32_t GetLong(std::string_view member) = 0;
    virtual void PutBool(std::string_view member, bool value) = 0;

    // Blocks for the time given; blocks while the focuser reports that it moves. Both end
    // early once a stop has been requested.
    virtual void WaitSeconds(double seconds) = 0;
    virtual void WaitWhileMoving() = 0;

    // A stop was requested (Ctrl-C, a signal, the window's Cancel): no wait blocks and no
    // move starts until it is cleared.
    virtual bool StopRequested() const { return false; }
    // The time on the clock the waits use, and the longest WaitWhileMoving waits for a move
    // to end; a sequence gives up on a focuser that reports moving for longer.
    virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
    virtual std::chrono::duration<double> MoveWaitLimit() const {
        return std::chrono::duration<double>(120.0);
    }
};

}  // namespace vexalo
