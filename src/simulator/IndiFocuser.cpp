/*
 * Keeps the latest position and travel range that an INDI focuser reports, so that a caller on
 * another thread can read them without waiting for the network. Connect names the server and
 * device, opens the connection and blocks until a first position is stored. The client's property
 * callbacks filter by device and pass number properties to Store, which fills the shared fields;
 * Position and Range read them under the same mutex. Connect has to succeed before Position can
 * return a value, and once the server has gone Position throws even though an old value is still
 * stored.
 */
#include "simulator/IndiFocuser.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vexalo::sim {

namespace {

constexpr const char* kConnection = "CONNECTION";
constexpr const char* kAbsolutePosition = "ABS_FOCUS_POSITION";
constexpr const char* kAbsolutePositionElement = "FOCUS_ABSOLUTE_POSITION";

}  // namespace

// libindi's client. Its callbacks run on libindi's listener thread; everything they learn is
// kept under the mutex and announced through the condition variable.
class CIndiFocuser::Client : public INDI::BaseClient {
public:
    explicit Client(std::string device) : m_device(std::move(device)) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<double> position;
    std::optional<FocuserRange> range;
    bool serverGone = false;

protected:
    // A property's definition already carries values, so the first position is stored here and
    // later ones in updateProperty.
    void newProperty(INDI::Property property) override {
        if (!IsOurDevice(property)) {
            return;
        }
        if (property.isNameMatch(kConnection)) {
            // The device can be connected only now that its CONNECTION property is known.
            INDI::PropertySwitch connection(property);
            const auto* on = connection.findWidgetByName("CONNECT");
            // A missing CONNECT switch counts as not connected, so the request is sent then too.
            if (on == nullptr || on->getState() != ISS_ON) {
                connectDevice(m_device.c_str());
            }
        } else if (property.isNameMatch(kAbsolutePosition)) {
            Store(property);
        }
    }

    void updateProperty(INDI::Property property) override {
        if (IsOurDevice(property) && property.isNameMatch(kAbsolutePosition)) {
            Store(property);
        }
    }

    void serverDisconnected(int) override {
        std::lock_guard<std::mutex> lock(mutex);
        serverGone = true;
        changed.notify_all();
    }

private:
    bool IsOurDevice(const INDI::Property& property) const {
        const char* name = property.getDeviceName();
        // Comparing a std::string with a null pointer is undefined, hence the null test first.
        return name != nullptr && m_device == name;
    }

    void Store(INDI::Property property) {
        INDI::PropertyNumber number(property);
        const auto* element = number.findWidgetByName(kAbsolutePositionElement);
        if (element == nullptr) {
            // The previous position and range stay in force.
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        position = element->getValue();
        // Limits of 0 and 0 give no range, while 0 and 50000 give one; a range stored earlier is
        // dropped when the limits stop being usable.
        if (element->getMin() < element->getMax()) {
            range = FocuserRange{element->getMin(), element->getMax()};
        } else {
            range.reset();
        }
        changed.notify_all();
    }

    std::string m_device;
};

CIndiFocuser::CIndiFocuser(IndiAddress address, double timeoutSeconds)
    : m_address(std::move(address)),
      m_timeout(timeoutSeconds),
      m_client(std::make_unique<Client>(m_address.device)) {}

CIndiFocuser::~CIndiFocuser() {
    // Runs while the client still exists and without holding its mutex, which serverDisconnected
    // takes.
    if (m_client->isServerConnected()) {
        m_client->disconnectServer();
    }
}

void CIndiFocuser::Connect() {
    const std::string where = m_address.host + ":" + std::to_string(m_address.port);
    m_client->setServer(m_address.host.c_str(), static_cast<unsigned>(m_address.port));
    m_client->watchDevice(m_address.device.c_str());
    // Splits the timeout into whole seconds and microseconds: 2.5 becomes 2 and 500000.
    const auto seconds = static_cast<std::uint32_t>(m_timeout);
    m_client->setConnectionTimeout(seconds,
                                   static_cast<std::uint32_t>((m_timeout - seconds) * 1e6));
    if (!m_client->connectServer()) {
        throw std::runtime_error("cannot connect to the INDI server at " + where);
    }
    // Locked only after connectServer returns, so callbacks can store meanwhile. The predicate is
    // tested before sleeping, so a position that came early is not missed.
    std::unique_lock<std::mutex> lock(m_client->mutex);
    const bool known = m_client->changed.wait_for(
        lock, std::chrono::duration<double>(m_timeout),
        [this] { return m_client->position.has_value() || m_client->serverGone; });
    // A lost server also ends the wait, with known true, so the position needs its own test.
    if (!known || !m_client->position) {
        throw std::runtime_error("the INDI device '" + m_address.device + "' at " + where +
                                 " reported no " + kAbsolutePosition + " in time");
    }
}

double CIndiFocuser::Position() {
    std::lock_guard<std::mutex> lock(m_client->mutex);
    if (m_client->serverGone) {
        throw std::runtime_error("the INDI server at " + m_address.host + ":" +
                                 std::to_string(m_address.port) + " has closed the connection");
    }
    if (!m_client->position) {
        throw std::runtime_error("the INDI focuser has not reported its position");
    }
    return *m_client->position;
}

std::optional<FocuserRange> CIndiFocuser::Range() {
    std::lock_guard<std::mutex> lock(m_client->mutex);
    return m_client->range;
}

}  // namespace vexalo::sim
