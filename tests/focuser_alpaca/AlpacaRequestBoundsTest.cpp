#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AlpacaTestServer.h"
#include "focuser/AlpacaDiscovery.h"
#include "focuser/CAlpacaClient.h"
#include "focuser/CAlpacaFocuserDriver.h"

namespace vexalo {
namespace {

using test::AlpacaTestServer;
using Fault = AlpacaTestServer::Fault;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous room above a bound for a loaded machine; still far below what an unbounded request
// takes in these set-ups.
constexpr auto kMargin = 4s;
// How long a test waits at most for a call that should have ended long before.
constexpr auto kGiveUp = 60s;

// Runs the work on a thread of its own and waits for it until its bound plus the margin; the
// result and how long it took. A call that overruns fails the test (and is still waited for,
// up to kGiveUp, so that the test never hangs).
template <typename Work>
auto WithinBound(Work work, std::chrono::milliseconds bound, const std::string& what) {
    const Clock::time_point start = Clock::now();
    auto future = std::async(std::launch::async, work);
    const bool inTime = future.wait_until(start + bound + kMargin) == std::future_status::ready;
    EXPECT_TRUE(inTime) << what << " ran past " << (bound + kMargin).count() << " ms";
    if (!inTime) {
        future.wait_until(start + kGiveUp);
    }
    return future.get();
}

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes them from the listen
// queue) and never reads or says anything.
class SilentListener {
public:
    SilentListener() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_fd, 8) != 0) {
            throw std::runtime_error("cannot listen on a loopback port");
        }
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }
    // Whether a client has connected (a connection waits in the listen queue).
    bool Connected() const {
        pollfd wait{m_fd, POLLIN, 0};
        return poll(&wait, 1, 0) == 1;
    }

private:
    int m_fd;
    int m_port = 0;
};

const std::string kPositionPath = "/api/v1/focuser/0/position";

std::string Peer(int port) {
    return "the Alpaca server at 127.0.0.1:" + std::to_string(port);
}

struct BoundCase {
    const char* name;
    Fault fault;                  // on the position member; None with silentListener
    bool silentListener;          // ask a port that never answers instead of the server
    std::size_t maxAnswer;        // the client's answer limit
    std::string detailAfterPeer;  // the failure after the peer; empty: the call succeeds
};

// One request to a misbehaving server ends within the time-out, whatever the server does, and
// the failure names the server and what went wrong. Without a bound on the whole request the
// trickling answer (one byte every 200 ms, about 100 bytes) would take 20 s, the silent ones
// forever, and the huge one 200 MB of memory.
class AlpacaRequestBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AlpacaRequestBoundTest, EndsWithinTheTimeout) {
    const BoundCase& c = GetParam();
    constexpr auto kTimeout = 1000ms;
    AlpacaTestServer server;
    server.SetConnected(true);
    server.SetTrickleInterval(200ms);
    server.SetFault("position", c.fault);
    SilentListener silent;
    const int port = c.silentListener ? silent.Port() : server.Port();

    const AlpacaAnswer answer = WithinBound(
        [&] {
            CAlpacaClient client("127.0.0.1", static_cast<std::uint16_t>(port), kTimeout,
                                 c.maxAnswer);
            return client.Get(kPositionPath);
        },
        kTimeout, c.name);
    if (c.detailAfterPeer.empty()) {
        EXPECT_EQ(answer.outcome, CallOutcome::Ok) << answer.detail;
        EXPECT_EQ(answer.value, 10000);
        return;
    }
    EXPECT_EQ(answer.outcome, CallOutcome::Failed);
    EXPECT_EQ(answer.detail, Peer(port) + " " + c.detailAfterPeer);
    if (c.fault == Fault::HugeAnswer || c.fault == Fault::HugeChunkedAnswer) {
        // The client stopped reading at the limit: the server got rid of no more than the
        // limit and what the sockets' buffers hold.
        EXPECT_LT(server.HugeAnswerBytesSent(), 64ull * 1024 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlpacaRequestBoundTest,
    ::testing::Values(BoundCase{"Trickle", Fault::Trickle, false, CAlpacaClient::kMaxAnswerBytes,
                                "did not finish its answer within 1 s"},
                      BoundCase{"AcceptedNeverAnswered", Fault::Hang, false,
                                CAlpacaClient::kMaxAnswerBytes, "gave no answer within 1 s"},
                      BoundCase{"SilentAfterConnect", Fault::None, true,
                                CAlpacaClient::kMaxAnswerBytes, "gave no answer within 1 s"},
                      BoundCase{"HugeAnswer", Fault::HugeAnswer, false,
                                CAlpacaClient::kMaxAnswerBytes, "sent more than 1 MiB"},
                      BoundCase{"HugeChunkedAnswer", Fault::HugeChunkedAnswer, false,
                                CAlpacaClient::kMaxAnswerBytes, "sent more than 1 MiB"},
                      BoundCase{"AnswerBeyondASmallLimit", Fault::None, false, 64,
                                "sent more than 64 bytes"},
                      BoundCase{"AnswerWithinASmallLimit", Fault::None, false, 4096, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AlpacaRequestBound, AClosedPortIsRefusedAtOnce) {
    AlpacaTestServer server;
    const int port = server.Port();
    server.Stop();
    const AlpacaAnswer answer = WithinBound(
        [&] {
            CAlpacaClient client("127.0.0.1", static_cast<std::uint16_t>(port), 5000ms);
            return client.Get(kPositionPath);
        },
        0ms, "a refused connection");
    EXPECT_EQ(answer.outcome, CallOutcome::Failed);
    EXPECT_EQ(answer.detail, Peer(port) + " refused the connection");
}

// A server that answers slowly but within the time-out is still heard.
TEST(AlpacaRequestBound, ATrickleThatEndsInTimeIsAnswered) {
    AlpacaTestServer server;
    server.SetConnected(true);
    server.SetTrickleInterval(1ms);
    server.SetFault("position", Fault::Trickle);
    CAlpacaClient client("127.0.0.1", static_cast<std::uint16_t>(server.Port()), 10s);
    const AlpacaAnswer answer = client.Get(kPositionPath);
    EXPECT_EQ(answer.outcome, CallOutcome::Ok) << answer.detail;
    EXPECT_EQ(answer.value, 10000);
}

// A name is looked up (within the same time-out) and each of its addresses tried in turn.
TEST(AlpacaRequestBound, AServerIsReachedByName) {
    AlpacaTestServer server;
    server.SetConnected(true);
    CAlpacaClient client("localhost", static_cast<std::uint16_t>(server.Port()), 5s);
    const AlpacaAnswer answer = client.Get(kPositionPath);
    EXPECT_EQ(answer.outcome, CallOutcome::Ok) << answer.detail;
    EXPECT_EQ(answer.value, 10000);
}

// Linking to a server that trickles its first answer gives up within the time-out.
TEST(AlpacaRequestBound, CreatingTheDriverOfATricklingServerEndsWithinTheTimeout) {
    AlpacaTestServer server;
    server.SetTrickleInterval(200ms);
    server.SetFault("apiversions", Fault::Trickle);
    FocuserDriverOptions options;
    options.timeout = 1000ms;
    const std::string reason = WithinBound(
        [&] {
            std::string why;
            EXPECT_EQ(CAlpacaFocuserDriver::Create(server.Identifier(), options, why), nullptr);
            return why;
        },
        options.timeout, "creating the driver");
    EXPECT_NE(reason.find(Peer(server.Port()) + " did not finish its answer within 1 s"),
              std::string::npos)
        << reason;
}

AlpacaDiscoveryOptions LoopbackDiscovery(int udpPort) {
    AlpacaDiscoveryOptions options;
    options.address = "127.0.0.1";
    options.port = static_cast<std::uint16_t>(udpPort);
    options.listenTime = 500ms;
    options.httpTimeout = 1000ms;
    return options;
}

std::string AnswerFor(int port) {
    return "{\"AlpacaPort\":" + std::to_string(port) + "}";
}

// Many servers answer discovery and none of them gives its list of devices: they are asked
// at once, so the discovery ends within its listening time and one time-out (one by one it
// would take 20 s), and the real server among them is still found.
TEST(AlpacaDiscoveryBound, SlowServersAreAskedAtOnce) {
    std::vector<std::unique_ptr<SilentListener>> slow;
    std::vector<std::string> answers;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<SilentListener>());
        answers.push_back(AnswerFor(slow.back()->Port()));
    }
    AlpacaTestServer server;
    server.SetExtraDiscoveryAnswers(answers);
    const AlpacaDiscoveryOptions options = LoopbackDiscovery(server.StartDiscoveryResponder());

    const auto focusers = WithinBound([&] { return DiscoverAlpacaFocusers(options); },
                                      options.listenTime + options.httpTimeout, "discovery");
    ASSERT_EQ(focusers.size(), 1u);
    EXPECT_EQ(focusers[0].identifier, server.Identifier(0));
    for (const auto& listener : slow) {
        EXPECT_TRUE(listener->Connected()) << listener->Port();
    }
}

// Beyond the most answers considered, further servers are not asked at all.
TEST(AlpacaDiscoveryBound, OnlyTheFirstAnswersAreConsidered) {
    std::vector<std::unique_ptr<SilentListener>> slow;
    std::vector<std::string> answers;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<SilentListener>());
        answers.push_back(AnswerFor(slow.back()->Port()));
    }
    AlpacaTestServer server;
    server.SetExtraDiscoveryAnswers(answers);
    AlpacaDiscoveryOptions options = LoopbackDiscovery(server.StartDiscoveryResponder());
    options.maxResponders = 32;

    const auto focusers = WithinBound([&] { return DiscoverAlpacaFocusers(options); },
                                      options.listenTime + options.httpTimeout, "discovery");
    EXPECT_TRUE(focusers.empty());  // the real server answered 51st
    std::size_t asked = 0;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        EXPECT_EQ(slow[i]->Connected(), i < 32) << "server " << i;
        asked += slow[i]->Connected() ? 1 : 0;
    }
    EXPECT_EQ(asked, 32u);
}

// A device list that never ends costs the discovery its limit, not the server's 200 MB; an
// answer datagram of more than a few KiB is no answer.
TEST(AlpacaDiscoveryBound, AnswersBeyondTheirLimitsAreLeftOut) {
    AlpacaTestServer huge;
    huge.SetFault("configureddevices", Fault::HugeChunkedAnswer);
    AlpacaTestServer padded;
    AlpacaTestServer server;
    server.SetExtraDiscoveryAnswers(
        {AnswerFor(huge.Port()), "{\"AlpacaPort\":" + std::to_string(padded.Port()) +
                                     ",\"Padding\":\"" + std::string(5000, 'p') + "\"}"});
    const AlpacaDiscoveryOptions options = LoopbackDiscovery(server.StartDiscoveryResponder());

    const auto focusers = WithinBound([&] { return DiscoverAlpacaFocusers(options); },
                                      options.listenTime + options.httpTimeout, "discovery");
    ASSERT_EQ(focusers.size(), 1u);
    EXPECT_EQ(focusers[0].identifier, server.Identifier(0));
    EXPECT_LT(huge.HugeAnswerBytesSent(), 64ull * 1024 * 1024);
    EXPECT_TRUE(padded.Requests().empty());
}

}  // namespace
}  // namespace vexalo
