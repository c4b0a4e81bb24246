#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "focuser/IFocuserDriver.h"

namespace vexalo {

// The outcome of one Alpaca request: Ok with the answer's `Value` (null when the answer has
// none, as for methods), NotFound for a request the server could not interpret (HTTP 400 or
// 404), Failed otherwise, with the reason in words.
struct AlpacaAnswer {
    CallOutcome outcome = CallOutcome::Failed;
    nlohmann::json value;
    std::string detail;
};

// One Alpaca client of one server: HTTP requests with the Alpaca client and transaction numbers,
// JSON answers checked for their error number. The time-out bounds each request as a whole
// (connecting, sending and the whole answer), so a server that trickles its answer costs no
// more than a silent one; an answer longer than the size limit fails and is not read further.
// Each request goes on a connection of its own. Not thread-safe; the owner serialises calls.
class CAlpacaClient {
public:
    using Form = std::vector<std::pair<std::string, std::string>>;

    // The longest answer body taken by default.
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

    CAlpacaClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::size_t maxAnswerBytes = kMaxAnswerBytes);
    ~CAlpacaClient();
    CAlpacaClient(const CAlpacaClient&) = delete;
    CAlpacaClient& operator=(const CAlpacaClient&) = delete;

    // GET of `path` (for example /api/v1/focuser/0/position); the query carries the client and
    // transaction numbers.
    AlpacaAnswer Get(const std::string& path);
    // PUT of `path` with the form fields, followed by the client and transaction numbers.
    AlpacaAnswer Put(const std::string& path, const Form& form);

    // The number this client sends as ClientID: chosen at random once, 1..4294967295.
    std::uint32_t ClientId() const { return m_clientId; }

private:
    AlpacaAnswer Send(bool put, const std::string& path, Form form);

    const std::string m_host;
    const std::uint16_t m_port;
    const std::chrono::milliseconds m_timeout;
    const std::size_t m_maxAnswerBytes;
    const std::string m_peer;  // "the Alpaca server at HOST:PORT"
    std::uint32_t m_clientId;
    std::uint32_t m_nextTransaction = 1;
};

}  // namespace vexalo
