/*
 * Carries one HTTP exchange over a plain TCP socket: resolve the host, connect, send the request
 * text, read the answer. ExchangeHttp fixes one deadline on entry and hands it to each stage, so
 * time spent on the look-up is gone for the later ones. A failing look-up, connection or send ends
 * the exchange with its words in result.failure. A caller must look at answered before using
 * status and body, which are filled only with it. The sockets are non-blocking, and waiting on
 * them is left to WaitFor.
 */
#include "focuser/HttpExchange.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "focuser/CHttpAnswerReader.h"
#include "focuser/FailureText.h"

namespace vexalo {
namespace {

using Clock = std::chrono::steady_clock;

// One result of getaddrinfo, copied whole, so that the list can be freed and the address handed
// from the look-up thread to the caller.
struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> Addresses(const addrinfo* list) {
    std::vector<Address> addresses;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // A longer address would run past storage in the memcpy below, so it is skipped.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        Address address;
        address.family = a->ai_family;
        address.type = a->ai_socktype;
        address.protocol = a->ai_protocol;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// getaddrinfo of host and port; the error code of getaddrinfo in `error`.
std::vector<Address> Lookup(const std::string& host, const std::string& port, int flags,
                            int& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    error = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (error != 0) {
        return {};
    }
    std::vector<Address> addresses = Addresses(list);
    freeaddrinfo(list);
    return addresses;
}

// The addresses of the host, within the deadline. A numeric address needs no look-up; a name
// is looked up on a thread of its own that the caller stops waiting for at the deadline (the
// system resolver has no deadline of its own).
std::optional<std::vector<Address>> Resolve(const HttpExchangeRequest& request,
                                            Clock::time_point deadline, std::string& failure) {
    const std::string port = std::to_string(request.port);
    int error = 0;
    std::vector<Address> numeric = Lookup(request.host, port, AI_NUMERICHOST, error);
    if (error == 0) {
        return numeric;
    }
    // Owned by both sides through the shared_ptr, since either may finish last: a look-up that
    // ends after the deadline still writes into live memory. The mutex guards the result fields.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
        std::vector<Address> addresses;
    };
    auto shared = std::make_shared<Shared>();
    // The host and port are captured by value, because the request may be gone by the time a late
    // look-up reads them.
    std::thread([shared, host = request.host, port] {
        int lookupError = 0;
        // The look-up runs before the lock is taken; holding the mutex meanwhile would block the
        // caller, who needs it to wake at the deadline.
        std::vector<Address> found = Lookup(host, port, 0, lookupError);
        const std::lock_guard lock(shared->mutex);
        shared->error = lookupError;
        shared->addresses = std::move(found);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers a look-up that finished before the wait began, as well as spurious
    // wake-ups.
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) {
        failure = "the name " + request.host + " of " + request.peer + " was not found within " +
                  SecondsText(request.timeout);
        return std::nullopt;
    }
    if (shared->error != 0 || shared->addresses.empty()) {
        failure = "the name " + request.host + " of " + request.peer + " is not known (" +
                  gai_strerror(shared->error) + ")";
        return std::nullopt;
    }
    return shared->addresses;
}

// Closes its descriptor when it goes out of scope. Copying is barred because two owners would
// close the same number twice, the second time perhaps after it was reused.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }
    // Hands the descriptor over; the object no longer closes it.
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Waits for the events on the socket until the deadline: 1 ready, 0 the deadline passed,
// -1 an error (errno).
int WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of ending early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return 0;
        }
        pollfd wait{fd, events, 0};
        // One poll lasts at most 60000 ms, which keeps the cast to int in range; a longer wait
        // goes round again, 150 s as 60, 60 and 30.
        const int ready = poll(&wait, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 0) {
            return ready < 0 ? -1 : 1;
        }
    }
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// A connected socket, or -1 with the failure.
int Connect(const HttpExchangeRequest& request, const std::vector<Address>& addresses,
            Clock::time_point deadline, std::string& failure) {
    // Stands only if the list of addresses is empty; each failed attempt replaces it, so the text
    // returned is that of the last address tried.
    failure = request.peer + " cannot be reached";
    for (const Address& address : addresses) {
        const int fd =
            socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
        if (fd < 0) {
            failure = request.peer + " cannot be reached (" + ErrorText(errno) + ")";
            continue;
        }
        Socket owned(fd);
        int error = 0;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
            error = errno;
            // An interrupted connect goes on in the background just as one in progress does, so
            // both are awaited.
            if (error == EINPROGRESS || error == EINTR) {
                const int ready = WaitFor(fd, POLLOUT, deadline);
                // The deadline is shared by all the addresses, so no time is left to try the next
                // one.
                if (ready == 0) {
                    failure = request.peer + " did not accept the connection within " +
                              SecondsText(request.timeout);
                    return -1;
                }
                socklen_t length = sizeof(error);
                error = 0;
                // Writable only means that the attempt is over; SO_ERROR tells how it ended, with
                // 0 for connected.
                if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
        if (error == 0) {
            return owned.Release();
        }
        failure = error == ECONNREFUSED
                      ? request.peer + " refused the connection"
                      : request.peer + " cannot be reached (" + ErrorText(error) + ")";
    }
    return -1;
}

bool SendAll(int fd, const HttpExchangeRequest& request, Clock::time_point deadline,
             std::string& failure) {
    std::size_t sent = 0;
    while (sent < request.text.size()) {
        // MSG_NOSIGNAL makes a closed connection return EPIPE, where SIGPIPE would end the process
        // by default.
        const ssize_t n =
            send(fd, request.text.data() + sent, request.text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            // send may take only a part: of 10000 bytes with 4000 taken, the next call starts at
            // 4000 with 6000 left.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failure = request.peer + " did not take the request (" + ErrorText(errno) + ")";
            return false;
        }
        const int ready = WaitFor(fd, POLLOUT, deadline);
        if (ready <= 0) {
            failure = ready == 0
                          ? request.peer + " did not take the request within " +
                                SecondsText(request.timeout)
                          : request.peer + " did not take the request (" + ErrorText(errno) + ")";
            return false;
        }
    }
    return true;
}

void Receive(int fd, const HttpExchangeRequest& request, Clock::time_point deadline,
             HttpExchangeResult& result) {
    CHttpAnswerReader reader(request.maxBodyBytes);
    std::array<char, 16 * 1024> buffer{};
    using State = CHttpAnswerReader::State;
    // The loop ends as soon as the reader leaves Reading, without waiting for the peer to close
    // the connection.
    while (reader.Current() == State::Reading) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) {
            // Tells the reader that no more bytes will come; the switch below then goes by the
            // state it is left in.
            reader.Finish();
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            result.failure =
                errno == ECONNRESET
                    ? request.peer +
                          " reset the connection before its answer was "
                          "complete"
                    : request.peer + " broke off its answer (" + ErrorText(errno) + ")";
            return;
        }
        const int ready = WaitFor(fd, POLLIN, deadline);
        if (ready == 0) {
            result.failure =
                reader.Started()
                    ? request.peer + " did not finish its answer within " +
                          SecondsText(request.timeout)
                    : request.peer + " gave no answer within " + SecondsText(request.timeout);
            return;
        }
        if (ready < 0) {
            result.failure = request.peer + " broke off its answer (" + ErrorText(errno) + ")";
            return;
        }
    }
    switch (reader.Current()) {
        case State::Complete:
            result.answered = true;
            result.status = reader.Status();
            result.body = reader.Body();
            return;
        case State::TooLarge:
            result.failure =
                reader.BodyTooLarge()
                    ? request.peer + " sent more than " + SizeText(request.maxBodyBytes)
                    : request.peer + " sent header lines longer than " +
                          SizeText(CHttpAnswerReader::kDefaultMaxHeadBytes);
            return;
        case State::Malformed:
            result.failure = request.peer + " sent no valid HTTP answer: " + reader.Problem();
            return;
        case State::Reading:
            return;
    }
}

}  // namespace

HttpExchangeResult ExchangeHttp(const HttpExchangeRequest& request) {
    const Clock::time_point deadline = Clock::now() + request.timeout;
    HttpExchangeResult result;
    const std::optional<std::vector<Address>> addresses =
        Resolve(request, deadline, result.failure);
    if (!addresses) {
        return result;
    }
    const int fd = Connect(request, *addresses, deadline, result.failure);
    if (fd < 0) {
        return result;
    }
    // Takes over the descriptor that Connect released, and closes it on each return from here on.
    const Socket connection(fd);
    // Connect leaves text in failure even when it succeeds, from its first line or from an address
    // that failed before.
    result.failure.clear();
    if (!SendAll(fd, request, deadline, result.failure)) {
        return result;
    }
    Receive(fd, request, deadline, result);
    return result;
}

}  // namespace vexalo
