#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexalo::testing {

// A TCP proxy on a free loopback port in front of an INDI server, for faults the server itself
// never makes: it can report the absolute focuser position (FOCUS_ABSOLUTE_POSITION, in every
// definition and update) as any text, such as "nan" or "-5e9". It keeps everything the clients
// sent to the server, so a test can tell whether a move was ever asked for.
class IndiFaultProxy {
public:
    explicit IndiFaultProxy(int serverPort);
    ~IndiFaultProxy();
    IndiFaultProxy(const IndiFaultProxy&) = delete;
    IndiFaultProxy& operator=(const IndiFaultProxy&) = delete;

    int Port() const { return m_port; }
    std::string Identifier(const std::string& device = "Focuser Simulator") const {
        return "indi://127.0.0.1:" + std::to_string(m_port) + "/" + device;
    }

    // From now on the position's value reaches the clients as this text; empty: as it is.
    void SetPositionText(const std::string& text);
    // All the clients sent to the server so far.
    std::string ClientSent();

private:
    void Accept();
    void Pump(int from, int to, bool fromServer);
    // Rewrites what the server sent; keeps back an unfinished position element.
    std::string Filter(std::string& pending);

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::thread> m_pumps;
    std::vector<int> m_sockets;
    std::string m_positionText;
    std::string m_clientSent;
};

}  // namespace vexalo::testing
