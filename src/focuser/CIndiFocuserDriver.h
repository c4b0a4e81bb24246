#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "focuser/IFocuserDriver.h"
#include "focuser/IndiAddress.h"

namespace vexalo {

// A focuser of an INDI server ("indi://HOST:PORT/DEVICE NAME") through libindi's client:
//
//   Link put true      connect the device (CONNECTION.CONNECT) and wait for it to report
//                      connected and its focuser properties
//   Link get           the device's connected state
//   Dispose            disconnect from the server
//   Halt               FOCUS_ABORT_MOTION.ABORT; NotFound when the device lacks it
//   Absolute           ABS_FOCUS_POSITION exists
//   MaxStep            FOCUS_MAX.FOCUS_MAX_VALUE, else the maximum of ABS_FOCUS_POSITION
//   MaxIncrement       the maximum of REL_FOCUS_POSITION, else MaxStep
//   Position           ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION
//   Temperature        FOCUS_TEMPERATURE.TEMPERATURE
//   IsMoving           a position or timer property is Busy, or a move was sent and its
//                      property has not answered yet (some drivers stay silent until the end)
//   Move               absolute: ABS_FOCUS_POSITION; relative: FOCUS_MOTION by the sign, then
//                      REL_FOCUS_POSITION the magnitude
//   TempCompAvailable  one of the compensation switches drivers use exists; TempComp its state
//
// A property the device does not define is NotFound. Device members fail while the device is
// not connected, after the server has closed the connection, after Dispose. Reads answer from
// what the server last reported. When the server has said nothing for a second, a call first
// asks it for a ping reply (the server answers pings itself, also while its driver is busy)
// and fails, naming the server, when none comes within the time-out: a link that stays open
// but no longer answers is a failure, not a focuser that seems to stand still. No call waits
// longer than the time-out. libindi calls back on its own thread; what it reports is handed
// over under a lock.
class CIndiFocuserDriver final : public IFocuserDriver {
public:
    // Connects to the server and waits (up to the time-out) until it has defined the device.
    // Null with the reason when the identifier is malformed, the server cannot be reached or
    // does not answer, or it has no such device.
    static std::unique_ptr<CIndiFocuserDriver> Create(const std::string& identifier,
                                                      const FocuserDriverOptions& options,
                                                      std::string& reason);
    ~CIndiFocuserDriver() override;
    CIndiFocuserDriver(const CIndiFocuserDriver&) = delete;
    CIndiFocuserDriver& operator=(const CIndiFocuserDriver&) = delete;

    MemberCall Call(std::string_view member, MemberKind kind,
                    const std::vector<DriverValue>& arguments = {}) override;
    const std::string& Identifier() const override { return m_identifier; }

private:
    class Client;

    CIndiFocuserDriver(std::string identifier, IndiAddress address, FocuserDriverOptions options);

    MemberCall Link(bool connect);
    MemberCall Dispose();
    // With the client's mutex held: when the server has been quiet, pings it and waits for
    // its answer; the failure when none comes within the time-out.
    std::optional<std::string> CheckServerAnswers(std::unique_lock<std::mutex>& lock);

    const std::string m_identifier;
    const IndiAddress m_address;
    const FocuserDriverOptions m_options;
    std::unique_ptr<Client> m_client;
};

}  // namespace vexalo
