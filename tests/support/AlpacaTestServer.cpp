/*
 * Runs an HTTP server on a loopback port that plays an Alpaca focuser, plus an optional UDP thread
 * that answers discovery requests. A handler records the request, lets ApplyFault delay, replace
 * or pass it, builds an Answer from the simulated state, has Respond turn it into JSON, and lets
 * TrickleIfAsked slow the sending. The focuser has no thread of its own: its position is worked
 * out from the clock whenever a request or a test needs it. Tests and server threads share this
 * state under m_mutex, and m_wake ends the fault waits when Stop is called.
 */
#include "AlpacaTestServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace vexalo::test {
namespace {

// These numbers travel in the ErrorNumber of an ordinary JSON answer. A request that is malformed
// or names an unknown member gets HTTP 400 with plain text instead.
constexpr int kNotImplemented = 0x400;
constexpr int kInvalidValue = 0x401;
constexpr int kNotConnected = 0x407;
constexpr int kActionNotImplemented = 0x40C;

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A GET query value by a name in any case; empty when absent.
std::string QueryValue(const httplib::Request& request, const std::string& name) {
    // The map's own lookup is case-sensitive, so each name is compared in lower case; if several
    // spellings are present, the first in the map's order wins.
    for (const auto& [key, value] : request.params) {
        if (Lower(key) == Lower(name)) {
            return value;
        }
    }
    return {};
}

// A PUT form field, by its exact name.
bool FormValue(const httplib::Request& request, const std::string& name, std::string& value) {
    const auto field = request.params.find(name);
    if (field == request.params.end()) {
        return false;
    }
    // Written only when the field exists, so a caller's variable keeps its old content after a
    // false return. A field that is present but empty still returns true.
    value = field->second;
    return true;
}

// Accepts "true" and "false" in any case, such as "True". Other text, "1" and the empty string
// included, returns false and leaves value untouched.
bool ParseBool(const std::string& text, bool& value) {
    const std::string lower = Lower(text);
    if (lower == "true" || lower == "false") {
        value = lower == "true";
        return true;
    }
    return false;
}

void BadRequest(httplib::Response& response, const std::string& text) {
    response.status = 400;
    response.set_content(text, "text/plain");
}

}  // namespace

// The JSON answer of a member: Value when set, the error number and message.
struct AlpacaTestServer::Answer {
    nlohmann::json value;  // null: no Value member (methods)
    int errorNumber = 0;
    std::string errorMessage;
    bool badRequest = false;  // answer HTTP 400 instead
    std::string badRequestText;
};

// Returns only once the server is listening, so a test can connect straight away and Stop can take
// effect at any time afterwards.
AlpacaTestServer::AlpacaTestServer(std::string loopbackAddress)
    : m_address(std::move(loopbackAddress)), m_server(std::make_unique<httplib::Server>()) {
    // Limits to one second how long an idle kept-alive connection occupies a worker thread.
    m_server->set_keep_alive_timeout(1);
    // The three groups become matches[1] to matches[3] in HandleDevice:
    // "/api/v1/focuser/0/position" gives "focuser", "0" and "position". A device number that is
    // not made of digits does not match the route at all.
    m_server->Get(R"(/api/v1/([^/]+)/(\d+)/([^/]+))",
                  [this](const httplib::Request& q, httplib::Response& r) { HandleDevice(q, r); });
    m_server->Put(R"(/api/v1/([^/]+)/(\d+)/([^/]+))",
                  [this](const httplib::Request& q, httplib::Response& r) { HandleDevice(q, r); });
    m_server->Get(R"(/management/.*)", [this](const httplib::Request& q, httplib::Response& r) {
        HandleManagement(q, r);
    });
    // The system picks a free port, so servers can run side by side. Binding before the thread
    // starts means m_port is set before a handler or Identifier reads it.
    m_port = m_server->bind_to_any_port(m_address);
    if (m_port <= 0) {
        throw std::runtime_error("the Alpaca test server cannot bind a loopback port");
    }
    m_serverThread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing before the listening loop runs, so wait for it.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads must be joined before their std::thread members are destroyed, since destroying a
// joinable thread terminates the program.
AlpacaTestServer::~AlpacaTestServer() {
    Stop();
}

std::string AlpacaTestServer::Identifier(int deviceNumber) const {
    // An IPv6 address contains colons itself, so it is put in brackets to keep the port separator
    // distinct.
    const bool ipv6 = m_address.find(':') != std::string::npos;
    return "alpaca://" + (ipv6 ? "[" + m_address + "]" : m_address) + ":" + std::to_string(m_port) +
           "/focuser/" + std::to_string(deviceNumber);
}

// The order matters: handlers held by a fault are woken first, because joining the server thread
// waits for them, and the UDP socket is closed only after the thread using it has ended. The
// joinable and descriptor checks let a second call, such as the destructor's after a test's own,
// pass through without effect.
void AlpacaTestServer::Stop() {
    {
        // Setting the flag under the mutex keeps a waiter from testing it just before the change
        // and then sleeping through the notification.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_serverThread.joinable()) {
        m_server->stop();
        m_serverThread.join();
    }
    if (m_discoveryThread.joinable()) {
        m_discoveryThread.join();
    }
    if (m_udpFd >= 0) {
        close(m_udpFd);
        m_udpFd = -1;
    }
}

// A member holds one fault at a time, so a later call replaces the earlier one, and Fault::None
// restores normal answers. The name must match the last part of the request path exactly, for
// management endpoints too. Only Fault::ErrorNumber uses errorNumber.
void AlpacaTestServer::SetFault(const std::string& member, Fault fault, int errorNumber) {
    const std::lock_guard lock(m_mutex);
    m_faults[member] = {fault, errorNumber};
}

// Fault and text are stored under one lock, so a request cannot see the fault without its value.
// The text goes into the answer unparsed, which allows values a JSON library would not write.
void AlpacaTestServer::SetRawValue(const std::string& member, const std::string& jsonText) {
    const std::lock_guard lock(m_mutex);
    m_faults[member] = {Fault::RawValue, 0};
    m_rawValues[member] = jsonText;
}

void AlpacaTestServer::SetSlowDelay(std::chrono::milliseconds delay) {
    const std::lock_guard lock(m_mutex);
    m_slowDelay = delay;
}

// The interval is read when an answer is prepared, so a change does not affect an answer already
// being sent.
void AlpacaTestServer::SetTrickleInterval(std::chrono::milliseconds interval) {
    const std::lock_guard lock(m_mutex);
    m_trickleInterval = interval;
}

void AlpacaTestServer::SetExtraDiscoveryAnswers(std::vector<std::string> answers) {
    const std::lock_guard lock(m_mutex);
    m_extraDiscoveryAnswers = std::move(answers);
}

// Changes the state from the device's side: no request is recorded, and a move under way goes on.
void AlpacaTestServer::SetConnected(bool connected) {
    const std::lock_guard lock(m_mutex);
    m_connected = connected;
}

bool AlpacaTestServer::Connected() {
    const std::lock_guard lock(m_mutex);
    return m_connected;
}

// The distance covered so far is settled at the old speed, then the move restarts from there.
// Without the restart, the new speed would be applied to the time already elapsed and the position
// would jump.
void AlpacaTestServer::SetSpeed(double stepsPerSecond) {
    const std::lock_guard lock(m_mutex);
    UpdateMotion();
    m_speed = stepsPerSecond;
    if (m_moving) {
        m_moveStart = m_position;
        m_moveStartTime = std::chrono::steady_clock::now();
    }
}

// Places the focuser at once and drops a move under way; the target follows, so nothing is left to
// travel.
void AlpacaTestServer::SetPosition(std::int32_t position) {
    const std::lock_guard lock(m_mutex);
    m_moving = false;
    m_position = position;
    m_target = position;
}

std::int32_t AlpacaTestServer::Position() {
    const std::lock_guard lock(m_mutex);
    UpdateMotion();
    return static_cast<std::int32_t>(std::lround(m_position));
}

bool AlpacaTestServer::TempComp() {
    const std::lock_guard lock(m_mutex);
    return m_tempComp;
}

// Returns a copy, because server threads may append to the list while the test reads it.
std::vector<AlpacaTestServer::Request> AlpacaTestServer::Requests() {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void AlpacaTestServer::ClearRequests() {
    const std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Brings m_position and m_moving up to the present; the caller must hold m_mutex. For a move from
// 1000 to 400 at 200 steps per second, the distance is -600: after 1 s the position is 800, and
// from 3 s on it is exactly 400 and the move is over.
void AlpacaTestServer::UpdateMotion() {
    if (!m_moving) {
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_moveStartTime).count();
    const double distance = m_target - m_moveStart;
    const double travelled = m_speed * elapsed;
    if (travelled >= std::abs(distance)) {
        m_position = m_target;
        m_moving = false;
    } else {
        // The travelled length is positive, so it takes its direction from the sign of the
        // distance.
        m_position = m_moveStart + std::copysign(travelled, distance);
    }
}

// Returns true when the response is complete and the handler must stop, false when the normal
// answer should still be built. m_mutex must not be held by the caller, since it is taken here.
bool AlpacaTestServer::ApplyFault(const std::string& member, const httplib::Request& request,
                                  httplib::Response& response) {
    std::unique_lock lock(m_mutex);
    const auto found = m_faults.find(member);
    if (found == m_faults.end() || found->second.first == Fault::None) {
        return false;
    }
    // Copied out of the map, so both values stay valid after the lock is released below.
    const auto [fault, errorNumber] = found->second;
    switch (fault) {
        case Fault::None:
            return false;
        case Fault::Http500:
            response.status = 500;
            response.set_content("the device failed unexpectedly", "text/plain");
            return true;
        case Fault::ErrorNumber: {
            // Respond takes m_mutex for the transaction number, so holding it here would deadlock.
            lock.unlock();
            Answer answer;
            answer.errorNumber = errorNumber;
            answer.errorMessage = "the test server's fault";
            Respond(request, response, answer);
            return true;
        }
        case Fault::Garbage:
            response.set_content("<html><body>not JSON {</body>", "application/json");
            return true;
        case Fault::Slow:
            // Waiting releases the mutex, so other requests are served meanwhile. The normal
            // answer follows after the delay, or sooner when the server stops.
            m_wake.wait_for(lock, m_slowDelay, [this] { return m_stopping; });
            return false;
        case Fault::Hang:
            // There is no time limit here: the client sees silence until Stop, and the 503 only
            // lets the handler finish.
            m_wake.wait(lock, [this] { return m_stopping; });
            response.status = 503;
            return true;
        case Fault::WrongType: {
            lock.unlock();
            Answer answer;
            answer.value = "not the member's type";
            Respond(request, response, answer);
            return true;
        }
        case Fault::Trickle:
            return false;  // answered normally, then trickled by TrickleIfAsked
        case Fault::HugeAnswer:
        case Fault::HugeChunkedAnswer: {
            lock.unlock();
            // A JSON string that opens and goes on; its bytes are counted as they leave.
            const auto piece = [this](std::size_t offset, std::size_t length,
                                      httplib::DataSink& sink) {
                // The opening is laid over the filler by absolute offset, so it comes out right
                // even if the first pieces are short. Its 10 characters fill offsets 0 to 9; a
                // piece starting at 65536 is filler only.
                static const std::string kOpening = "{\"Value\":\"";
                std::string bytes(std::min<std::size_t>(length, 64 * 1024), 'x');
                for (std::size_t i = 0; offset + i < kOpening.size() && i < bytes.size(); ++i) {
                    bytes[i] = kOpening[offset + i];
                }
                if (!sink.write(bytes.data(), bytes.size())) {
                    return false;
                }
                // Counted after a successful write, so a client that hangs up early leaves a total
                // near what it accepted.
                m_hugeBytesSent += bytes.size();
                return true;
            };
            if (fault == Fault::HugeAnswer) {
                // This form announces the full length in advance, so a client can refuse by the
                // header alone. The chunked form below announces none, and the client has to count
                // for itself.
                response.set_content_provider(static_cast<std::size_t>(kHugeAnswerBytes),
                                              "application/json", piece);
            } else {
                // The count lives in a shared pointer because the provider outlives this call and
                // may be copied; each copy must advance the same count.
                auto sent = std::make_shared<std::size_t>(0);
                response.set_chunked_content_provider(
                    "application/json", [piece, sent](std::size_t, httplib::DataSink& sink) {
                        if (*sent >= kHugeAnswerBytes) {
                            sink.done();
                            return true;
                        }
                        const std::size_t before = *sent;
                        *sent += 64 * 1024;
                        return piece(before, 64 * 1024, sink);
                    });
            }
            return true;
        }
        case Fault::RawValue:
            // The lock is still held, as m_rawValues is shared. The transaction numbers are fixed
            // at 0 and do not echo the request.
            response.set_content("{\"Value\":" + m_rawValues[member] +
                                     ",\"ClientTransactionID\":0,\"ServerTransactionID\":0,"
                                     "\"ErrorNumber\":0,\"ErrorMessage\":\"\"}",
                                 "application/json");
            return true;
    }
    return false;
}

// Must run after Respond, since it takes the finished body and replaces it with a provider that
// sends one byte per interval. A body of 150 bytes at 20 ms takes about 3 s, so each read makes
// progress while the whole answer is slow.
void AlpacaTestServer::TrickleIfAsked(const std::string& member, httplib::Response& response) {
    std::chrono::milliseconds interval;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_faults.find(member);
        if (found == m_faults.end() || found->second.first != Fault::Trickle) {
            return;
        }
        interval = m_trickleInterval;
    }
    // The provider runs after this function has returned, so it shares ownership of the body.
    auto body = std::make_shared<std::string>(response.body);
    const std::string type = response.get_header_value("Content-Type");
    response.body.clear();
    response.set_content_provider(
        body->size(), type.empty() ? "application/json" : type,
        [this, body, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(m_mutex);
            // The wait returns true only when the server is stopping, and returning false then
            // breaks off the transfer. A timeout means the next byte is due.
            if (m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
                return false;
            }
            lock.unlock();
            return sink.write(body->data() + offset, 1);
        });
}

// Callers must not hold m_mutex, which is taken below for the server's transaction number.
void AlpacaTestServer::Respond(const httplib::Request& request, httplib::Response& response,
                               const Answer& answer) {
    if (answer.badRequest) {
        BadRequest(response, answer.badRequestText);
        return;
    }
    nlohmann::json json;
    // An empty array is not null, so "supportedactions" still gets its Value, while a successful
    // PUT has none.
    if (!answer.value.is_null()) {
        json["Value"] = answer.value;
    }
    const std::string clientTransaction = QueryValue(request, "ClientTransactionID");
    unsigned long clientTransactionNumber = 0;
    try {
        // std::stoul throws on a missing, non-numeric or overflowing id, and the answer then
        // carries 0.
        clientTransactionNumber = std::stoul(clientTransaction);
    } catch (const std::exception&) {
        clientTransactionNumber = 0;
    }
    json["ClientTransactionID"] = clientTransactionNumber;
    {
        const std::lock_guard lock(m_mutex);
        json["ServerTransactionID"] = ++m_serverTransaction;
    }
    json["ErrorNumber"] = answer.errorNumber;
    json["ErrorMessage"] = answer.errorMessage;
    response.set_content(json.dump(), "application/json");
}

void AlpacaTestServer::HandleManagement(const httplib::Request& request,
                                        httplib::Response& response) {
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before any check, so the list also holds requests that are refused or answered
        // by a fault.
        m_requests.push_back({request.method,
                              request.path,
                              {request.params.begin(), request.params.end()},
                              request.get_header_value("Content-Type")});
    }
    // The last path segment is the name under which faults are set: "/management/v1/description"
    // gives "description".
    const std::string endpoint = request.path.substr(request.path.rfind('/') + 1);
    if (ApplyFault(endpoint, request, response)) {
        return;
    }
    Answer answer;
    if (request.path == "/management/apiversions") {
        answer.value = nlohmann::json::array({1});
    } else if (request.path == "/management/v1/description") {
        answer.value = {{"ServerName", "Vexalo test server"},
                        {"Manufacturer", "Vexalo tests"},
                        {"ManufacturerVersion", "1"},
                        {"Location", "loopback"}};
    } else if (request.path == "/management/v1/configureddevices") {
        // The camera is listed so that clients have a device to filter out; HandleDevice answers
        // only for focuser 0.
        answer.value =
            nlohmann::json::array({{{"DeviceName", kFocuserName},
                                    {"DeviceType", "Focuser"},
                                    {"DeviceNumber", 0},
                                    {"UniqueID", "3f6b2a1e-0000-4000-8000-00000000f0c5"}},
                                   {{"DeviceName", "Vexalo Test Camera"},
                                    {"DeviceType", "Camera"},
                                    {"DeviceNumber", 1},
                                    {"UniqueID", "3f6b2a1e-0000-4000-8000-00000000ca3e"}}});
    } else {
        BadRequest(response, "unknown management endpoint " + request.path);
        return;
    }
    Respond(request, response, answer);
    TrickleIfAsked(endpoint, response);
}

void AlpacaTestServer::HandleDevice(const httplib::Request& request, httplib::Response& response) {
    {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back({request.method,
                              request.path,
                              {request.params.begin(), request.params.end()},
                              request.get_header_value("Content-Type")});
    }
    const std::string deviceType = request.matches[1];
    const std::string deviceNumber = request.matches[2];
    const std::string member = request.matches[3];
    if (deviceType != "focuser" || deviceNumber != "0") {
        BadRequest(response, "no device " + deviceType + "/" + deviceNumber);
        return;
    }
    // Faults come after the device check but before the member is looked up, so they also work for
    // names the focuser does not know.
    if (ApplyFault(member, request, response)) {
        return;
    }
    // Both calls release m_mutex before returning, which Respond relies on.
    const Answer answer = request.method == "GET" ? DeviceGet(member) : DevicePut(member, request);
    Respond(request, response, answer);
    TrickleIfAsked(member, response);
}

AlpacaTestServer::Answer AlpacaTestServer::DeviceGet(const std::string& member) {
    const std::lock_guard lock(m_mutex);
    // A finished move must be noticed first, or "ismoving" and "position" would report the state
    // of the last request.
    UpdateMotion();
    Answer answer;
    if (member == "connected") {
        answer.value = m_connected;
    } else if (member == "name") {
        answer.value = kFocuserName;
    } else if (member == "description") {
        answer.value = "An absolute focuser simulated for the tests";
    } else if (member == "driverinfo") {
        answer.value = "Vexalo test server";
    } else if (member == "driverversion") {
        answer.value = "1.0";
    } else if (member == "interfaceversion") {
        answer.value = 3;
    } else if (member == "supportedactions") {
        answer.value = nlohmann::json::array();
    } else {
        // These members need a connection, while the ones above answer without it. An unknown name
        // is refused with HTTP 400 whether or not the focuser is connected.
        static const char* const kConnectedOnly[] = {
            "absolute", "ismoving", "maxincrement",      "maxstep",    "position",
            "stepsize", "tempcomp", "tempcompavailable", "temperature"};
        if (std::find(std::begin(kConnectedOnly), std::end(kConnectedOnly), member) ==
            std::end(kConnectedOnly)) {
            answer.badRequest = true;
            answer.badRequestText = "unknown focuser member " + member;
            return answer;
        }
        if (!m_connected) {
            answer.errorNumber = kNotConnected;
            answer.errorMessage = "the focuser is not connected";
        } else if (member == "absolute") {
            answer.value = true;
        } else if (member == "ismoving") {
            answer.value = m_moving;
        } else if (member == "maxincrement") {
            answer.value = kMaxIncrement;
        } else if (member == "maxstep") {
            answer.value = kMaxStep;
        } else if (member == "position") {
            answer.value = static_cast<std::int32_t>(std::lround(m_position));
        } else if (member == "stepsize") {
            answer.errorNumber = kNotImplemented;
            answer.errorMessage = "the step size is not known";
        } else if (member == "tempcomp") {
            answer.value = m_tempComp;
        } else if (member == "tempcompavailable") {
            answer.value = true;
        } else if (member == "temperature") {
            answer.value = kTemperature;
        }
    }
    return answer;
}

// Checks run from form to state: unknown member, missing ids and missing fields give HTTP 400
// before the connection is looked at, so a malformed request is reported as such even when
// disconnected.
AlpacaTestServer::Answer AlpacaTestServer::DevicePut(const std::string& member,
                                                     const httplib::Request& request) {
    Answer answer;
    // Returns a copy of the answer, so a branch can refuse and leave in one statement.
    const auto badRequest = [&answer](const std::string& text) {
        answer.badRequest = true;
        answer.badRequestText = text;
        return answer;
    };
    static const char* const kPutMembers[] = {"connected", "halt", "move", "tempcomp", "action"};
    if (std::find(std::begin(kPutMembers), std::end(kPutMembers), member) ==
        std::end(kPutMembers)) {
        return badRequest("no focuser member " + member + " to put");
    }
    std::string field;
    if (!FormValue(request, "ClientID", field) ||
        !FormValue(request, "ClientTransactionID", field)) {
        return badRequest("ClientID and ClientTransactionID are missing from the form");
    }

    const std::lock_guard lock(m_mutex);
    UpdateMotion();
    // Handled before the connection check below, as a disconnected focuser could not be connected
    // otherwise.
    if (member == "connected") {
        bool connected = false;
        if (!FormValue(request, "Connected", field) || !ParseBool(field, connected)) {
            return badRequest("the form has no Boolean Connected");
        }
        m_connected = connected;
        return answer;
    }
    std::string text;
    // The empty text is caught here because it would pass the length comparison below (0
    // characters used of 0) and be reported as out of range instead of malformed.
    if (member == "move" && (!FormValue(request, "Position", text) || text.empty())) {
        return badRequest("the form has no Position");
    }
    if (member == "tempcomp" && !FormValue(request, "TempComp", text)) {
        return badRequest("the form has no TempComp");
    }
    if (member == "action" &&
        (!FormValue(request, "Action", text) || !FormValue(request, "Parameters", field))) {
        return badRequest("the form has no Action and Parameters");
    }
    if (!m_connected) {
        answer.errorNumber = kNotConnected;
        answer.errorMessage = "the focuser is not connected";
        return answer;
    }
    if (member == "halt") {
        m_moving = false;
        // Stops on a whole step: a halt at 812.6 leaves both target and position at 813.
        m_target = static_cast<std::int32_t>(std::lround(m_position));
        m_position = m_target;
    } else if (member == "move") {
        std::size_t used = 0;
        long target = -1;
        try {
            target = std::stol(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole text must be consumed: "12.5" parses as 12 with 2 of 4 characters used and is
        // refused. A number too large for long throws, leaves used at 0 and is refused the same
        // way.
        if (used != text.size()) {
            return badRequest("Position is not an integer");
        }
        if (target < 0 || target > kMaxStep) {
            answer.errorNumber = kInvalidValue;
            answer.errorMessage = "the position is outside 0 to " + std::to_string(kMaxStep);
            return answer;
        }
        // UpdateMotion has already run, so a move sent during another starts from where the
        // focuser is now.
        m_moveStart = m_position;
        m_target = static_cast<std::int32_t>(target);
        m_moveStartTime = std::chrono::steady_clock::now();
        // A move to the step it already stands on is over at once, and "ismoving" does not turn
        // true for it.
        m_moving = m_target != std::lround(m_position);
    } else if (member == "tempcomp") {
        bool on = false;
        if (!ParseBool(text, on)) {
            return badRequest("TempComp is not a Boolean");
        }
        m_tempComp = on;
    } else if (member == "action") {
        // Every named action is refused, in line with the empty "supportedactions" list.
        answer.errorNumber = kActionNotImplemented;
        answer.errorMessage = "the action " + text + " is not implemented";
    }
    return answer;
}

// Returns the bound UDP port. With udpPort 0 the system chooses one, which getsockname reads back;
// with announcedPort 0 the answers name the real HTTP port.
int AlpacaTestServer::StartDiscoveryResponder(int udpPort, bool garbage, int announcedPort) {
    m_udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(udpPort));
    if (m_udpFd < 0 || bind(m_udpFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("the discovery responder cannot bind its port");
    }
    socklen_t length = sizeof(address);
    getsockname(m_udpFd, reinterpret_cast<sockaddr*>(&address), &length);
    // The thread works on its own copy of the descriptor and does not read the member that Stop
    // resets.
    const int fd = m_udpFd;
    m_discoveryThread = std::thread(
        [this, fd, garbage, announcedPort] { RunDiscovery(fd, garbage, announcedPort); });
    return ntohs(address.sin_port);
}

void AlpacaTestServer::RunDiscovery(int fd, bool garbage, int announcedPort) {
    const std::string request = "alpacadiscovery1";
    char buffer[512];
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
        }
        pollfd wait{fd, POLLIN, 0};
        // The 20 ms limit brings the loop back to the stop flag, so Stop waits only briefly for
        // this thread.
        if (poll(&wait, 1, 20) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t received = recvfrom(fd, buffer, sizeof(buffer), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The length is compared first, so a datagram that merely begins with the request text is
        // ignored and the buffer is read only where it was filled.
        if (received != static_cast<ssize_t>(request.size()) ||
            std::string(buffer, request.size()) != request) {
            continue;
        }
        std::vector<std::string> answers;
        {
            const std::lock_guard lock(m_mutex);
            // Copied for each request, so new extra answers apply from the next one and nothing is
            // sent while the lock is held.
            answers = m_extraDiscoveryAnswers;
        }
        if (garbage) {
            // Each entry fails differently: no JSON, a port given as a string, ports outside 1 to
            // 65535, an array, a text cut off by zero bytes, a wrong key. The explicit length 16
            // keeps the two zero bytes, 14 characters plus 2, where a plain literal would end at
            // the first.
            answers.insert(answers.end(),
                           {"hello", "{\"AlpacaPort\":\"" + std::to_string(m_port) + "\"}",
                            "{\"AlpacaPort\":0}", "{\"AlpacaPort\":70000}", "[1,2,3]",
                            std::string("{\"AlpacaPort\":\0\0", 16),
                            "{\"Port\":" + std::to_string(m_port) + "}"});
        }
        // The well-formed answer goes last, so a client finds it only if it gets past the ones
        // before.
        answers.push_back(
            "{\"AlpacaPort\":" + std::to_string(announcedPort != 0 ? announcedPort : m_port) + "}");
        for (const std::string& answer : answers) {
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
        }
    }
}

}  // namespace vexalo::test
