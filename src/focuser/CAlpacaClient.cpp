#include "focuser/CAlpacaClient.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

#include "focuser/HttpExchange.h"

namespace vexalo {
namespace {

// The range starts at 1, so 0 is never drawn. The constructor calls this once, and the number then
// goes with every request of that client.
std::uint32_t ChooseClientId() {
    std::random_device entropy;
    std::uniform_int_distribution<std::uint32_t> numbers(1, 0xFFFFFFFFu);
    return numbers(entropy);
}

// Percent-encoding of a query or form value: everything but the unreserved characters.
std::string Encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string EncodeForm(const CAlpacaClient::Form& form) {
    std::string text;
    for (const auto& [name, value] : form) {
        if (!text.empty()) {
            text += '&';
        }
        text += Encode(name) + "=" + Encode(value);
    }
    return text;
}

// HOST:PORT, with an IPv6 address in brackets.
std::string HostAndPort(const std::string& host, std::uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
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
                             std::chrono::milliseconds timeout, std::size_t maxAnswerBytes)
    : m_host(host),
      m_port(port),
      m_timeout(timeout),
      m_maxAnswerBytes(maxAnswerBytes),
      m_peer("the Alpaca server at " + HostAndPort(host, port)),
      m_clientId(ChooseClientId()) {}

CAlpacaClient::~CAlpacaClient() = default;

AlpacaAnswer CAlpacaClient::Get(const std::string& path) {
    return Send(false, path, {});
}

AlpacaAnswer CAlpacaClient::Put(const std::string& path, const Form& form) {
    return Send(true, path, form);
}

AlpacaAnswer CAlpacaClient::Send(bool put, const std::string& path, Form form) {
    form.emplace_back("ClientID", std::to_string(m_clientId));
    form.emplace_back("ClientTransactionID", std::to_string(m_nextTransaction++));
    const std::string fields = EncodeForm(form);

    HttpExchangeRequest request;
    request.host = m_host;
    request.port = m_port;
    request.peer = m_peer;
    request.timeout = m_timeout;
    request.maxBodyBytes = m_maxAnswerBytes;
    const std::string head = "Host: " + HostAndPort(m_host, m_port) +
                             "\r\nAccept: application/json\r\nConnection: close\r\n";
    if (put) {
        request.text = "PUT " + path + " HTTP/1.1\r\n" + head +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(fields.size()) + "\r\n\r\n" + fields;
    } else {
        request.text = "GET " + path + "?" + fields + " HTTP/1.1\r\n" + head + "\r\n";
    }

    AlpacaAnswer answer;
    const HttpExchangeResult result = ExchangeHttp(request);
    if (!result.answered) {
        answer.detail = result.failure;
        return answer;
    }
    const int status = result.status;
    if (status == 400 || status == 404) {
        answer.outcome = CallOutcome::NotFound;
        answer.detail = "HTTP " + std::to_string(status) + ": " + FirstLine(result.body);
        return answer;
    }
    if (status != 200) {
        answer.detail = "HTTP " + std::to_string(status) + ": " + FirstLine(result.body);
        return answer;
    }

    nlohmann::json json = nlohmann::json::parse(result.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        answer.detail = "the answer is not a JSON object";
        return answer;
    }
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
    if (const auto value = json.find("Value"); value != json.end()) {
        answer.value = std::move(*value);
    }
    return answer;
}

}  // namespace vexalo
