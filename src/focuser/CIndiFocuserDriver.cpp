/*
 * Translates focuser member calls such as Link, Move and Position into INDI properties. Libindi's
 * listener thread writes the device's reports into a copy inside Client, and the calls read that
 * copy under its mutex, releasing it before they send anything. Create connects to the server and
 * waits for CONNECTION; Link then connects the device and waits for its focuser properties, which
 * the other members need. Move returns once the values are sent, and IsMoving tells when the
 * device has finished. A silent server is found by a ping whose waiting state is shared by all
 * calls, and Dispose ends the connection for good.
 */
#include "focuser/CIndiFocuserDriver.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indiproperty.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace vexalo {

namespace {

// Properties and elements are looked up by exact name, so a name that differs in one letter reads
// as a property the device lacks.
constexpr const char* kConnection = "CONNECTION";
constexpr const char* kAbsolute = "ABS_FOCUS_POSITION";
constexpr const char* kAbsoluteElement = "FOCUS_ABSOLUTE_POSITION";
constexpr const char* kRelative = "REL_FOCUS_POSITION";
constexpr const char* kRelativeElement = "FOCUS_RELATIVE_POSITION";
constexpr const char* kMotion = "FOCUS_MOTION";
constexpr const char* kAbort = "FOCUS_ABORT_MOTION";
constexpr const char* kMaximum = "FOCUS_MAX";
constexpr const char* kMaximumElement = "FOCUS_MAX_VALUE";
constexpr const char* kTimer = "FOCUS_TIMER";
constexpr const char* kTemperature = "FOCUS_TEMPERATURE";
constexpr const char* kTemperatureElement = "TEMPERATURE";
// How long a device must define no further property before its link counts as complete.
constexpr std::chrono::milliseconds kDefinitionsSettled{250};
// After this long without a word from the server, a call first asks the server for a ping
// reply and fails when none comes within the time-out. The server answers pings itself, also
// while a driver is busy with a move and says nothing.
constexpr std::chrono::milliseconds kQuietBeforePing{1000};
// Temperature compensation has no standard name; these are the ones drivers use.
constexpr std::array<const char*, 4> kCompensation = {
    "FOCUS_TEMPERATURE_COMPENSATION", "TEMP_COMPENSATION", "TEMPCOMP", "TC_COMPENSATE"};

// One element of a property as the server last reported it.
struct Element {
    std::string name;
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    bool on = false;
};

// Elements are filled in for number and switch properties; one of another type is kept with its
// state and no elements.
struct PropertyState {
    IPState state = IPS_IDLE;
    std::vector<Element> elements;

    // The pointer leads into the vector and holds only while the client's mutex is held, because
    // the next report replaces the whole property.
    const Element* Find(const char* name) const {
        for (const Element& e : elements) {
            if (e.name == name) {
                return &e;
            }
        }
        return nullptr;
    }
};

MemberCall Ok(DriverValue value = {}) {
    return {CallOutcome::Ok, std::move(value), {}};
}

MemberCall NotFound(std::string detail) {
    return {CallOutcome::NotFound, {}, std::move(detail)};
}

MemberCall Failed(std::string detail) {
    return {CallOutcome::Failed, {}, std::move(detail)};
}

// A number the server reported as a member's 32-bit integer: only a whole number within the
// 32 bits is one. NaN, an infinity, a fraction or a number beyond the range fails, naming what
// was reported, rather than being clamped into a position the focuser does not stand at.
MemberCall WholeNumber(const std::string& member, const std::string& what, double value) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    // Both bounds are exact as doubles and the range is tested before the cast, which would be
    // undefined outside it. 2500.0 gives 2500, while 2500.5 and 3000000000.0 fail.
    if (std::isfinite(value) && value == std::trunc(value) && value >= kLowest &&
        value <= kHighest) {
        return Ok(static_cast<std::int32_t>(value));
    }
    std::ostringstream detail;
    // Seventeen digits show a double exactly enough to tell it from its neighbours; the default
    // six would print 2500.0000001 as 2500, hiding why it was refused.
    detail.precision(17);
    detail << member << ": the server reported " << what << " as " << value
           << ", not a whole number of steps within 32 bits";
    return Failed(detail.str());
}

// 1500 ms reads "1.5 s".
std::string Seconds(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << static_cast<double>(duration.count()) / 1000.0 << " s";
    return text.str();
}

}  // namespace

// libindi's client. Its callbacks run on libindi's listener thread and only copy what the
// server reports into `properties` under the mutex; the driver's calls read that copy. The
// mutex is never held while calling into libindi, whose thread holds its own lock while it
// calls back.
class CIndiFocuserDriver::Client : public INDI::BaseClient {
public:
    explicit Client(std::string device) : m_device(std::move(device)) {}

    // Guards the public fields below, which the listener thread and the calling thread share.
    std::mutex mutex;
    // Notified on what comes from the server and on its loss; Create, Link and CheckServerAnswers
    // wait on it.
    std::condition_variable changed;
    std::map<std::string, PropertyState> properties;  // of the watched device, by name
    // This flag and the two after it are not reset once set, so a lost server or device needs a
    // new driver object.
    bool serverGone = false;
    bool deviceGone = false;
    bool disposed = false;
    // The property of a move that was sent and has not answered yet; empty when none.
    std::string pendingMove;
    // When the device last defined a property.
    std::chrono::steady_clock::time_point lastDefinition{};
    // How many times the server has reported CONNECTION.
    std::uint64_t connectionReports = 0;
    // When anything last came from the server (a property, a ping reply).
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
    // When the ping now waiting for its reply was sent; empty when none is waiting.
    std::optional<std::chrono::steady_clock::time_point> pingSent;
    // Gives successive pings different names. Replies are not matched by name, as anything heard
    // shows that the server is alive.
    std::uint64_t pingsSent = 0;

    // Sends new values built here, never touching the property objects libindi's thread
    // updates.
    void SendNumber(const char* property, const char* element, double value) {
        INDI::PropertyNumber number(1);
        number.setName(property);
        number[0].setName(element);
        number[0].setValue(value);
        INDI::Property generic(number);
        generic.setDeviceName(m_device.c_str());
        sendNewNumber(generic);
    }

    // The caller must have released the mutex, and passes strings of its own rather than
    // references into the stored properties.
    void SendSwitch(const char* property, const std::vector<std::pair<std::string, bool>>& states) {
        INDI::PropertySwitch switches(states.size());
        switches.setName(property);
        for (std::size_t i = 0; i < states.size(); ++i) {
            switches[i].setName(states[i].first.c_str());
            switches[i].setState(states[i].second ? ISS_ON : ISS_OFF);
        }
        INDI::Property generic(switches);
        generic.setDeviceName(m_device.c_str());
        sendNewSwitch(generic);
    }

protected:
    // Only a definition moves lastDefinition. If value updates did so too, a device that reports
    // steadily would never count as settled in Link. Store locks the mutex itself, so it is taken
    // here only after Store has returned.
    void newProperty(INDI::Property property) override {
        Heard();
        if (Store(property)) {
            std::lock_guard<std::mutex> lock(mutex);
            lastDefinition = std::chrono::steady_clock::now();
        }
    }
    void updateProperty(INDI::Property property) override {
        Heard();
        Store(property);
    }

    // Removing CONNECTION makes a waiting Link report the device as gone.
    void removeProperty(INDI::Property property) override {
        Heard();
        if (!IsOurDevice(property)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        properties.erase(property.getName());
        changed.notify_all();
    }

    void newPingReply(std::string) override { Heard(); }

    void removeDevice(INDI::BaseDevice device) override {
        if (m_device != device.getDeviceName()) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        deviceGone = true;
        changed.notify_all();
    }

    // The notification lets a waiting call fail at once instead of running to its time-out.
    void serverDisconnected(int) override {
        std::lock_guard<std::mutex> lock(mutex);
        serverGone = true;
        changed.notify_all();
    }

private:
    // Called before the device is checked, so news of another device also proves that the server
    // answers.
    void Heard() {
        std::lock_guard<std::mutex> lock(mutex);
        lastHeard = std::chrono::steady_clock::now();
        changed.notify_all();
    }

    bool IsOurDevice(const INDI::Property& property) const {
        // The null test must come first, because comparing a std::string with a null pointer is
        // undefined.
        const char* name = property.getDeviceName();
        return name != nullptr && m_device == name;
    }

    // Keeps a copy of a property of the watched device; false for others.
    bool Store(INDI::Property property) {
        if (!IsOurDevice(property) || property.getName() == nullptr) {
            return false;
        }
        // The copy is built before the lock is taken, so readers are held up only for the
        // exchange.
        PropertyState copy;
        copy.state = property.getState();
        if (property.getType() == INDI_NUMBER) {
            INDI::PropertyNumber number(property);
            for (const auto& widget : number) {
                copy.elements.push_back(
                    {widget.getName(), widget.getValue(), widget.getMin(), widget.getMax(), false});
            }
        } else if (property.getType() == INDI_SWITCH) {
            INDI::PropertySwitch switches(property);
            for (const auto& widget : switches) {
                copy.elements.push_back(
                    {widget.getName(), 0.0, 0.0, 0.0, widget.getState() == ISS_ON});
            }
        }
        const std::string name = property.getName();
        // The pending marker is cleared and the new state stored under one lock, so IsMoving
        // cannot see the marker gone while the old state still stands.
        std::lock_guard<std::mutex> lock(mutex);
        if (name == pendingMove) {
            pendingMove.clear();  // the answer to the move, Busy or done
        }
        if (name == kConnection) {
            // Lets Link tell a fresh report from one that was already there when it sent its
            // request.
            ++connectionReports;
        }
        properties[name] = std::move(copy);
        changed.notify_all();
        return true;
    }

    std::string m_device;
};

// Nothing is connected yet; Create does that. The client takes the device name from m_address, as
// the parameter has been moved from, so m_address has to be initialised before m_client.
CIndiFocuserDriver::CIndiFocuserDriver(std::string identifier, IndiAddress address,
                                       FocuserDriverOptions options)
    : m_identifier(std::move(identifier)),
      m_address(std::move(address)),
      m_options(options),
      m_client(std::make_unique<Client>(m_address.device)) {}

// Disconnects while the client is still whole. Its mutex and properties would already be destroyed
// by the time its base class is torn down, and a callback needs them.
CIndiFocuserDriver::~CIndiFocuserDriver() {
    if (m_client->isServerConnected()) {
        m_client->disconnectServer();
    }
}

// Returns null with `reason` filled when the identifier cannot be parsed, the server cannot be
// reached or closes the connection, or the device is not defined in time.
std::unique_ptr<CIndiFocuserDriver> CIndiFocuserDriver::Create(const std::string& identifier,
                                                               const FocuserDriverOptions& options,
                                                               std::string& reason) {
    // The INDI client writes to its socket without MSG_NOSIGNAL: a write after the server died
    // would end the whole program with SIGPIPE instead of failing the call. Nothing here wants
    // that signal, so the process ignores it from the first INDI link on.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    IndiAddress address;
    if (!ParseIndiIdentifier(identifier, address, reason)) {
        return nullptr;
    }
    // Declared before the lock further down, so an early return releases the mutex first and then
    // destroys the driver, whose destructor calls into libindi.
    std::unique_ptr<CIndiFocuserDriver> driver(
        new CIndiFocuserDriver(identifier, address, options));
    Client& client = *driver->m_client;
    const auto timeout = options.timeout;
    client.setServer(address.host.c_str(), static_cast<unsigned>(address.port));
    client.watchDevice(address.device.c_str());
    // Libindi takes whole seconds and the remaining microseconds apart: 2500 ms becomes 2 and
    // 500000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    client.setConnectionTimeout(static_cast<std::uint32_t>(seconds.count()),
                                static_cast<std::uint32_t>(micro.count()));
    // Taken before connecting, so the connection and the wait for the device share one time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!client.connectServer()) {
        reason = "cannot connect to the INDI server at " + address.Server();
        return nullptr;
    }
    // The device can be linked only once the server has defined its CONNECTION property.
    std::unique_lock<std::mutex> lock(client.mutex);
    const bool answered = client.changed.wait_until(lock, deadline, [&client] {
        return client.serverGone || client.properties.count(kConnection) != 0;
    });
    // Tested before `answered`, because a closed connection ends the wait successfully as well.
    if (client.serverGone) {
        reason = "the INDI server at " + address.Server() + " closed the connection";
        return nullptr;
    }
    if (!answered) {
        reason = "the INDI server at " + address.Server() + " did not define the device '" +
                 address.device + "' within " + Seconds(timeout);
        return nullptr;
    }
    return driver;
}

// The checks run in a fixed order: a silent, disposed or lost link first, then an unknown member
// or wrong kind, then a device that is not connected. NotFound therefore tells the caller that the
// device lacks the member, and Failed that the call did not work.
MemberCall CIndiFocuserDriver::Call(std::string_view member, MemberKind kind,
                                    const std::vector<DriverValue>& arguments) {
    const bool get = kind == MemberKind::PropertyGet && arguments.empty();
    const bool method = kind == MemberKind::Method;
    const bool put = kind == MemberKind::PropertyPut && arguments.size() == 1;
    const std::string name(member);
    const std::string missing = "the INDI focuser '" + m_address.device + "' has no " + name;

    // Dispose and the setting of Link are handled before the lock below, since both lock the same
    // mutex themselves. Dispose also has to work without waiting for a silent server.
    if (member == "Dispose" && method) {
        return Dispose();
    }
    if (member == "Link" && put) {
        if (!std::holds_alternative<bool>(arguments[0])) {
            return Failed("Link takes one Boolean");
        }
        return Link(std::get<bool>(arguments[0]));
    }

    Client& client = *m_client;
    std::unique_lock<std::mutex> lock(client.mutex);
    // This may release the lock for a while, so the flags and properties are looked at only after
    // it.
    if (auto silent = CheckServerAnswers(lock)) {
        return Failed(*silent);
    }
    if (client.disposed) {
        return Failed("the INDI focuser '" + m_address.device + "' has been disposed");
    }
    if (client.serverGone) {
        return Failed("the INDI server at " + m_address.Server() + " has closed the connection");
    }
    if (client.deviceGone) {
        return Failed("the INDI server at " + m_address.Server() + " no longer has the device '" +
                      m_address.device + "'");
    }
    // The pointers returned lead into the map and are good only until the lock is released; the
    // branches that send copy what they need first.
    const auto find = [&client](const char* property) -> const PropertyState* {
        const auto found = client.properties.find(property);
        return found != client.properties.end() ? &found->second : nullptr;
    };
    const PropertyState* connection = find(kConnection);
    const Element* connect = connection != nullptr ? connection->Find("CONNECT") : nullptr;
    // A CONNECT switch that is on under an Alert state does not count as connected.
    const bool connected = connect != nullptr && connect->on && connection->state != IPS_ALERT;
    // Answered before the connection is demanded below, because "not connected" is a valid answer
    // here and not an error.
    if (member == "Link" && get) {
        return Ok(connected);
    }
    const bool known = member == "Halt" || member == "Absolute" || member == "MaxStep" ||
                       member == "MaxIncrement" || member == "Position" || member == "IsMoving" ||
                       member == "Temperature" || member == "TempCompAvailable" ||
                       member == "TempComp" || member == "Move";
    // Halt and Move are methods, TempComp can be read and set, and the other members can only be
    // read.
    const bool rightKind = member == "Halt" || member == "Move" ? method
                           : member == "TempComp"               ? get || put
                                                                : get;
    if (!known || !rightKind) {
        return NotFound(missing);
    }
    if (!connected) {
        return Failed("the INDI focuser '" + m_address.device + "' is not connected");
    }

    const PropertyState* absolute = find(kAbsolute);
    const PropertyState* relative = find(kRelative);
    const PropertyState* compensation = nullptr;
    for (const char* candidate : kCompensation) {
        // The first name in the list that the device defines is used.
        if (compensation == nullptr) {
            compensation = find(candidate);
        }
    }
    const Element* absoluteElement =
        absolute != nullptr ? absolute->Find(kAbsoluteElement) : nullptr;
    const Element* relativeElement =
        relative != nullptr ? relative->Find(kRelativeElement) : nullptr;

    if (member == "Absolute") {
        return Ok(absolute != nullptr);
    }
    if (member == "TempCompAvailable") {
        return Ok(compensation != nullptr);
    }
    if (member == "IsMoving") {
        // A move that was sent but not yet reported counts as moving. The stored state is still
        // the one from before the move, and a caller polling right after Move would take the
        // focuser for finished.
        bool busy = !client.pendingMove.empty();
        for (const PropertyState* p : {absolute, relative, find(kTimer)}) {
            busy = busy || (p != nullptr && p->state == IPS_BUSY);
        }
        return Ok(busy);
    }
    if (member == "Position") {
        // A focuser with only a relative property has no position to report.
        if (absoluteElement == nullptr) {
            return NotFound(missing);
        }
        return WholeNumber(name, kAbsoluteElement, absoluteElement->value);
    }
    // MaxIncrement prefers the relative element's maximum. Otherwise both members use
    // FOCUS_MAX_VALUE, then the absolute element's maximum. With a relative maximum of 5000 and a
    // FOCUS_MAX_VALUE of 60000, MaxIncrement is 5000 and MaxStep 60000.
    if (member == "MaxStep" || member == "MaxIncrement") {
        if (member == "MaxIncrement" && relativeElement != nullptr) {
            return WholeNumber(name, "the maximum of " + std::string(kRelativeElement),
                               relativeElement->maximum);
        }
        const PropertyState* maximum = find(kMaximum);
        const Element* maximumElement =
            maximum != nullptr ? maximum->Find(kMaximumElement) : nullptr;
        if (maximumElement != nullptr) {
            return WholeNumber(name, kMaximumElement, maximumElement->value);
        }
        if (absoluteElement != nullptr) {
            return WholeNumber(name, "the maximum of " + std::string(kAbsoluteElement),
                               absoluteElement->maximum);
        }
        return NotFound(missing);
    }
    if (member == "Temperature") {
        const PropertyState* temperature = find(kTemperature);
        const Element* element =
            temperature != nullptr ? temperature->Find(kTemperatureElement) : nullptr;
        if (element == nullptr) {
            return NotFound(missing);
        }
        return Ok(element->value);
    }
    if (member == "TempComp") {
        if (compensation == nullptr || compensation->elements.empty()) {
            return NotFound(missing);
        }
        // The element that switches compensation on: the one named ...ENABLE..., else the first.
        std::size_t onIndex = 0;
        for (std::size_t i = 0; i < compensation->elements.size(); ++i) {
            const std::string& e = compensation->elements[i].name;
            // When several names match, the last one is used.
            if (e.find("ENABLE") != std::string::npos && e.find("DISABLE") == std::string::npos) {
                onIndex = i;
            }
        }
        if (get) {
            return Ok(compensation->elements[onIndex].on);
        }
        if (!std::holds_alternative<bool>(arguments[0])) {
            return Failed("TempComp takes one Boolean");
        }
        const bool on = std::get<bool>(arguments[0]);
        std::vector<std::pair<std::string, bool>> states;
        for (std::size_t i = 0; i < compensation->elements.size(); ++i) {
            // With two elements, switching off turns the other one on, as a pair of on and off
            // switches needs: for an enable and a disable element, `false` sends off and on. With
            // one element, or more than two, switching off sends them all as off.
            const bool elementOn = i == onIndex ? on : (compensation->elements.size() == 2 && !on);
            states.emplace_back(compensation->elements[i].name, elementOn);
        }
        std::string property;
        for (const auto& [n, p] : client.properties) {
            // Only the pointer to the property was kept above, so its name is found again by
            // address and copied before the lock goes.
            if (&p == compensation) {
                property = n;
            }
        }
        lock.unlock();
        client.SendSwitch(property.c_str(), states);
        return Ok();
    }
    if (member == "Halt") {
        const PropertyState* abort = find(kAbort);
        if (abort == nullptr) {
            return NotFound(missing + " (" + kAbort + ")");
        }
        // Without this, a move the device never answered would keep IsMoving true after the halt.
        // From here on the reported state decides.
        client.pendingMove.clear();
        lock.unlock();
        client.SendSwitch(kAbort, {{"ABORT", true}});
        return Ok();
    }
    // Move
    if (!std::holds_alternative<std::int32_t>(arguments.size() == 1 ? arguments[0]
                                                                    : DriverValue())) {
        return Failed("Move takes one 32-bit integer");
    }
    // For an absolute focuser this is the target position, for a relative one a signed distance.
    const std::int32_t amount = std::get<std::int32_t>(arguments[0]);
    if (absoluteElement != nullptr) {
        // A range whose minimum is not below its maximum, such as 0 to 0, counts as not given and
        // is not checked. With 0 to 60000, a move to 60001 fails here and nothing is sent.
        if (absoluteElement->minimum < absoluteElement->maximum &&
            (amount < absoluteElement->minimum || amount > absoluteElement->maximum)) {
            std::ostringstream detail;
            detail << "Move to " << amount << " is outside " << absoluteElement->minimum << " to "
                   << absoluteElement->maximum;
            return Failed(detail.str());
        }
        // Marked before sending: the listener thread may store the answer before the send returns,
        // and a marker set after that would wait for a report that has already come.
        client.pendingMove = kAbsolute;
        lock.unlock();
        client.SendNumber(kAbsolute, kAbsoluteElement, amount);
        return Ok();
    }
    if (relativeElement == nullptr) {
        return NotFound(missing);
    }
    // Looked up while the lock is still held, as the map may change once it is released.
    const bool motion = find(kMotion) != nullptr;
    client.pendingMove = kRelative;
    lock.unlock();
    if (motion) {
        // The direction has to go out before the distance, which carries no sign. An amount of -40
        // switches FOCUS_INWARD on and then sends 40; 0 counts as outward.
        client.SendSwitch(kMotion, {{"FOCUS_INWARD", amount < 0}, {"FOCUS_OUTWARD", amount >= 0}});
    }
    // Converted to double first, because the absolute value of the lowest 32-bit integer does not
    // fit 32 bits.
    client.SendNumber(kRelative, kRelativeElement, std::abs(static_cast<double>(amount)));
    return Ok();
}

// Sends the CONNECTION switch and then waits until the device has followed, refused or gone, or
// the time-out has passed. Disconnecting needs only the switch; connecting also needs the focuser
// properties.
MemberCall CIndiFocuserDriver::Link(bool connect) {
    Client& client = *m_client;
    std::unique_lock<std::mutex> lock(client.mutex);
    const auto state = [&client]() -> std::optional<bool> {
        const auto found = client.properties.find(kConnection);
        // A Busy or absent CONNECTION gives no value, which equals neither true nor false, so
        // `done` keeps waiting in both directions.
        if (found == client.properties.end() || found->second.state == IPS_BUSY) {
            return std::nullopt;
        }
        const Element* e = found->second.Find("CONNECT");
        return e != nullptr && e->on && found->second.state != IPS_ALERT;
    };
    const auto focuserDefined = [&client] {
        // A timer property is enough for the link, although Move needs an absolute or relative
        // element.
        return client.properties.count(kAbsolute) != 0 || client.properties.count(kRelative) != 0 ||
               client.properties.count(kTimer) != 0;
    };
    const auto gone = [&client, this]() -> std::optional<std::string> {
        if (client.disposed) {
            return "the INDI focuser '" + m_address.device + "' has been disposed";
        }
        if (client.serverGone) {
            return "the INDI server at " + m_address.Server() + " has closed the connection";
        }
        // CONNECTION was there when Create returned, so its absence means that the device was
        // withdrawn.
        if (client.deviceGone || client.properties.count(kConnection) == 0) {
            return "the INDI server at " + m_address.Server() + " no longer has the device '" +
                   m_address.device + "'";
        }
        return std::nullopt;
    };
    if (auto silent = CheckServerAnswers(lock)) {
        return Failed(*silent);
    }
    if (auto why = gone()) {
        return Failed(*why);
    }
    // A device defines its focuser properties in a burst after it reports connected; the link
    // is complete once a position (or timer) property is there and the burst has ended.
    const auto done = [&] {
        if (state() != connect) {
            return false;
        }
        return !connect ||
               (focuserDefined() &&
                std::chrono::steady_clock::now() - client.lastDefinition >= kDefinitionsSettled);
    };
    // A device already in the wanted state is not sent anything.
    if (done()) {
        return Ok();
    }
    const std::uint64_t reportsBefore = client.connectionReports;
    // The ping tells a server that does not answer from a device that is slow to connect.
    const auto sent = std::chrono::steady_clock::now();
    // Shared with CheckServerAnswers: if this ping stays unanswered, the next call finds it
    // overdue and fails without a new wait.
    client.pingSent = sent;
    const std::string ping = "vexalo-" + std::to_string(++client.pingsSent);
    lock.unlock();
    client.SendSwitch(kConnection, {{"CONNECT", connect}, {"DISCONNECT", !connect}});
    client.sendPingRequest(ping.c_str());
    lock.lock();
    bool alert = false;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + m_options.timeout;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // The end of the definitions is a stretch of silence, for which no notification comes, so
        // the loop also wakes by itself about every 62 ms.
        client.changed.wait_for(lock, kDefinitionsSettled / 4);
        const auto found = client.properties.find(kConnection);
        // An Alert left from an earlier attempt is not the answer to this one.
        alert = client.connectionReports != reportsBefore && found != client.properties.end() &&
                found->second.state == IPS_ALERT;
        finished = gone().has_value() || alert || done();
    }
    const bool answered = finished;
    // Comes before the alert, because a lost server or device explains the failure better than a
    // refusal does.
    if (auto why = gone()) {
        return Failed(*why);
    }
    if (alert) {
        return Failed("the INDI focuser '" + m_address.device + "' refused to " +
                      (connect ? "connect" : "disconnect"));
    }
    // Anything heard since the ping was sent answers it; otherwise it stays waiting for the next
    // call.
    if (client.lastHeard >= sent) {
        client.pingSent.reset();
    }
    if (!answered) {
        // The time-out has three causes, told apart in this order: the server said nothing at all,
        // the device connected but defined no focuser property in time, or the device did not
        // follow the switch.
        if (client.lastHeard < sent) {
            return Failed("the INDI server at " + m_address.Server() + " did not answer within " +
                          Seconds(m_options.timeout));
        }
        if (connect && state() == true) {
            return Failed("the INDI device '" + m_address.device +
                          "' connected but defined no focuser position within " +
                          Seconds(m_options.timeout));
        }
        return Failed("the INDI focuser '" + m_address.device + "' did not " +
                      (connect ? "connect" : "disconnect") + " within " +
                      Seconds(m_options.timeout));
    }
    return Ok();
}

// Returns a text when the server has been silent too long, and nothing otherwise. It is entered
// and left with the lock held but may release it in between, so pointers into the properties taken
// before the call must not be used after it.
std::optional<std::string> CIndiFocuserDriver::CheckServerAnswers(
    std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    Client& client = *m_client;
    if (client.serverGone || client.disposed) {
        return std::nullopt;  // the caller says so
    }
    if (!client.pingSent) {
        // A word from the server 400 ms ago is proof enough; after 1500 ms of silence a ping is
        // sent and its answer awaited.
        if (Clock::now() - client.lastHeard < kQuietBeforePing) {
            return std::nullopt;
        }
        // Set before the lock is released, so a reply that arrives during the send is already
        // later than this time.
        client.pingSent = Clock::now();
        const std::string ping = "vexalo-" + std::to_string(++client.pingsSent);
        lock.unlock();
        client.sendPingRequest(ping.c_str());
        lock.lock();
        // Another call may have seen the reply and cleared the ping while the lock was released;
        // dereferencing the empty optional below would be undefined.
        if (!client.pingSent) {
            return std::nullopt;
        }
    }
    // A ping already overdue fails the call at once; its late answer heals the link.
    const Clock::time_point sent = *client.pingSent;
    // The wait runs from when the ping was sent, not from now: with a time-out of 5 s and a ping 4
    // s old, 1 s is left. Past that point the condition is still tested once, so a reply that has
    // come meanwhile counts.
    client.changed.wait_until(lock, sent + m_options.timeout, [&client, sent] {
        return client.lastHeard >= sent || client.serverGone || client.disposed;
    });
    if (client.lastHeard >= sent) {
        client.pingSent.reset();
        return std::nullopt;
    }
    if (client.serverGone || client.disposed) {
        return std::nullopt;
    }
    return "the INDI server at " + m_address.Server() + " did not answer within " +
           Seconds(m_options.timeout);
}

MemberCall CIndiFocuserDriver::Dispose() {
    {
        // The lock ends with this block, because disconnecting calls into libindi, whose callbacks
        // take the same mutex. The flag is set first, so later calls fail as disposed rather than
        // as a lost server.
        std::lock_guard<std::mutex> lock(m_client->mutex);
        m_client->disposed = true;
        m_client->pendingMove.clear();
    }
    // A second Dispose finds nothing connected and still succeeds.
    if (m_client->isServerConnected()) {
        m_client->disconnectServer();
    }
    return Ok();
}

}  // namespace vexalo
