#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vexalo::test {

// An ASCOM Alpaca server for the tests, on 127.0.0.1 on a free port, with one absolute focuser
// as device 0 (and a camera as device 1 that has no device API, so that a focuser number that
// is a camera can be tried). The focuser moves at a set speed in steps per second; members
// other than connected, name, description, driverinfo, driverversion, interfaceversion and
// supportedactions answer ErrorNumber 0x407 while it is not connected. PUT form fields must be
// spelled exactly; GET query names are matched without regard to case. A UDP discovery
// responder can be started on a loopback port. Every request is recorded.
class AlpacaTestServer {
public:
    // What a device member (by its lower-case name in the path, or a management endpoint by
    // its last path part, such as "configureddevices") answers instead of its normal answer.
    enum class Fault {
        None,
        Http500,      // HTTP 500 with a plain-text body
        ErrorNumber,  // HTTP 200 with the fault's error number
        Garbage,      // HTTP 200 with a body that is not JSON
        Slow,         // the normal answer after the slow delay
        Hang,         // accepts the request and never answers (until the server stops)
        WrongType,    // HTTP 200 with a Value that is a string
        RawValue,     // HTTP 200 with the Value given by SetRawValue, as JSON text
        Trickle,      // the normal answer, its body one byte per trickle interval
        HugeAnswer,   // HTTP 200 with a JSON body of kHugeAnswerBytes, sent as fast as it goes
        HugeChunkedAnswer,  // the same in chunks, with no length announced
    };

    struct Request {
        std::string method;  // GET or PUT
        std::string path;
        std::multimap<std::string, std::string> params;  // query string and form fields
        std::string contentType;
    };

    static constexpr std::int32_t kMaxStep = 20000;
    static constexpr std::int32_t kMaxIncrement = 20000;
    static constexpr double kTemperature = 11.5;  // degrees Celsius
    static constexpr const char* kFocuserName = "Vexalo Test Focuser";
    static constexpr std::uint64_t kHugeAnswerBytes = 200ull * 1024 * 1024;

    // Listens on the loopback address given (IPv4 127.0.0.1 or IPv6 ::1).
    explicit AlpacaTestServer(std::string loopbackAddress = "127.0.0.1");
    ~AlpacaTestServer();
    AlpacaTestServer(const AlpacaTestServer&) = delete;
    AlpacaTestServer& operator=(const AlpacaTestServer&) = delete;

    int Port() const { return m_port; }
    // alpaca://127.0.0.1:PORT/focuser/N, alpaca://[::1]:PORT/focuser/N
    std::string Identifier(int deviceNumber = 0) const;

    // Stops the HTTP server (a hanging answer is let go) and the discovery responder; a
    // request after that finds the port closed.
    void Stop();

    // Starts answering `alpacadiscovery1` on 127.0.0.1:udpPort (0: a free port); the bound
    // port. The answer announces the HTTP port, or announcedPort when it is not 0. With
    // garbage on, several malformed answers go out before the real one.
    int StartDiscoveryResponder(int udpPort = 0, bool garbage = false, int announcedPort = 0);

    void SetFault(const std::string& member, Fault fault, int errorNumber = 0x500);
    void SetSlowDelay(std::chrono::milliseconds delay);
    void SetTrickleInterval(std::chrono::milliseconds interval);
    // How many bytes of huge answers the server has sent so far (the client reads them or not).
    std::uint64_t HugeAnswerBytesSent() const { return m_hugeBytesSent.load(); }
    // Datagrams the discovery responder sends before its own answer, to every request; set
    // before StartDiscoveryResponder.
    void SetExtraDiscoveryAnswers(std::vector<std::string> answers);
    // The member answers ErrorNumber 0 with this JSON text as its Value (Fault::RawValue).
    void SetRawValue(const std::string& member, const std::string& jsonText);

    // The focuser's state, as the tests set it up and check it.
    void SetConnected(bool connected);
    bool Connected();
    void SetSpeed(double stepsPerSecond);
    void SetPosition(std::int32_t position);
    std::int32_t Position();
    bool TempComp();

    std::vector<Request> Requests();
    void ClearRequests();

private:
    struct Answer;

    void HandleDevice(const httplib::Request& request, httplib::Response& response);
    void HandleManagement(const httplib::Request& request, httplib::Response& response);
    bool ApplyFault(const std::string& member, const httplib::Request& request,
                    httplib::Response& response);
    void Respond(const httplib::Request& request, httplib::Response& response,
                 const Answer& answer);
    Answer DeviceGet(const std::string& member);
    Answer DevicePut(const std::string& member, const httplib::Request& request);
    void UpdateMotion();  // with m_mutex held
    void TrickleIfAsked(const std::string& member, httplib::Response& response);
    void RunDiscovery(int fd, bool garbage, int announcedPort);

    std::string m_address;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_serverThread;
    int m_port = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a stop lets slow and hanging answers go
    bool m_stopping = false;
    std::map<std::string, std::pair<Fault, int>> m_faults;
    std::map<std::string, std::string> m_rawValues;
    std::chrono::milliseconds m_slowDelay{3000};
    std::chrono::milliseconds m_trickleInterval{1000};
    std::atomic<std::uint64_t> m_hugeBytesSent{0};
    std::vector<std::string> m_extraDiscoveryAnswers;
    std::vector<Request> m_requests;
    std::uint32_t m_serverTransaction = 0;

    bool m_connected = false;
    bool m_tempComp = false;
    double m_speed = 5000.0;  // steps per second
    double m_position = 10000.0;
    double m_moveStart = 10000.0;
    std::int32_t m_target = 10000;
    bool m_moving = false;
    std::chrono::steady_clock::time_point m_moveStartTime;

    int m_udpFd = -1;
    std::thread m_discoveryThread;
};

}  // namespace vexalo::test
