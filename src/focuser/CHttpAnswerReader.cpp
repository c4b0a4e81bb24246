/*
 * Turns received bytes into one parsed HTTP answer with a phase-driven loop. Feed appends the
 * bytes to a pending buffer, and each turn takes either one whole line or a run of body bytes from
 * it, until the buffer runs short or the state leaves Reading. The line and body helpers report a
 * broken or oversized answer by changing that state, so the loop ends without looking at their
 * return values. StartBody picks the framing once the header fields have ended, and Finish settles
 * what a closed connection means for the phase reached.
 */
#include "focuser/CHttpAnswerReader.h"

#include <algorithm>
#include <cctype>

namespace vexalo {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// An empty text is not a number here, so a Content-Length without a value is refused before
// std::stoull could throw on it.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The value of up to 16 hexadecimal digits; false for anything else.
bool ParseHex(std::string_view text, std::uint64_t& value) {
    // Sixteen hexadecimal digits fill exactly 64 bits, so the sum below cannot overflow.
    if (text.empty() || text.size() > 16) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // For "1a" the value becomes 1, then 1 * 16 + 10 = 26.
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return true;
}

}  // namespace

CHttpAnswerReader::CHttpAnswerReader(std::size_t maxBodyBytes, std::size_t maxHeadBytes)
    : m_maxBodyBytes(maxBodyBytes), m_maxHeadBytes(maxHeadBytes) {}

// The body read so far is kept, unlike in TooLarge, which drops it.
CHttpAnswerReader::State CHttpAnswerReader::Fail(std::string problem) {
    m_problem = std::move(problem);
    m_state = State::Malformed;
    m_pending.clear();
    return m_state;
}

CHttpAnswerReader::State CHttpAnswerReader::TooLarge(bool body) {
    m_bodyTooLarge = body;
    m_state = State::TooLarge;
    m_pending.clear();
    m_body.clear();
    return m_state;
}

// Leaves an unfinished line in the buffer for the next Feed. A bare line feed ends a line as well
// as CR LF does.
bool CHttpAnswerReader::TakeLine(std::string& line) {
    const std::size_t end = m_pending.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    // The line break counts towards the head limit too, so a run of empty lines also uses it up.
    m_headBytes += end + 1;
    line.assign(m_pending, 0, end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    m_pending.erase(0, end + 1);
    return true;
}

// Twelve characters are the shortest form, "HTTP/1.1 200"; a reason may be missing, but whatever
// follows the code must start with a space.
bool CHttpAnswerReader::StatusLine(const std::string& line) {
    // HTTP/1.x NNN reason
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 ||
        std::isdigit(static_cast<unsigned char>(line[7])) == 0 || line[8] != ' ' ||
        !AllDigits(std::string_view(line).substr(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
        Fail("the status line is not HTTP/1.x");
        return false;
    }
    m_status = std::stoi(line.substr(9, 3));
    // An interim answer may have set the framing fields, and they must not frame the answer that
    // follows it.
    m_chunked = false;
    m_hasLength = false;
    m_length = 0;
    return true;
}

bool CHttpAnswerReader::HeaderLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        Fail("a header line has no field name");
        return false;
    }
    const std::string name = Lower(Trim(std::string_view(line).substr(0, colon)));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (name == "content-length") {
        // Eighteen digits stay below 10^18, which fits 64 bits, so std::stoull cannot throw.
        if (!AllDigits(value) || value.size() > 18) {
            Fail("the Content-Length is not a number");
            return false;
        }
        const std::uint64_t length = std::stoull(std::string(value));
        // A repeated field with the same length is accepted; two different lengths would leave the
        // end of the body undecided.
        if (m_hasLength && length != m_length) {
            Fail("the answer has two different Content-Lengths");
            return false;
        }
        m_hasLength = true;
        m_length = length;
    } else if (name == "transfer-encoding") {
        m_chunked = Lower(value).find("chunked") != std::string::npos;
    }
    return true;
}

// The order decides the framing: 204 and 304 have no body whatever their fields say, and chunked
// coding wins over a Content-Length.
void CHttpAnswerReader::StartBody() {
    if (m_status == 204 || m_status == 304) {
        m_phase = Phase::Done;
        m_state = State::Complete;
    } else if (m_chunked) {
        m_phase = Phase::ChunkSize;
    } else if (m_hasLength) {
        if (m_length > m_maxBodyBytes) {
            TooLarge(true);
        } else if (m_length == 0) {
            m_phase = Phase::Done;
            m_state = State::Complete;
        } else {
            m_phase = Phase::FixedBody;
        }
    } else {
        m_phase = Phase::BodyToClose;
    }
}

void CHttpAnswerReader::AppendBody(std::string_view bytes) {
    // The body never exceeds the limit, so the subtraction cannot wrap, whereas adding the two
    // sizes could.
    if (bytes.size() > m_maxBodyBytes - m_body.size()) {
        TooLarge(true);
        return;
    }
    m_body.append(bytes);
}

CHttpAnswerReader::State CHttpAnswerReader::Feed(std::string_view bytes) {
    if (m_state != State::Reading) {
        return m_state;
    }
    m_started = m_started || !bytes.empty();
    m_pending.append(bytes);
    while (m_state == State::Reading) {
        switch (m_phase) {
            case Phase::StatusLine:
            case Phase::Headers:
            case Phase::ChunkSize:
            case Phase::ChunkEnd:
            case Phase::Trailers: {
                std::string line;
                const bool whole = TakeLine(line);
                // TakeLine has already counted a whole line; an unfinished one is counted by the
                // bytes waiting, so a line that never ends is stopped too. With a limit of 16384,
                // 16000 bytes taken and 400 waiting make 16400, which is too large.
                if (m_headBytes + (whole ? 0 : m_pending.size()) > m_maxHeadBytes) {
                    return TooLarge(false);
                }
                if (!whole) {
                    return m_state;
                }
                if (m_phase == Phase::StatusLine) {
                    if (StatusLine(line)) {
                        m_phase = Phase::Headers;
                    }
                } else if (m_phase == Phase::Headers) {
                    if (!line.empty()) {
                        HeaderLine(line);
                    } else if (m_status >= 100 && m_status < 200) {
                        m_phase = Phase::StatusLine;  // an interim answer; the real one follows
                    } else {
                        StartBody();
                    }
                } else if (m_phase == Phase::ChunkSize) {
                    std::uint64_t size = 0;
                    // A chunk extension after ';' is ignored: "1A;x=1" gives 26. Without a ';' the
                    // whole line is the size.
                    if (!ParseHex(Trim(std::string_view(line).substr(0, line.find(';'))), size)) {
                        Fail("a chunk size is not hexadecimal");
                    } else if (size > m_maxBodyBytes - m_body.size()) {
                        // Refused on the announced size, before the chunk's bytes are collected.
                        TooLarge(true);
                    } else if (size == 0) {
                        m_phase = Phase::Trailers;
                    } else {
                        m_length = size;
                        m_phase = Phase::ChunkData;
                    }
                } else if (m_phase == Phase::ChunkEnd) {
                    if (!line.empty()) {
                        Fail("a chunk is longer than its size");
                    } else {
                        m_phase = Phase::ChunkSize;
                    }
                } else if (line.empty()) {  // the end of the trailers
                    m_phase = Phase::Done;
                    m_state = State::Complete;
                }
                break;
            }
            case Phase::FixedBody:
            case Phase::ChunkData: {
                // The minimum is taken in 64 bits, so a large remaining length is not cut down
                // before it is compared.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_length, m_pending.size()));
                AppendBody(std::string_view(m_pending).substr(0, take));
                m_pending.erase(0, take);
                m_length -= take;
                // Either the body went past its limit, or the buffer is used up and the rest comes
                // with a later Feed.
                if (m_state != State::Reading || m_length != 0) {
                    return m_state;
                }
                if (m_phase == Phase::ChunkData) {
                    m_phase = Phase::ChunkEnd;
                } else {
                    m_phase = Phase::Done;
                    m_state = State::Complete;
                }
                break;
            }
            case Phase::BodyToClose:
                // The state stays Reading here, since only Finish can tell that this body has
                // ended.
                AppendBody(m_pending);
                m_pending.clear();
                return m_state;
            case Phase::Done:
                return m_state;
        }
    }
    return m_state;
}

// A close in any phase but BodyToClose means the answer was cut off. Calling this again, or after
// an earlier end, returns the state already reached.
CHttpAnswerReader::State CHttpAnswerReader::Finish() {
    if (m_state != State::Reading) {
        return m_state;
    }
    if (m_phase == Phase::BodyToClose) {
        m_phase = Phase::Done;
        m_state = State::Complete;
        return m_state;
    }
    return Fail(m_started ? "the connection closed before the answer was complete"
                          : "the connection closed without an answer");
}

}  // namespace vexalo
