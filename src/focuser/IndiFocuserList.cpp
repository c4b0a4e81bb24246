#include "focuser/IndiFocuserList.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indiproperty.h>
#include <indipropertytext.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "focuser/FailureText.h"
#include "focuser/FocuserDriverFactory.h"

namespace vexalo {

namespace {

// The DRIVER_INTERFACE bit of a focuser.
constexpr long kFocuserInterface = 1L << 3;
// The server is taken to have defined all its devices after this long without a new property.
constexpr std::chrono::milliseconds kQuiet{400};

// Collects the focusers among the devices the server defines; runs on libindi's thread and
// only writes under the mutex.
class Lister : public INDI::BaseClient {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> focusers;
    std::chrono::steady_clock::time_point lastDefinition = std::chrono::steady_clock::now();
    bool heard = false;  // the server has defined anything at all
    bool gone = false;

protected:
    void newProperty(INDI::Property property) override {
        std::lock_guard lock(mutex);
        lastDefinition = std::chrono::steady_clock::now();
        heard = true;
        const char* name = property.getName();
        const char* device = property.getDeviceName();
        if (name == nullptr || device == nullptr || std::string(name) != "DRIVER_INFO" ||
            property.getType() != INDI_TEXT) {
            return;
        }
        INDI::PropertyText text(property);
        for (const auto& widget : text) {
            if (std::string(widget.getName()) == "DRIVER_INTERFACE" &&
                (std::strtol(widget.getText(), nullptr, 10) & kFocuserInterface) != 0 &&
                std::find(focusers.begin(), focusers.end(), device) == focusers.end()) {
                focusers.emplace_back(device);
            }
        }
        changed.notify_all();
    }
    void serverDisconnected(int) override {
        std::lock_guard lock(mutex);
        gone = true;
        changed.notify_all();
    }
};

}  // namespace

std::vector<IndiFoundFocuser> ListIndiFocusers(const std::string& host, int port,
                                               std::chrono::milliseconds wait) {
    Lister lister;
    lister.setServer(host.c_str(), static_cast<unsigned>(port));
    // The connection counts against the wait, so the whole listing ends within it.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(wait - seconds);
    lister.setConnectionTimeout(static_cast<std::uint32_t>(seconds.count()),
                                static_cast<std::uint32_t>(micro.count()));
    const std::string server = host + ":" + std::to_string(port);
    if (!lister.connectServer()) {
        throw std::runtime_error("cannot connect to the INDI server at " + server);
    }
    std::vector<std::string> devices;
    bool heard = false;
    bool gone = false;
    {
        std::unique_lock lock(lister.mutex);
        while (!lister.gone) {
            const auto now = std::chrono::steady_clock::now();
            const auto quietEnd = lister.lastDefinition + kQuiet;
            if (now >= deadline || (!lister.focusers.empty() && now >= quietEnd)) {
                break;
            }
            lister.changed.wait_until(lock, std::min(deadline, quietEnd));
        }
        devices = lister.focusers;
        heard = lister.heard;
        gone = lister.gone;
    }
    if (lister.isServerConnected()) {
        lister.disconnectServer();
    }
    // A server that says nothing is no server of focusers, not one without focusers.
    if (!heard) {
        throw std::runtime_error(gone ? "the INDI server at " + server + " closed the connection"
                                      : "the INDI server at " + server + " sent nothing within " +
                                            SecondsText(wait));
    }
    std::vector<IndiFoundFocuser> found;
    for (const std::string& device : devices) {
        found.push_back({std::string(kIndiScheme) + server + "/" + device, device});
    }
    return found;
}

}  // namespace vexalo
