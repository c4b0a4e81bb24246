#pragma once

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

    // Blocks for the time given; blocks while the focuser reports that it moves.
    virtual void WaitSeconds(double seconds) = 0;
    virtual void WaitWhileMoving() = 0;
};

}  // namespace vexalo
