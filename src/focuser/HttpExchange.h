#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexalo {

struct HttpExchangeRequest {
    std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
    std::uint16_t port = 0;
    // The whole request as it goes on the wire; it should ask the server to close the
    // connection after its answer.
    std::string text;
    // How the failures name the peer, for example "the Alpaca server at 127.0.0.1:11111".
    std::string peer;
    // The one time-out of the whole exchange: resolving the name, connecting, sending the
    // request and receiving the whole answer together never take longer.
    std::chrono::milliseconds timeout{5000};
    // The longest body taken; a longer answer fails and is not read further.
    std::size_t maxBodyBytes = 1024 * 1024;
};

struct HttpExchangeResult {
    bool answered = false;  // a whole HTTP answer arrived; status and body hold it
    int status = 0;
    std::string body;
    std::string failure;  // otherwise: what failed, naming the peer, for example
                          // "the Alpaca server at 127.0.0.1:11111 sent more than 1 MiB"
};

// One HTTP/1.x request and its answer on a fresh TCP connection, bounded as a whole by the
// request's time-out and in size by its limits (a trickling, silent or endless server costs at
// most the time-out and the limits in memory). Blocks the calling thread; safe to call from
// several threads at once.
HttpExchangeResult ExchangeHttp(const HttpExchangeRequest& request);

}  // namespace vexalo
