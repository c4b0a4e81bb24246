#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexalo {

// A focuser driver called by member name, whatever protocol reaches the focuser behind it
// (INDI, ASCOM Alpaca, the built-in simulator). The members, their call kinds and types:
//
//   Link               get / put    bool      connected; put true connects the device
//   Dispose            method                 let go of the device (and the connection to it)
//   Halt               method                 stop a move
//   Absolute           get          bool      positions are absolute
//   TempCompAvailable  get          bool
//   TempComp           get / put    bool      temperature compensation on
//   MaxStep            get          int32     the highest position (absolute focusers)
//   MaxIncrement       get          int32     the largest single move (relative focusers)
//   IsMoving           get          bool
//   Position           get          int32     (absolute focusers)
//   Temperature        get          double    degrees Celsius
//   Move               method       int32     absolute: the target; relative: signed steps
//   Action             method       string, string -> string
//
// A member the driver does not have, or not in that kind, is NotFound; one that exists but
// fails (an error answer, no answer within the time-out, a lost connection, a disconnected
// device) is Failed. No call ever waits longer than the driver's time-out.
enum class MemberKind { Method, PropertyGet, PropertyPut };

// Nothing (a method without a result), a Boolean, a 32-bit integer, a double or a string.
using DriverValue = std::variant<std::monostate, bool, std::int32_t, double, std::string>;

enum class CallOutcome { Ok, NotFound, Failed };

struct MemberCall {
    CallOutcome outcome = CallOutcome::Failed;
    DriverValue value;   // on Ok: the member's result
    std::string detail;  // otherwise: what went wrong, in words, for logs and the command line
};

class IFocuserDriver {
public:
    virtual ~IFocuserDriver() = default;

    virtual MemberCall Call(std::string_view member, MemberKind kind,
                            const std::vector<DriverValue>& arguments = {}) = 0;

    // The identifier the driver was created from.
    virtual const std::string& Identifier() const = 0;
};

struct FocuserDriverOptions {
    // The longest any single call waits for the focuser's answer.
    std::chrono::milliseconds timeout{5000};
};

// The driver named by a focuser identifier:
//   sim:focuser                       the built-in simulator
//   indi://HOST:PORT/DEVICE NAME      a focuser of an INDI server
//   alpaca://HOST:PORT/focuser/N      an ASCOM Alpaca focuser
// Null, with the reason, when the identifier names no backend or its server cannot be
// reached. Creating a driver does not connect the device; Link does.
std::unique_ptr<IFocuserDriver> CreateFocuserDriver(const std::string& identifier,
                                                    const FocuserDriverOptions& options,
                                                    std::string& reason);

}  // namespace vexalo
