/*
 * Runs Alpaca discovery against test servers on loopback: a UDP responder announces a server's
 * HTTP port, and discovery asks that server for its devices. Servers that are dead, silent or
 * unreachable must yield an empty list, not an error.
 */
#include <gtest/gtest.h>

#include "AlpacaTestServer.h"
#include "focuser/AlpacaDiscovery.h"

namespace vexalo {
namespace {

using test::AlpacaTestServer;
using namespace std::chrono_literals;

// Short times keep the tests quick, since a search without answers may have to run them out.
AlpacaDiscoveryOptions LoopbackDiscovery(int udpPort) {
    AlpacaDiscoveryOptions options;
    options.address = "127.0.0.1";
    options.port = static_cast<std::uint16_t>(udpPort);
    options.listenTime = 500ms;
    options.httpTimeout = 300ms;
    return options;
}

TEST(AlpacaDiscovery, FindsTheFocuserOfAServerOnLoopback) {
    for (const bool garbage : {false, true}) {
        AlpacaTestServer server;
        // The returned UDP port is the one to search on. With garbage switched on, the real
        // focuser must still be found, and only once.
        const int udpPort = server.StartDiscoveryResponder(0, garbage);
        const auto focusers = DiscoverAlpacaFocusers(LoopbackDiscovery(udpPort));
        ASSERT_EQ(focusers.size(), 1u) << "garbage answers: " << garbage;
        EXPECT_EQ(focusers[0].identifier, server.Identifier(0));
        EXPECT_EQ(focusers[0].deviceName, AlpacaTestServer::kFocuserName);
    }
}

TEST(AlpacaDiscovery, LeavesOutServersThatDoNotGiveTheirDevices) {
    // One server announces a port where nothing listens, the other never answers the device
    // list; discovery returns without either.
    AlpacaTestServer stopped;
    // The port is read while the server runs; stopping it then leaves a number where nothing
    // listens.
    const int deadPort = stopped.Port();
    stopped.Stop();
    AlpacaTestServer announcesDeadPort;
    const int deadPortResponder = announcesDeadPort.StartDiscoveryResponder(0, false, deadPort);
    EXPECT_TRUE(DiscoverAlpacaFocusers(LoopbackDiscovery(deadPortResponder)).empty());

    AlpacaTestServer silent;
    // The server announces itself normally, so only the HTTP time-out can end the wait for its
    // device list.
    silent.SetFault("configureddevices", AlpacaTestServer::Fault::Hang);
    const int silentResponder = silent.StartDiscoveryResponder(0);
    EXPECT_TRUE(DiscoverAlpacaFocusers(LoopbackDiscovery(silentResponder)).empty());
}

TEST(AlpacaDiscovery, FindsNothingWithoutAResponder) {
    AlpacaTestServer server;
    const int udpPort = server.StartDiscoveryResponder(0);
    server.Stop();  // the port is free again, nobody answers
    EXPECT_TRUE(DiscoverAlpacaFocusers(LoopbackDiscovery(udpPort)).empty());
    AlpacaDiscoveryOptions bad = LoopbackDiscovery(udpPort);
    // An address that cannot be parsed also gives an empty list.
    bad.address = "not an address";
    EXPECT_TRUE(DiscoverAlpacaFocusers(bad).empty());
}

}  // namespace
}  // namespace vexalo
