#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexalo {

// Reads one HTTP/1.x answer from its bytes as they arrive: the status line, the header fields
// and the body, framed by Content-Length, by chunked transfer coding, or by the end of the
// connection. It never holds more than the limits: a head (status line, header fields, chunk
// size lines and trailers together) longer than `maxHeadBytes`, or a body longer than
// `maxBodyBytes`, ends the reading as TooLarge. No I/O; the caller feeds what it received.
class CHttpAnswerReader {
public:
    enum class State {
        Reading,    // more bytes are needed
        Complete,   // the answer is whole; Status() and Body() hold it
        Malformed,  // not an HTTP answer; Problem() says why
        TooLarge,   // beyond a limit; the rest is not read
    };

    static constexpr std::size_t kDefaultMaxHeadBytes = 16 * 1024;

    explicit CHttpAnswerReader(std::size_t maxBodyBytes,
                               std::size_t maxHeadBytes = kDefaultMaxHeadBytes);

    // Takes the next bytes of the connection. Bytes after a complete answer are ignored.
    State Feed(std::string_view bytes);
    // The peer closed the connection: completes an answer framed by the end of the
    // connection; any other unfinished answer becomes Malformed.
    State Finish();

    State Current() const { return m_state; }
    // True once any byte has been fed.
    bool Started() const { return m_started; }
    int Status() const { return m_status; }
    const std::string& Body() const { return m_body; }
    const std::string& Problem() const { return m_problem; }
    // For TooLarge: true when the body, not the head, went past its limit.
    bool BodyTooLarge() const { return m_bodyTooLarge; }

private:
    enum class Phase {
        StatusLine,
        Headers,
        FixedBody,    // Content-Length bytes
        ChunkSize,    // the hexadecimal size line of the next chunk
        ChunkData,    // the bytes of the current chunk
        ChunkEnd,     // the line break after a chunk's bytes
        Trailers,     // header fields after the last chunk
        BodyToClose,  // everything up to the end of the connection
        Done,
    };

    // The next whole line without its line break; false when it has not arrived yet.
    bool TakeLine(std::string& line);
    State Fail(std::string problem);
    State TooLarge(bool body);
    bool StatusLine(const std::string& line);
    bool HeaderLine(const std::string& line);
    void StartBody();
    void AppendBody(std::string_view bytes);

    const std::size_t m_maxBodyBytes;
    const std::size_t m_maxHeadBytes;
    State m_state = State::Reading;
    Phase m_phase = Phase::StatusLine;
    bool m_started = false;
    std::string m_pending;  // received bytes not yet taken
    std::size_t m_headBytes = 0;
    int m_status = 0;
    bool m_chunked = false;
    bool m_hasLength = false;
    std::uint64_t m_length = 0;  // Content-Length, or the bytes left of the current chunk
    std::string m_body;
    std::string m_problem;
    bool m_bodyTooLarge = false;
};

}  // namespace vexalo
