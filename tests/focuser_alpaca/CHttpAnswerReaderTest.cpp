/*
 * Checks an incremental HTTP answer reader against a table of raw server byte strings. Each row
 * goes through a fresh reader twice, once in a single Feed and once a byte at a time, and Check
 * holds both to the same expected state. Finish is called only for rows where the connection ends,
 * so the other rows must reach their state from the bytes alone. What Check compares after the
 * state depends on which state the row expects.
 */
#include <gtest/gtest.h>

#include <string>

#include "focuser/CHttpAnswerReader.h"

namespace vexalo {
namespace {

using State = CHttpAnswerReader::State;

// The fields after `expected` have defaults, so a row for Malformed or Reading can stop there.
struct ReaderCase {
    const char* name;
    std::string bytes;    // what the server sends before it closes
    bool closes;          // the connection ends after the bytes
    std::size_t maxBody;  // the reader's body limit
    State expected;
    int status = 0;             // on Complete
    std::string body = "";      // on Complete
    bool bodyTooLarge = false;  // on TooLarge
};

// Body limits are tested at their edge: four bytes pass a limit of 4, while chunks of 3 and 3
// against a limit of 5 fail on the second, as 6 exceeds 5. The endless header rows expect TooLarge
// with bodyTooLarge left false, which keeps an overlong header apart from an overlong body.
const ReaderCase kCases[] = {
    {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 100,
     State::Complete, 200, "hello"},
    {"ContentLengthIgnoresWhatFollows", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false,
     100, State::Complete, 200, "he"},
    {"BareLineFeeds", "HTTP/1.0 404 Not Found\ncontent-length: 3\n\nabc", false, 100,
     State::Complete, 404, "abc"},
    {"Chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\n"
     "Trailer: x\r\n\r\n",
     false, 100, State::Complete, 200, "Wikipedia"},
    {"ToTheEndOfTheConnection", "HTTP/1.1 500 Internal\r\nContent-Type: text/plain\r\n\r\nbroke",
     true, 100, State::Complete, 500, "broke"},
    {"InterimAnswerFirst",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, 100,
     State::Complete, 200, "x"},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, 100, State::Complete, 204, ""},
    {"BodyAtTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", false, 4,
     State::Complete, 200, "abcd"},
    {"DeclaredLengthBeyondTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n", false,
     1024, State::TooLarge, 0, "", true},
    {"ChunksBeyondTheLimit",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n", false, 5,
     State::TooLarge, 0, "", true},
    {"HugeChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n",
     false, 1024, State::TooLarge, 0, "", true},
    {"UnframedBodyBeyondTheLimit", "HTTP/1.1 200 OK\r\n\r\n0123456789", false, 5, State::TooLarge,
     0, "", true},
    {"EndlessHeaderLine", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(20000, 'p'), false, 100,
     State::TooLarge},
    {"EndlessHeaderFields",
     "HTTP/1.1 200 OK\r\n" +
         [] {
             std::string lines;
             // 2000 lines of 16 bytes make 32000 bytes of header. No line is long by itself, so it
             // is their sum that has to be refused.
             for (int i = 0; i < 2000; ++i) {
                 lines += "X-Field: value\r\n";
             }
             return lines;
         }(),
     false, 100, State::TooLarge},
    {"NotHttp", "SSH-2.0-OpenSSH\r\n", false, 100, State::Malformed},
    {"LineWithoutFieldName", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, 100,
     State::Malformed},
    {"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, 100,
     State::Malformed},
    {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 100,
     State::Malformed},
    {"ClosedBeforeTheLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 100,
     State::Malformed},
    {"ClosedWithoutAnAnswer", "", true, 100, State::Malformed},
    {"StillReading", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 100,
     State::Reading},
};

class HttpAnswerReaderTest : public ::testing::TestWithParam<ReaderCase> {};

void Check(const ReaderCase& c, const CHttpAnswerReader& reader, const std::string& how) {
    // ASSERT leaves only Check, so the byte-by-byte run still takes place after the first
    // comparison has failed.
    ASSERT_EQ(reader.Current(), c.expected) << how << ": " << reader.Problem();
    if (c.expected == State::Complete) {
        EXPECT_EQ(reader.Status(), c.status) << how;
        EXPECT_EQ(reader.Body(), c.body) << how;
    }
    if (c.expected == State::TooLarge) {
        EXPECT_EQ(reader.BodyTooLarge(), c.bodyTooLarge) << how;
        // Chunks taken in before the limit was passed must not stay readable as a body.
        EXPECT_TRUE(reader.Body().empty()) << how;
    }
    if (c.expected == State::Malformed) {
        EXPECT_FALSE(reader.Problem().empty()) << how;
    }
}

// The same answer whether it arrives at once or one byte at a time.
TEST_P(HttpAnswerReaderTest, ReadsTheAnswerInAnyPieces) {
    const ReaderCase& c = GetParam();
    CHttpAnswerReader whole(c.maxBody);
    // For the row with no bytes this feeds an empty string, while the loop below never calls Feed;
    // Finish must give Malformed either way.
    whole.Feed(c.bytes);
    if (c.closes) {
        whole.Finish();
    }
    Check(c, whole, "at once");

    CHttpAnswerReader bytewise(c.maxBody);
    for (const char byte : c.bytes) {
        // The view points at the loop's own copy of the byte, which ends with the iteration, so
        // the reader has to take what it needs before Feed returns.
        bytewise.Feed(std::string_view(&byte, 1));
    }
    if (c.closes) {
        bytewise.Finish();
    }
    Check(c, bytewise, "byte by byte");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpAnswerReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexalo
