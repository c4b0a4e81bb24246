#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "focuser/IFocuserDriver.h"

namespace httplib {
class Client;
}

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
// JSON answers checked for their error number. Every request waits at most the time-out for
// the connection, for each write and for each read. Not thread-safe; the owner serialises calls.
class CAlpacaClient {
public:
    using Form = std::vector<std::pair<std::string, std::string>>;

    CAlpacaClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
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

    std::unique_ptr<httplib::Client> m_http;
    std::uint32_t m_clientId;
    std::uint32_t m_nextTransaction = 1;
};

}  // namespace vexalo
