#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IndiServerProcess.h"
#include "focuser/CIndiFocuserDriver.h"
#include "focuser/IndiFocuserList.h"

namespace vexalo {
namespace {

using testing::IndiServerProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Short enough that the simulator's silent 50,000-step move (about 5 s) spans two time-outs.
constexpr auto kTimeout = 2000ms;
// Room above a bound for a loaded machine.
constexpr auto kMargin = 4s;

int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        throw std::runtime_error("cannot listen on a loopback port");
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A TCP relay on loopback in front of an INDI server, as a network link would be. Stall()
// stops it passing anything on in either direction while both connections stay open, as a
// link does that hangs without breaking.
class StallingRelay {
public:
    explicit StallingRelay(int serverPort) : m_serverPort(serverPort) {
        m_listener = ListenOnLoopback(m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~StallingRelay() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_open) {
            close(fd);
        }
        close(m_listener);
    }
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    std::string Identifier() const {
        return "indi://127.0.0.1:" + std::to_string(m_port) + "/Focuser Simulator";
    }
    std::string Where() const { return "127.0.0.1:" + std::to_string(m_port); }
    void Stall() { m_stalled = true; }

private:
    void Run() {
        std::vector<std::array<int, 2>> pairs;  // client, server; -1 once closed
        while (!m_stop) {
            std::vector<pollfd> waits{{m_listener, POLLIN, 0}};
            if (!m_stalled) {
                for (const auto& pair : pairs) {
                    // A closed pair is polled as -1, which poll skips.
                    waits.push_back({pair[0], POLLIN, 0});
                    waits.push_back({pair[1], POLLIN, 0});
                }
            }
            if (poll(waits.data(), waits.size(), 20) <= 0) {
                continue;
            }
            if ((waits[0].revents & POLLIN) != 0) {
                const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
                if (client >= 0 && server >= 0 &&
                    connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                    pairs.push_back({client, server});
                    m_open.push_back(client);
                    m_open.push_back(server);
                }
                continue;
            }
            for (std::size_t i = 1; i < waits.size(); ++i) {
                if ((waits[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                auto& pair = pairs[(i - 1) / 2];
                const int from = waits[i].fd;
                const int to = from == pair[0] ? pair[1] : pair[0];
                if (from < 0 || to < 0) {
                    continue;
                }
                std::array<char, 65536> buffer{};
                const ssize_t n = read(from, buffer.data(), buffer.size());
                if (n <= 0) {
                    // One side ended: end the other too (the descriptors close at the end).
                    shutdown(to, SHUT_RDWR);
                    pair = {-1, -1};
                    continue;
                }
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = send(to, buffer.data() + sent, n - sent, MSG_NOSIGNAL);
                    if (w <= 0) {
                        break;
                    }
                    sent += w;
                }
            }
        }
    }

    int m_serverPort;
    int m_port = 0;
    int m_listener = -1;
    std::vector<int> m_open;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};

// The call, and how long it took; a call that overruns the bound plus the margin fails the test.
struct TimedCall {
    MemberCall call;
    Clock::duration took;
};

TimedCall Timed(IFocuserDriver& driver, const char* member, MemberKind kind,
                std::vector<DriverValue> arguments = {}) {
    const Clock::time_point start = Clock::now();
    auto future = std::async(std::launch::async, [&driver, member, kind, arguments] {
        return driver.Call(member, kind, arguments);
    });
    const bool inTime = future.wait_until(start + kTimeout + kMargin) == std::future_status::ready;
    EXPECT_TRUE(inTime) << member << " ran past the time-out and the margin";
    MemberCall call = future.get();
    return {std::move(call), Clock::now() - start};
}

class IndiLinkSilenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IndiServerProcess::Available()) {
            GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed (indi-bin)";
        }
        std::string reason;
        ASSERT_TRUE(server.Start(reason)) << reason;
        relay = std::make_unique<StallingRelay>(server.Port());
        driver = CIndiFocuserDriver::Create(relay->Identifier(), {kTimeout}, reason);
        ASSERT_NE(driver, nullptr) << reason;
        const MemberCall link = driver->Call("Link", MemberKind::PropertyPut, {true});
        ASSERT_EQ(link.outcome, CallOutcome::Ok) << link.detail;
    }

    std::string Silent() const {
        return "the INDI server at " + relay->Where() + " did not answer within 2 s";
    }

    IndiServerProcess server;
    std::unique_ptr<StallingRelay> relay;
    std::unique_ptr<CIndiFocuserDriver> driver;
};

// The link hangs: within a second of quiet and one time-out every member fails, naming the
// server, instead of answering from what the server said last; each call returns within the
// time-out. The moves are not sent blind.
TEST_F(IndiLinkSilenceTest, AStalledLinkFailsTheMembersWithinTheTimeout) {
    ASSERT_EQ(driver->Call("Position", MemberKind::PropertyGet).outcome, CallOutcome::Ok);
    relay->Stall();
    const Clock::time_point stalled = Clock::now();
    TimedCall first = Timed(*driver, "IsMoving", MemberKind::PropertyGet);
    while (first.call.outcome == CallOutcome::Ok && Clock::now() < stalled + 2 * kMargin) {
        first = Timed(*driver, "IsMoving", MemberKind::PropertyGet);
    }
    EXPECT_EQ(first.call.outcome, CallOutcome::Failed);
    EXPECT_EQ(first.call.detail, Silent());
    EXPECT_LT(Clock::now() - stalled, 1s + kTimeout + kMargin);

    struct Case {
        const char* member;
        MemberKind kind;
        std::vector<DriverValue> arguments;
    };
    const Case cases[] = {{"Position", MemberKind::PropertyGet, {}},
                          {"Link", MemberKind::PropertyGet, {}},
                          {"Move", MemberKind::Method, {std::int32_t{40000}}},
                          {"Link", MemberKind::PropertyPut, {true}}};
    for (const Case& c : cases) {
        const TimedCall timed = Timed(*driver, c.member, c.kind, c.arguments);
        EXPECT_EQ(timed.call.outcome, CallOutcome::Failed) << c.member;
        EXPECT_EQ(timed.call.detail, Silent()) << c.member;
    }
}

// A move under way when the link hangs: IsMoving fails instead of reading true for ever.
TEST_F(IndiLinkSilenceTest, AMoveUnderWayOnAStalledLinkFailsIsMoving) {
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{0}}).outcome, CallOutcome::Ok);
    relay->Stall();
    const Clock::time_point stalled = Clock::now();
    TimedCall moving = Timed(*driver, "IsMoving", MemberKind::PropertyGet);
    while (moving.call.outcome == CallOutcome::Ok && Clock::now() < stalled + 2 * kMargin) {
        EXPECT_EQ(moving.call.value, DriverValue{true});
        moving = Timed(*driver, "IsMoving", MemberKind::PropertyGet);
    }
    EXPECT_EQ(moving.call.outcome, CallOutcome::Failed);
    EXPECT_EQ(moving.call.detail, Silent());
}

// A driver that says nothing during a long move (the simulator is silent for the 50,000 steps,
// about 5 s, two time-outs) is not taken for a dead link: the server answers the pings.
TEST_F(IndiLinkSilenceTest, ASilentMoveOnAHealthyLinkIsNoFailure) {
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{0}}).outcome, CallOutcome::Ok);
    const Clock::time_point end = Clock::now() + 60s;
    MemberCall moving = driver->Call("IsMoving", MemberKind::PropertyGet);
    while (moving.outcome == CallOutcome::Ok && moving.value == DriverValue{true} &&
           Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        moving = driver->Call("IsMoving", MemberKind::PropertyGet);
    }
    EXPECT_EQ(moving.outcome, CallOutcome::Ok) << moving.detail;
    EXPECT_EQ(moving.value, DriverValue{false});
    EXPECT_EQ(driver->Call("Position", MemberKind::PropertyGet).value,
              DriverValue{std::int32_t{0}});
}

// A server that accepts the connection and never says a word: the listing of its focusers
// fails within its wait, naming the server.
TEST(IndiListSilence, ASilentServerFailsTheListing) {
    int port = 0;
    const int listener = ListenOnLoopback(port);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const Clock::time_point start = Clock::now();
    auto listing = std::async(std::launch::async, [port] {
        try {
            ListIndiFocusers("127.0.0.1", port, 1s);
            return std::string("no error");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(listing.wait_until(start + 1s + kMargin), std::future_status::ready);
    EXPECT_EQ(listing.get(), "the INDI server at " + where + " sent nothing within 1 s");
    close(listener);
}

}  // namespace
}  // namespace vexalo
