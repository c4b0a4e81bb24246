/*
 * Sends Alpaca requests over HTTP and reduces each reply to one AlpacaAnswer. Get and Put both go
 * through Send, which adds the client and transaction numbers, then checks the transport, the HTTP
 * status, the JSON and the ErrorNumber in that order. The first check that fails ends the work
 * with a description in `detail`, so a value is filled in only when all have passed.
 */
#include "focuser/CAlpacaClient.h"

#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

namespace vexalo {
namespace {

// The range starts at 1, so 0 is never drawn. The constructor calls this once, and the number then
// goes with every request of that client.
std::uint32_t ChooseClientId() {
    std::random_device entropy;
    std::uniform_int_distribution<std::uint32_t> numbers(1, 0xFFFFFFFFu);
    return numbers(entropy);
}

std::string DescribeTransportError(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
            return "cannot connect (refused, unreachable or no answer)";
        case httplib::Error::ConnectionTimeout:
            return "no connection within the time-out";
        case httplib::Error::Read:
            return "no answer within the time-out, or the connection was closed";
        case httplib::Error::Write:
            return "the request could not be sent";
        default:
            return "the request failed (" + httplib::to_string(error) + ")";
    }
}

// The first line of a plain-text error body, short enough for a log line.
std::string FirstLine(const std::string& body) {
    // A body without a line break is taken whole, since find_first_of then gives npos.
    std::string line = body.substr(0, body.find_first_of("\r\n"));
    constexpr std::size_t kLongest = 200;
    if (line.size() > kLongest) {
        line.resize(kLongest);
    }
    return line;
}

// An error number in hexadecimal, as the Alpaca and ASCOM documents write them; a negative
// number (a COM error code that some drivers pass on) as its 32-bit pattern, 0x80040407.
std::string ErrorNumberText(std::int64_t number) {
    // Numbers below the 32-bit range have no 32-bit pattern and are written in decimal.
    if (number < std::numeric_limits<std::int32_t>::min()) {
        return std::to_string(number);
    }
    // The cast to 32 bits comes first so that the sign does not spread over 64: -2147220473 gives
    // 0x80040407, not 0xFFFFFFFF80040407. A positive 1279 gives 0x4FF.
    const auto bits = number < 0
                          ? static_cast<unsigned long long>(static_cast<std::uint32_t>(number))
                          : static_cast<unsigned long long>(number);
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llX", bits);
    return text;
}

}  // namespace

CAlpacaClient::CAlpacaClient(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds timeout)
    : m_http(std::make_unique<httplib::Client>(host, port)), m_clientId(ChooseClientId()) {
    // The time-out is set for connecting, reading and writing separately, so one request can take
    // longer than `timeout` in all.
    m_http->set_connection_timeout(timeout);
    m_http->set_read_timeout(timeout);
    m_http->set_write_timeout(timeout);
    // Each request opens its own connection, so none is left idle between calls.
    m_http->set_keep_alive(false);
}

CAlpacaClient::~CAlpacaClient() = default;

AlpacaAnswer CAlpacaClient::Get(const std::string& path) {
    return Send(false, path, {});
}

AlpacaAnswer CAlpacaClient::Put(const std::string& path, const Form& form) {
    return Send(true, path, form);
}

// The form is taken by value because the two numbers are appended to it; the caller's form stays
// unchanged. The transaction number goes up for failed requests as well.
AlpacaAnswer CAlpacaClient::Send(bool put, const std::string& path, Form form) {
    form.emplace_back("ClientID", std::to_string(m_clientId));
    form.emplace_back("ClientTransactionID", std::to_string(m_nextTransaction++));
    httplib::Params params(form.begin(), form.end());

    AlpacaAnswer answer;
    // The same parameters travel in the query string for a GET and in the form body for a PUT.
    const httplib::Result result =
        put ? m_http->Put(path, params) : m_http->Get(path, params, httplib::Headers{});
    if (!result) {
        answer.detail = DescribeTransportError(result.error());
        return answer;
    }
    const int status = result->status;
    // These two statuses are kept apart from other failures as NotFound, with the server's first
    // line as the reason.
    if (status == 400 || status == 404) {
        answer.outcome = CallOutcome::NotFound;
        answer.detail = "HTTP " + std::to_string(status) + ": " + FirstLine(result->body);
        return answer;
    }
    // A redirect or another success status such as 204 counts as a failure too.
    if (status != 200) {
        answer.detail = "HTTP " + std::to_string(status) + ": " + FirstLine(result->body);
        return answer;
    }

    nlohmann::json json = nlohmann::json::parse(result->body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        answer.detail = "the answer is not a JSON object";
        return answer;
    }
    // A device error arrives with HTTP 200, so the body must be checked as well. A missing
    // ErrorNumber counts as success. Number 1279 with message "busy" gives "ErrorNumber 0x4FF:
    // busy".
    if (const auto error = json.find("ErrorNumber"); error != json.end()) {
        if (!error->is_number_integer()) {
            answer.detail = "the answer's ErrorNumber is not an integer";
            return answer;
        }
        const auto number = error->get<std::int64_t>();
        if (number != 0) {
            std::string message;
            if (const auto text = json.find("ErrorMessage");
                text != json.end() && text->is_string()) {
                message = text->get<std::string>();
            }
            answer.detail = "ErrorNumber " + ErrorNumberText(number) + ": " + message;
            return answer;
        }
    }
    answer.outcome = CallOutcome::Ok;
    // An answer without Value is still Ok, and `value` keeps its initial state; callers check its
    // type, as DiscoverAlpacaFocusers does with is_array.
    if (const auto value = json.find("Value"); value != json.end()) {
        answer.value = std::move(*value);
    }
    return answer;
}

}  // namespace vexalo
