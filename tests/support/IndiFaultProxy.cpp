/*
 * Relays TCP traffic between clients and a server, both on the loopback address, and rewrites one
 * value in what the server sends. The constructor starts an accepting thread, which opens a server
 * connection for an incoming client and then starts two pump threads, one for each direction.
 * Server bytes pass through Filter; client bytes go on unchanged and are also appended to a log.
 * One mutex guards the replacement text, the log and the lists of sockets and pumps while the
 * threads run.
 */
#include "IndiFaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexalo::testing {

namespace {

constexpr const char* kElement = "name=\"FOCUS_ABSOLUTE_POSITION\"";

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take a part of the data, so the loop goes on from what went out. MSG_NOSIGNAL
        // makes a closed peer an error return here; SIGPIPE would by default end the whole test
        // program.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

IndiFaultProxy::IndiFaultProxy(int serverPort) : m_serverPort(serverPort) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 8) != 0) {
        close(m_listen);
        throw std::runtime_error("the INDI fault proxy cannot listen");
    }
    socklen_t length = sizeof address;
    // The address was bound with port 0, so the kernel picked the port and it has to be read back.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { Accept(); });
}

IndiFaultProxy::~IndiFaultProxy() {
    m_stopping.store(true);
    // Joined first, so that m_sockets and m_pumps no longer grow while they are walked below.
    m_acceptThread.join();
    close(m_listen);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const int fd : m_sockets) {
            // Wakes a pump blocked in recv. The descriptors are closed after the joins, so their
            // numbers cannot be reused under a running pump.
            shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined without the mutex held, because a pump may need it to finish its pass.
    for (std::thread& pump : m_pumps) {
        pump.join();
    }
    for (const int fd : m_sockets) {
        close(fd);
    }
}

void IndiFaultProxy::SetPositionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_positionText = text;
}

std::string IndiFaultProxy::ClientSent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientSent;
}

void IndiFaultProxy::Accept() {
    while (!m_stopping.load()) {
        pollfd wait{m_listen, POLLIN, 0};
        // The 50 ms limit bounds how long a stop goes unnoticed; a blocking accept could hold up
        // the destructor's join.
        if (poll(&wait, 1, 50) <= 0) {
            continue;
        }
        const int client = accept(m_listen, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            close(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        m_pumps.emplace_back([this, client, server] { Pump(client, server, false); });
        m_pumps.emplace_back([this, client, server] { Pump(server, client, true); });
    }
}

void IndiFaultProxy::Pump(int from, int to, bool fromServer) {
    std::string pending;
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        std::string out;
        if (fromServer) {
            pending.append(buffer, static_cast<std::size_t>(n));
            out = Filter(pending);
        } else {
            out.assign(buffer, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> lock(m_mutex);
            // Logged before it is sent on, so what the server has received is already in
            // ClientSent.
            m_clientSent += out;
        }
        if (!SendAll(to, out)) {
            break;
        }
    }
    // Whichever direction ends first shuts both sockets, which ends the opposite pump too. Closing
    // is left to the destructor, as m_sockets still lists them.
    shutdown(to, SHUT_RDWR);
    shutdown(from, SHUT_RDWR);
}

// Carries unsent bytes in pending from one call to the next, so a name split between two reads is
// still found.
std::string IndiFaultProxy::Filter(std::string& pending) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        text = m_positionText;
    }
    std::string out;
    for (;;) {
        const std::size_t at = pending.find(kElement);
        if (at == std::string::npos) {
            // Everything but a tail that could be the start of the element's name.
            const std::size_t keep = std::min(pending.size(), std::string(kElement).size());
            out += pending.substr(0, pending.size() - keep);
            pending.erase(0, pending.size() - keep);
            return out;
        }
        const std::size_t open = pending.find('>', at);
        const std::size_t close = open == std::string::npos ? open : pending.find('<', open);
        if (close == std::string::npos) {
            // The element is not complete yet: send what comes before it.
            out += pending.substr(0, at);
            // pending now starts at the name attribute, so the next call finds it at index 0 and
            // looks again for the value's end.
            pending.erase(0, at);
            return out;
        }
        out += pending.substr(0, open + 1);
        // A definition's value follows its attributes; an element that closes itself has none.
        if (!text.empty() && pending[open - 1] != '/') {
            // With the text "nan", a value of 100 between '>' and '<' leaves as nan on a line of
            // its own, and the tags around it stay as they were.
            out += "\n" + text + "\n";
        } else {
            out += pending.substr(open + 1, close - open - 1);
        }
        pending.erase(0, close);
    }
}

}  // namespace vexalo::testing
