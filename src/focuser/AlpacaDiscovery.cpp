/*
 * Finds focusers on the network in two timed phases. One UDP datagram goes out and the answers are
 * gathered into a list of distinct address and port pairs; then each of those servers is asked
 * over HTTP for its devices, in parallel, and the focuser entries become identifiers. Each phase
 * has one absolute deadline from which the remaining time is recomputed before a wait or request.
 * Bad datagrams, failed requests and unusable entries are skipped without an error, so the caller
 * sees just a shorter list.
 */
#include "focuser/AlpacaDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "focuser/AlpacaIdentifier.h"
#include "focuser/CAlpacaClient.h"

namespace vexalo {
namespace {

constexpr std::string_view kDiscoveryMessage = "alpacadiscovery1";
// A discovery answer is a few dozen bytes; a longer datagram is no answer.
constexpr std::size_t kLongestAnswerDatagram = 4096;
// The most answering servers ever asked, whatever the options say: each is asked on a thread
// of its own, so that one slow server does not take another's time.
constexpr std::size_t kMostResponders = 64;

// Owns the descriptor, so each early return in CollectResponders closes it. Copying is disabled
// because two owners would close the same descriptor twice. Fd() is negative when the socket could
// not be made.
class UdpSocket {
public:
    UdpSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Equality covers both members: a repeated answer from one server counts once, while two servers
// on one host with different ports stay separate.
struct Responder {
    std::string address;
    std::uint16_t port;
    bool operator==(const Responder&) const = default;
};

// The port of a `{"AlpacaPort":PORT}` answer; 0 for anything else.
std::uint16_t AnsweredPort(std::string_view datagram) {
    // With the last argument false, malformed text yields a discarded value instead of an
    // exception, so stray datagrams cannot end the discovery.
    const nlohmann::json json = nlohmann::json::parse(datagram, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return 0;
    }
    const auto port = json.find("AlpacaPort");
    if (port == json.end() || !port->is_number_unsigned()) {
        return 0;
    }
    const auto number = port->get<std::uint64_t>();
    // The range is checked on the 64-bit value before narrowing; otherwise 65537 would wrap to
    // port 1. Zero is free to mean "no answer" because it is no valid port here.
    return number >= 1 && number <= 65535 ? static_cast<std::uint16_t>(number) : 0;
}

// Sends the datagram once, then listens until the deadline or until enough different servers have
// answered. A failure before listening returns the empty list at once, without waiting.
std::vector<Responder> CollectResponders(const AlpacaDiscoveryOptions& options,
                                         std::chrono::steady_clock::time_point deadline) {
    std::vector<Responder> responders;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(options.port);
    // inet_pton takes a dotted IPv4 address only, so a host name in the options ends here with no
    // responders.
    if (inet_pton(AF_INET, options.address.c_str(), &target.sin_addr) != 1) {
        return responders;
    }
    UdpSocket udp;
    if (udp.Fd() < 0) {
        return responders;
    }
    const int on = 1;
    // Without this option the system refuses a datagram to a broadcast address. For a single
    // server's address it makes no difference.
    setsockopt(udp.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    if (sendto(udp.Fd(), kDiscoveryMessage.data(), kDiscoveryMessage.size(), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof(target)) < 0) {
        return responders;
    }

    using Clock = std::chrono::steady_clock;
    // One byte more than the longest answer taken, to tell a datagram that was cut.
    std::array<char, kLongestAnswerDatagram + 1> buffer{};
    // The smaller limit wins: 100 in the options still stops at 64, and 0 skips listening
    // altogether. Duplicates don't count, as they are never added.
    while (responders.size() < std::min(options.maxResponders, kMostResponders)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd wait{udp.Fd(), POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        // A signal can interrupt the wait; going round again recomputes the time left, so
        // interruptions do not extend the deadline.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t received = recvfrom(udp.Fd(), buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A datagram that fills all 4097 bytes was longer than allowed and may be cut, so it is
        // dropped. The loop goes on, since a good answer may follow.
        if (received <= 0 || static_cast<std::size_t>(received) > kLongestAnswerDatagram ||
            fromLength != sizeof(from) || from.sin_family != AF_INET) {
            continue;
        }
        const std::uint16_t port =
            AnsweredPort(std::string_view(buffer.data(), static_cast<std::size_t>(received)));
        if (port == 0) {
            continue;
        }
        // The address is taken from the sender, not from the datagram's text, which supplies the
        // port alone.
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        Responder responder{text, port};
        if (std::find(responders.begin(), responders.end(), responder) == responders.end()) {
            responders.push_back(std::move(responder));
        }
    }
    return responders;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The focusers of one server's device list, in its order.
std::vector<AlpacaDiscoveredFocuser> Focusers(const Responder& responder,
                                              const nlohmann::json& devices) {
    std::vector<AlpacaDiscoveredFocuser> focusers;
    for (const nlohmann::json& device : devices) {
        if (!device.is_object()) {
            continue;
        }
        const auto type = device.find("DeviceType");
        const auto number = device.find("DeviceNumber");
        // The order of the tests matters: each iterator is compared with end() and its type
        // checked before the value is read, since get() throws on a wrong type. The upper bound
        // keeps the later cast to 32 bits lossless.
        if (type == device.end() || !type->is_string() ||
            ToLower(type->get<std::string>()) != "focuser" || number == device.end() ||
            !number->is_number_unsigned() || number->get<std::uint64_t>() > 0xFFFFFFFFu) {
            continue;
        }
        AlpacaDiscoveredFocuser focuser;
        focuser.identifier =
            FormatAlpacaIdentifier(responder.address, responder.port,
                                   static_cast<std::uint32_t>(number->get<std::uint64_t>()));
        // The name is optional: an entry without a string name is kept with an empty deviceName.
        if (const auto name = device.find("DeviceName");
            name != device.end() && name->is_string()) {
            focuser.deviceName = name->get<std::string>();
        }
        focusers.push_back(std::move(focuser));
    }
    return focusers;
}

}  // namespace

std::vector<AlpacaDiscoveredFocuser> DiscoverAlpacaFocusers(const AlpacaDiscoveryOptions& options) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point listenEnd = Clock::now() + options.listenTime;
    const std::vector<Responder> responders = CollectResponders(options, listenEnd);
    // Every server has until the same moment, however many there are and however slow.
    const Clock::time_point askingEnd = Clock::now() + options.httpTimeout;

    // One slot per server, sized before any thread starts. Each thread writes its own slot alone,
    // so no lock is needed, and the result follows the order of the answers whichever server
    // finishes first.
    std::vector<std::vector<AlpacaDiscoveredFocuser>> found(responders.size());
    const auto ask = [&](std::size_t i) {
        // Measured when the request starts, not when it was scheduled: with 2000 ms allowed, a
        // request starting 300 ms late gets 1700 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(askingEnd - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        CAlpacaClient client(responders[i].address, responders[i].port, left);
        const AlpacaAnswer devices = client.Get("/management/v1/configureddevices");
        if (devices.outcome == CallOutcome::Ok && devices.value.is_array()) {
            found[i] = Focusers(responders[i], devices.value);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < responders.size(); ++i) {
        try {
            threads.emplace_back(ask, i);
        } catch (const std::system_error&) {
            ask(i);  // no thread to be had: ask on this one, still within the shared deadline
        }
    }
    // The threads use this function's locals by reference, so they must all end before the slots
    // are read and before the function returns.
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<AlpacaDiscoveredFocuser> focusers;
    for (std::vector<AlpacaDiscoveredFocuser>& server : found) {
        std::move(server.begin(), server.end(), std::back_inserter(focusers));
    }
    return focusers;
}

}  // namespace vexalo
