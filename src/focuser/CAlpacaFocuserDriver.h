#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "focuser/AlpacaIdentifier.h"
#include "focuser/IFocuserDriver.h"

namespace vexalo {

class CAlpacaClient;

// A focuser of an ASCOM Alpaca server, `alpaca://HOST:PORT/focuser/N`. The members map onto
// the device API of /api/v1/focuser/N:
//
//   Link get / put          GET / PUT connected (form Connected)
//   Dispose                 disconnects the device when this driver connected it, then drops
//                           the HTTP client (the next call makes a new one)
//   Halt                    PUT halt
//   Move                    PUT move (form Position); returns at once, IsMoving tells the end
//   TempComp get / put      GET / PUT tempcomp (form TempComp)
//   Action                  PUT action (form Action, Parameters)
//   Absolute, TempCompAvailable, IsMoving, MaxStep, MaxIncrement, Position, Temperature
//                           GET of the member's name in lower case
//
// Any other member made of letters goes to the server as a GET (property get) or a PUT
// without form fields (method) of its lower-case name, so the server decides whether it
// exists. Member names are matched without regard to case, as automation does.
//
// HTTP 400 or 404 (the server does not know the member) is NotFound; no answer, a refused
// connection, a time-out, another HTTP status, a non-zero ErrorNumber, an answer that is not
// JSON or a Value of the wrong type is Failed. Calls are serialised; each request waits at
// most the time-out for the connection, each write and each read.
class CAlpacaFocuserDriver final : public IFocuserDriver {
public:
    // The driver of the identifier, or null with the reason: the identifier is malformed, the
    // server does not answer /management/apiversions within the time-out, or its configured
    // devices have no Focuser with that number. Does not connect the device.
    static std::unique_ptr<IFocuserDriver> Create(const std::string& identifier,
                                                  const FocuserDriverOptions& options,
                                                  std::string& reason);

    ~CAlpacaFocuserDriver() override;

    MemberCall Call(std::string_view member, MemberKind kind,
                    const std::vector<DriverValue>& arguments = {}) override;

    const std::string& Identifier() const override { return m_identifier; }

private:
    CAlpacaFocuserDriver(std::string identifier, AlpacaIdentifier address,
                         const FocuserDriverOptions& options,
                         std::unique_ptr<CAlpacaClient> client);

    MemberCall CallLocked(const std::string& member, MemberKind kind,
                          const std::vector<DriverValue>& arguments);
    MemberCall Link(bool connect);
    MemberCall Dispose();
    CAlpacaClient& Client();
    std::string DevicePath(std::string_view alpacaMember) const;

    const std::string m_identifier;
    const AlpacaIdentifier m_address;
    const FocuserDriverOptions m_options;
    std::mutex m_mutex;
    std::unique_ptr<CAlpacaClient> m_client;  // null after Dispose until the next call
    bool m_weConnected = false;               // our PUT connected=true made the link
};

}  // namespace vexalo
