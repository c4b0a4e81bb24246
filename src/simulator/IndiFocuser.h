#pragma once

#include <memory>
#include <optional>
#include <string>

#include "focuser/IndiAddress.h"
#include "simulator/FocusModel.h"

namespace vexalo::sim {

// The address of an INDI focuser and its parser (HOST:PORT/DEVICE), shared with the focuser.
using vexalo::IndiAddress;
using vexalo::ParseIndiAddress;

// Reads ABS_FOCUS_POSITION of an INDI focuser through libindi's client: connects to the server,
// watches the device, connects the device once its CONNECTION property has arrived, and keeps
// the latest position that the server reports. libindi calls back on its own thread; the
// position is handed over under a lock.
class CIndiFocuser : public IFocuserPosition {
public:
    explicit CIndiFocuser(IndiAddress address, double timeoutSeconds = 10.0);
    ~CIndiFocuser() override;
    CIndiFocuser(const CIndiFocuser&) = delete;
    CIndiFocuser& operator=(const CIndiFocuser&) = delete;

    // Connects to the server and waits until the device has reported its position. Throws
    // std::runtime_error with the reason when the server or the device does not answer in time.
    void Connect();

    // The latest ABS_FOCUS_POSITION value the server reported. A focuser that is moving
    // reports its new position when it arrives, so an image taken meanwhile sees the old one,
    // as a camera would. Throws std::runtime_error when the server has gone.
    double Position() override;
    // The minimum and maximum that the device gives ABS_FOCUS_POSITION, when they differ.
    std::optional<FocuserRange> Range() override;

private:
    class Client;
    IndiAddress m_address;
    double m_timeout;
    std::unique_ptr<Client> m_client;
};

}  // namespace vexalo::sim
