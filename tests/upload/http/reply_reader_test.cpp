/*
 * Tests ReplyReader, which takes the bytes of an HTTP reply as they arrive. It writes the status,
 * location and header lines into the caller's ReplyState, hands each head's header lines to a
 * callback, reports body progress to a work observer, and decides when the reply is finished and
 * with what result. play drives one reader over given bytes, whole or one byte at a time,
 * optionally ends with peerClosed, and collects the outcome. The reply table is run fed whole,
 * byte by byte, cut at every prefix and left open at every prefix. Further tests check the line,
 * header and error body caps, zero limits, timeouts and transport failures.
 */
#include "tests/upload/work_recorder.h"
#include "upload/http/reply_reader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using test::begin;
using test::work;
using test::WorkEvent;
using test::WorkRecorder;
using Kind = PostResult::Kind;
// Every body event here is a read, so the tables name the mode once.
constexpr auto kRead = WorkMode::Read;
// The failure text for a reply the peer ended before it was whole.
constexpr char kClosed[] = "Connection Closed Gracefully.";

// Lines written with LF get CR LF on the wire.
std::string crlf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// What one play of a reply leaves behind: the reader's state and result, whether it finished and
// may keep the connection, the progress events, and the header blocks handed to the callback.
struct Played
{
    ReplyState state;
    PostResult result;
    bool finished = false;
    bool keep = false;
    std::vector<WorkEvent> events;
    std::vector<std::vector<std::string>> headerBlocks;
};

enum class Feeding
{
    Whole,
    ByteByByte
};

Played play(const std::string& bytes, bool closeAtEnd, Feeding feeding,
            const ExchangeLimits& limits = {})
{
    // The reader writes into played.state, so that is what the tests inspect. closeAtEnd calls
    // peerClosed after the last byte, as an ending connection would. The outcome is read only
    // after all feeding, so a reader that finished early still shows as finished.
    Played played;
    WorkRecorder recorder;
    ReplyReader reader(
        played.state, limits,
        [&](const std::vector<std::string>& lines) { played.headerBlocks.push_back(lines); },
        &recorder);
    if (feeding == Feeding::Whole) {
        reader.feed(bytes);
    } else {
        // Fed byte by byte, no body byte arrives with the head. That changes the first events but
        // must not change the outcome.
        for (char c : bytes) {
            reader.feed(std::string_view(&c, 1));
        }
    }
    if (closeAtEnd) {
        reader.peerClosed();
    }
    played.finished = reader.finished();
    played.result = reader.result();
    played.keep = reader.mayKeepConnection();
    played.events = recorder.events;
    return played;
}

// One reply and what it must lead to. statusCode is -1 when no status line was read whole. events
// are the body's progress when fed whole: begin with the expected length, or 0 when the body runs
// until close, then work with the running total.
struct ReplyCase
{
    const char* name;
    std::string bytes;
    bool closeAtEnd;
    Kind kind;
    std::string message;
    int statusCode;
    std::string location;
    bool keep;
    std::vector<WorkEvent> events; // when fed whole
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c)
{
    return out << c.name;
}

// A Location makes even a 200 a redirect, while a blank Location counts as none. A 204 reads no
// body despite its length, and a negative or missing length reads until close. chunked wins over
// Content-Length but must be lower case, so Chunked leaves 15 bytes to read until close. A
// 17-digit chunk size reads as 0 and ends the body at once. Keeping the connection needs
// keep-alive in Connection or Proxy-Connection, and a peer that does not close. A redirect head
// cut after its Location still redirects; a success head cut short is Undefined situation.
const std::vector<ReplyCase> kCases = {
    {"redirect_with_location",
     crlf("HTTP/1.1 302 Found\nLocation: /upload/abc\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/abc",
     false,
     {}},
    {"redirect_with_body",
     crlf("HTTP/1.1 302 Found\nLocation: /upload/abc\nContent-Length: 5\n\n") + "hello",
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/abc",
     false,
     {begin(kRead, 5), work(kRead, 5)}},
    {"success_with_length",
     crlf("HTTP/1.1 200 OK\nContent-Length: 5\n\n") + "hello",
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 5), work(kRead, 5)}},
    {"success_with_location",
     crlf("HTTP/1.1 200 OK\nLocation: /x\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 200 OK",
     200,
     "/x",
     false,
     {}},
    {"redirect_without_location",
     crlf("HTTP/1.1 302 Found\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "",
     false,
     {}},
    {"status_without_reason",
     crlf("HTTP/1.1 302\nLocation: /upload/q\n\n"),
     true,
     Kind::Redirected,
     "HTTP/1.1 302",
     302,
     "/upload/q",
     false,
     {begin(kRead, 0)}},
    {"interim_then_redirect",
     crlf(
         "HTTP/1.1 100 Continue\n\nHTTP/1.1 302 Found\nLocation: /upload/z\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/z",
     false,
     {}},
    {"no_content_reads_no_body",
     crlf("HTTP/1.1 204 No Content\nContent-Length: 10\n\n"),
     false,
     Kind::Returned,
     "",
     204,
     "",
     false,
     {}},
    {"success_until_close",
     crlf("HTTP/1.0 200 OK\n\n") + "some body",
     true,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 0), work(kRead, 9)}},
    {"success_chunked",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n3 ext\nabc\n0\n\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 5), work(kRead, 5), begin(kRead, 3), work(kRead, 3)}},
    {"chunked_closed_in_chunk",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhel"),
     true,
     Kind::Failed,
     kClosed,
     200,
     "",
     false,
     {begin(kRead, 5)}},
    {"chunked_closed_before_last_line",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n1\na\n0\n"),
     true,
     Kind::Failed,
     kClosed,
     200,
     "",
     false,
     {begin(kRead, 1), work(kRead, 1)}},
    {"closed_in_status_line", "HTTP/1.1 302 Fo", true, Kind::Failed, kClosed, -1, "", false, {}},
    {"closed_after_status_line",
     crlf("HTTP/1.1 302 Found\n"),
     true,
     Kind::Failed,
     kClosed,
     302,
     "",
     false,
     {}},
    {"closed_on_empty_stream", "", true, Kind::Failed, kClosed, -1, "", false, {}},
    {"success_head_cut_short",
     crlf("HTTP/1.1 200 OK\nServer: x\n"),
     true,
     Kind::Failed,
     "Undefined situation",
     200,
     "",
     false,
     {}},
    {"redirect_head_cut_short",
     crlf("HTTP/1.1 302 Found\nLocation: /upload/k\nServer: part"),
     true,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/k",
     false,
     {begin(kRead, 0)}},
    {"http_error",
     crlf("HTTP/1.1 404 Not Found\nContent-Length: 3\n\n") + "not",
     false,
     Kind::Failed,
     "HTTP/1.1 404 Not Found",
     404,
     "",
     false,
     {begin(kRead, 3), work(kRead, 3)}},
    {"folded_location",
     crlf("HTTP/1.1 302 Found\nLocation: /upload/a\n\tb \n  c\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/a b c",
     false,
     {}},
    {"status_not_a_number",
     crlf("HTTP/1.1 abc\nContent-Length: 0\n\n"),
     false,
     Kind::Failed,
     "HTTP/1.1 abc",
     -1,
     "",
     false,
     {}},
    {"status_with_blanks",
     crlf("HTTP/1.1   302   Moved\nLocation: /upload/s\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1   302   Moved",
     302,
     "/upload/s",
     false,
     {}},
    {"lines_end_in_lf_only",
     "HTTP/1.1 302 Found\nLocation: /upload/lf\nContent-Length: 0\n\n",
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/lf",
     false,
     {}},
    {"not_modified",
     crlf("HTTP/1.1 304 Not Modified\nContent-Length: 0\n\n"),
     false,
     Kind::Failed,
     "HTTP/1.1 304 Not Modified",
     304,
     "",
     false,
     {}},
    {"other_interim_status",
     crlf("HTTP/1.1 101 Switching\nContent-Length: 0\n\n"),
     false,
     Kind::Failed,
     "HTTP/1.1 101 Switching",
     101,
     "",
     false,
     {}},
    {"moved_without_location",
     crlf("HTTP/1.1 301 Moved\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 301 Moved",
     301,
     "",
     false,
     {}},
    {"negative_length_reads_until_close",
     crlf("HTTP/1.1 200 OK\nContent-Length: -5\n\n") + "abcdefgh",
     true,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 0), work(kRead, 8)}},
    {"chunked_before_zero_length",
     crlf("HTTP/1.1 200 OK\nContent-Length: 0\nTransfer-Encoding: chunked\n\n2\nab\n0\n\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 2), work(kRead, 2)}},
    {"chunk_size_of_17_digits_is_no_number",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n00000000000000001\nanything\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {}},
    {"chunk_size_of_16_digits",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n0000000000000003\nabc\n0\n\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 3), work(kRead, 3)}},
    {"chunked_is_letter_case_sensitive",
     crlf("HTTP/1.1 200 OK\nTransfer-Encoding: Chunked\n\n5\nhello\n0\n\n"),
     true,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 0), work(kRead, 15)}},
    {"keep_alive",
     crlf(
         "HTTP/1.1 302 Found\nConnection: keep-alive\nLocation: /upload/ka\nContent-Length: 0\n\n"),
     false,
     Kind::Redirected,
     "HTTP/1.1 302 Found",
     302,
     "/upload/ka",
     true,
     {}},
    {"proxy_keep_alive",
     crlf("HTTP/1.1 200 OK\nProxy-Connection:  Keep-Alive \nContent-Length: 0\n\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     true,
     {}},
    {"keep_alive_but_closed",
     crlf("HTTP/1.1 200 OK\nConnection: keep-alive\nContent-Length: 0\n\n"),
     true,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {}},
    {"short_body_then_close",
     crlf("HTTP/1.1 200 OK\nContent-Length: 10\n\n") + "abc",
     true,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 10), work(kRead, 3)}},
    {"error_chunked_closed",
     crlf("HTTP/1.1 500 Oops\nTransfer-Encoding: chunked\n\n5\nab"),
     true,
     Kind::Failed,
     kClosed,
     500,
     "",
     false,
     {begin(kRead, 5)}},
    {"interim_cut_short",
     crlf("HTTP/1.1 100 Continue\nX: y\n"),
     true,
     Kind::Failed,
     kClosed,
     100,
     "",
     false,
     {}},
    {"empty_location_is_none",
     crlf("HTTP/1.1 200 OK\nLocation:   \nContent-Length: 0\n\n"),
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {}},
    {"error_until_close",
     crlf("HTTP/1.1 503 Busy\n\n") + "later",
     true,
     Kind::Failed,
     "HTTP/1.1 503 Busy",
     503,
     "",
     false,
     {begin(kRead, 0), work(kRead, 5)}},
    {"bytes_after_the_reply_are_ignored",
     crlf("HTTP/1.1 200 OK\nContent-Length: 2\n\n") + "okHTTP/1.1 500 No",
     false,
     Kind::Returned,
     "",
     200,
     "",
     false,
     {begin(kRead, 2), work(kRead, 2)}},
};

// Runs each table case as its own named test.
class ReplyCases : public testing::TestWithParam<ReplyCase>
{
};

// Checks what every feeding of a case must agree on: finished, the result's kind and message, the
// state's status code and location, and whether the connection may be kept.
void expectOutcome(const ReplyCase& c, const Played& played)
{
    EXPECT_TRUE(played.finished);
    EXPECT_EQ(played.result.kind, c.kind);
    EXPECT_EQ(played.result.message, c.message);
    EXPECT_EQ(played.state.statusCode, c.statusCode);
    EXPECT_EQ(played.state.location, c.location);
    // The result carries what the caller needs of the reply.
    EXPECT_EQ(played.result.statusCode, c.statusCode);
    EXPECT_EQ(played.result.location, c.location);
    EXPECT_EQ(played.keep, c.keep);
}

// Fed whole, the events must match the table exactly, because body bytes that arrive with the head
// are reported together.
TEST_P(ReplyCases, FedWhole)
{
    const ReplyCase& c = GetParam();
    const Played played = play(c.bytes, c.closeAtEnd, Feeding::Whole);
    expectOutcome(c, played);
    EXPECT_EQ(played.events, c.events);
}

TEST_P(ReplyCases, FedOneByteAtATime)
{
    const ReplyCase& c = GetParam();
    const Played played = play(c.bytes, c.closeAtEnd, Feeding::ByteByByte);
    expectOutcome(c, played);
    // Byte by byte nothing arrives with the head, so only the last count is comparable.
    const Played whole = play(c.bytes, c.closeAtEnd, Feeding::Whole);
    ASSERT_EQ(played.events.empty(), whole.events.empty());
    if (!whole.events.empty()) {
        EXPECT_EQ(played.events.back(), whole.events.back());
    }
}

// Each strict prefix is fed whole and then closed, like a connection cut at that byte. The reader
// must finish and must not keep the connection, and the outcome may only get worse: a failing case
// stays failed, and a redirect never turns into a success. Any status code seen must be the full
// reply's, or 100 from the interim head of interim_then_redirect.
TEST_P(ReplyCases, CutAtEveryPrefix)
{
    const ReplyCase& c = GetParam();
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const Played played = play(c.bytes.substr(0, length), true, Feeding::Whole);
        ASSERT_TRUE(played.finished);
        EXPECT_FALSE(played.keep);
        // A cut reply is never better than the whole one.
        if (c.kind == Kind::Failed) {
            EXPECT_EQ(played.result.kind, Kind::Failed);
        }
        if (c.kind == Kind::Redirected) {
            EXPECT_NE(played.result.kind, Kind::Returned);
        }
        if (played.result.kind == Kind::Failed) {
            // A failure that comes after a status line is never left without a message.
            EXPECT_FALSE(played.result.message.empty() && !played.state.statusLine.empty());
        }
        EXPECT_TRUE(played.state.statusCode == -1 || played.state.statusCode == c.statusCode ||
                    played.state.statusCode == 100);
    }
}

TEST_P(ReplyCases, NoPrefixFinishesWhileTheConnectionStaysOpen)
{
    // Until the reply is whole, only the connection's end may end the reading: a reader that
    // finished on a cut would judge a reply it has not seen.
    const ReplyCase& c = GetParam();
    // One case carries bytes past its reply's end; they are not part of the reply.
    const std::string_view pastTheEnd = "HTTP/1.1 500 No";
    // For that case only the bytes before the trailing status line count, because the reader may
    // finish as soon as its own reply is whole.
    const std::size_t replyEnd = c.name == std::string_view("bytes_after_the_reply_are_ignored")
                                     ? c.bytes.size() - pastTheEnd.size()
                                     : c.bytes.size();
    for (std::size_t length = 0; length < replyEnd; ++length) {
        SCOPED_TRACE(length);
        for (Feeding feeding : {Feeding::Whole, Feeding::ByteByByte}) {
            EXPECT_FALSE(play(c.bytes.substr(0, length), false, feeding).finished);
        }
    }
}

// Each case's name becomes its test name, so a failure points at its table row.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                             return std::string(info.param.name);
                         });

// The callback gets each head's header lines without the status line, the interim head's too.
// headerLines in the state holds only the final head's lines, three here.
TEST(ReplyReader, CookiesOfEveryHeadAreHandedOverBeforeJudging)
{
    const Played played =
        play(crlf("HTTP/1.1 100 Continue\nSet-Cookie: a=1\n\nHTTP/1.1 302 Found\nSet-Cookie: "
                  "b=2\nLocation: /upload/x\nContent-Length: 0\n\n"),
             false, Feeding::Whole);
    ASSERT_EQ(played.headerBlocks.size(), 2u);
    EXPECT_EQ(played.headerBlocks[0], std::vector<std::string>{"Set-Cookie: a=1"});
    EXPECT_EQ(played.headerBlocks[1].front(), "Set-Cookie: b=2");
    EXPECT_EQ(played.state.headerLines.size(), 3u);
}

// A reply built around one long line: the text before it, how the line starts, and what follows
// its end.
struct LineLimitCase
{
    const char* name;
    std::string prefix;    // before the long line
    std::string lineStart; // the long line begins with this
    std::string suffix;    // after the long line's LF
    bool closeAtEnd;
};

std::ostream& operator<<(std::ostream& out, const LineLimitCase& c)
{
    return out << c.name;
}

class LineLimits : public testing::TestWithParam<LineLimitCase>
{
};

// A line of lineLength characters before its LF, a CR included.
std::string longLine(const LineLimitCase& c, std::size_t lineLength)
{
    // lineStart is padded with x to lineLength - 1 characters, and the CR makes lineLength before
    // the LF. lineStart must be shorter than that.
    std::string line = c.lineStart;
    line.append(lineLength - 1 - line.size(), 'x');
    return c.prefix + line + "\r\n" + c.suffix;
}

// 16384 characters before the LF, the CR included, is the longest line accepted wherever a line is
// read: status line, header line, chunk size line, or the line after a chunk's data. One more
// fails with the line message. In chunk_line_end the long line follows the chunk's single byte a,
// where the reader reads on to the line's end.
TEST_P(LineLimits, SixteenThousandThreeHundredEightyFourIsTheLongestLine)
{
    const LineLimitCase& c = GetParam();
    for (Feeding feeding : {Feeding::Whole, Feeding::ByteByByte}) {
        const Played accepted = play(longLine(c, 16384), c.closeAtEnd, feeding);
        EXPECT_TRUE(accepted.finished);
        EXPECT_NE(accepted.result.message, "Max line length exceeded.");
        const Played refused = play(longLine(c, 16385), c.closeAtEnd, feeding);
        EXPECT_TRUE(refused.finished);
        EXPECT_EQ(refused.result.kind, Kind::Failed);
        EXPECT_EQ(refused.result.message, "Max line length exceeded.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineLimits,
    testing::Values(
        LineLimitCase{"status_line", "", "HTTP/1.1 404 ", crlf("Content-Length: 0\n\n"), false},
        LineLimitCase{"header_line", crlf("HTTP/1.1 404 Gone\n"),
                      "X-Long: ", crlf("Content-Length: 0\n\n"), false},
        LineLimitCase{"chunk_size_line", crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n"),
                      "0 ", crlf("\n"), false},
        LineLimitCase{"chunk_line_end",
                      crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n1\n") + "a", "",
                      crlf("0\n\n"), false}),
    [](const testing::TestParamInfo<LineLimitCase>& info) { return std::string(info.param.name); });

// With maxHeaderBlock at 64, three 20-byte lines and the 2-byte empty line make 62 and fit, while
// a fourth line makes 82 and does not. The status line is not counted, or its 17 bytes would break
// the first case. The fitting 404 has no length, so it reads until close and keeps the status line
// as its message.
TEST(ReplyReader, HeaderBlockIsCappedInAll)
{
    ExchangeLimits limits;
    limits.maxHeaderBlock = 64;
    // 3 lines of 20 bytes each (with CR LF) and the empty line fit; one more does not.
    const std::string line = crlf("X-Field: 123456789\n");
    ASSERT_EQ(line.size(), 20u);
    const Played fits =
        play("HTTP/1.1 404 No\r\n" + line + line + line + crlf("\n"), true, Feeding::Whole, limits);
    EXPECT_EQ(fits.result.message, "HTTP/1.1 404 No");
    const Played over = play("HTTP/1.1 404 No\r\n" + line + line + line + line + crlf("\n"), false,
                             Feeding::Whole, limits);
    EXPECT_EQ(over.result.message, "Max header size exceeded.");
    // Folded continuation lines count too.
    const Played folded =
        play("HTTP/1.1 404 No\r\n" + line + crlf(" 23456789012345678\n") + line + line + crlf("\n"),
             false, Feeding::Whole, limits);
    EXPECT_EQ(folded.result.message, "Max header size exceeded.");
}

// No limit may make the reader spin: a block of 0 is taken as 1, and every other zero
// limit ends the exchange instead of holding it.
TEST(ReplyReader, ZeroLimitsNeverHang)
{
    const std::string okBody = crlf("HTTP/1.1 200 OK\nContent-Length: 5\n\n") + "hello";
    const std::string errorBody = crlf("HTTP/1.1 404 No\nContent-Length: 5\n\n") + "hello";
    const struct
    {
        const char* name;
        // A pointer to the limit to set to 0, so one loop covers every field.
        std::size_t ExchangeLimits::*field;
        std::string bytes;
        std::string message;
        std::vector<WorkEvent> events; // fed whole
    } cases[] = {
        {"receive_block",
         &ExchangeLimits::receiveBlock,
         okBody,
         "",
         {begin(kRead, 5), work(kRead, 5)}},
        {"send_block", &ExchangeLimits::sendBlock, okBody, "", {begin(kRead, 5), work(kRead, 5)}},
        {"line_length", &ExchangeLimits::maxLineLength, okBody, "Max line length exceeded.", {}},
        {"header_block", &ExchangeLimits::maxHeaderBlock, okBody, "Max header size exceeded.", {}},
        {"error_body",
         &ExchangeLimits::maxErrorBody,
         errorBody,
         "HTTP/1.1 404 No",
         {begin(kRead, 5)}},
    };
    // A zero receive or send block changes nothing seen here. A zero line length or header block
    // fails at the status line with no events. A zero error body ends right after the 404 body has
    // begun.
    for (const auto& c : cases) {
        for (const Feeding feeding : {Feeding::Whole, Feeding::ByteByByte}) {
            SCOPED_TRACE(std::string(c.name) + (feeding == Feeding::Whole ? " whole" : " bytes"));
            ExchangeLimits limits;
            limits.*c.field = 0;
            const Played played = play(c.bytes, false, feeding, limits);
            EXPECT_TRUE(played.finished);
            EXPECT_EQ(played.result.message, c.message);
            if (feeding == Feeding::Whole) {
                EXPECT_EQ(played.events, c.events);
            } else if (c.events.empty()) {
                EXPECT_TRUE(played.events.empty());
            } else {
                // One byte at a time, each block of one byte is reported.
                ASSERT_FALSE(played.events.empty());
                EXPECT_EQ(played.events.back(), c.events.back());
            }
        }
    }
    ExchangeLimits zero;
    zero.receiveBlock = 0;
    ReplyState state;
    // A receive block of 0 would mean zero-byte reads, so the reader asks for one byte instead.
    const ReplyReader reader(state, zero, nullptr, nullptr);
    EXPECT_EQ(reader.nextReadSize(), 1u);
}

// validated raises zero blocks to 1 and negative waits to 0, copies the other fields as they are,
// and leaves the defaults unchanged.
TEST(ExchangeLimits, ValidatedRaisesBlocksAndClampsWaits)
{
    ExchangeLimits limits;
    limits.sendBlock = 0;
    limits.receiveBlock = 0;
    limits.connectTimeout = std::chrono::milliseconds(-5);
    limits.errorBodyWait = std::chrono::milliseconds(-1);
    limits.maxLineLength = 7;
    const ExchangeLimits safe = limits.validated();
    EXPECT_EQ(safe.sendBlock, 1u);
    EXPECT_EQ(safe.receiveBlock, 1u);
    EXPECT_EQ(safe.connectTimeout.count(), 0);
    EXPECT_EQ(safe.errorBodyWait.count(), 0);
    EXPECT_EQ(safe.maxLineLength, 7u);
    const ExchangeLimits defaults;
    EXPECT_EQ(defaults.validated().receiveBlock, defaults.receiveBlock);
    EXPECT_EQ(defaults.validated().connectTimeout, defaults.connectTimeout);
}

// The default header cap is 256 KiB, so feeding stops within one line of it. The 10 MiB bound only
// keeps a broken reader from looping forever.
TEST(ReplyReader, EndlessHeaderLinesStopAtTheDefaultCap)
{
    ReplyState state;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, nullptr);
    reader.feed(crlf("HTTP/1.1 200 OK\n"));
    const std::string line = crlf("X-Again: 0123456789abcdef0123456789abcdef\n");
    std::size_t fed = 0;
    while (!reader.finished() && fed < std::size_t{10} * 1024 * 1024) {
        reader.feed(line);
        fed += line.size();
    }
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(reader.result().message, "Max header size exceeded.");
    EXPECT_LE(fed, std::size_t{256} * 1024 + line.size());
}

struct EndlessBody
{
    const char* name;
    std::string head;
    std::string piece; // repeated forever
};

std::ostream& operator<<(std::ostream& out, const EndlessBody& c)
{
    return out << c.name;
}

class EndlessErrorBodies : public testing::TestWithParam<EndlessBody>
{
};

// A non-success body is read to at most 64 KiB, whether sent by length, until close or in chunks.
// The reader then finishes with the redirect judged from the head. The unread rest means the
// connection is not kept despite keep-alive. The 8 MiB bound only stops the loop if the cap
// failed.
TEST_P(EndlessErrorBodies, StopAfterTheCapWithTheOutcomeKept)
{
    const EndlessBody& c = GetParam();
    ReplyState state;
    WorkRecorder recorder;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, &recorder);
    reader.feed(c.head);
    ASSERT_FALSE(reader.finished());
    EXPECT_TRUE(reader.waitIsLimited());
    std::size_t fed = 0;
    while (!reader.finished() && fed < std::size_t{8} * 1024 * 1024) {
        reader.feed(c.piece);
        fed += c.piece.size();
    }
    ASSERT_TRUE(reader.finished());
    EXPECT_LE(fed, std::size_t{64} * 1024 + c.piece.size());
    EXPECT_EQ(reader.result().kind, Kind::Redirected);
    EXPECT_EQ(reader.result().message, "HTTP/1.1 302 Found");
    EXPECT_EQ(state.location, "/upload/cap");
    EXPECT_FALSE(reader.mayKeepConnection());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, EndlessErrorBodies,
    testing::Values(
        EndlessBody{"huge_length",
                    crlf("HTTP/1.1 302 Found\nConnection: keep-alive\nLocation: /upload/cap\n"
                         "Content-Length: 999999999999\n\n"),
                    std::string(1000, 'z')},
        EndlessBody{"until_close",
                    crlf("HTTP/1.1 302 Found\nConnection: keep-alive\nLocation: /upload/cap\n\n"),
                    std::string(777, 'z')},
        EndlessBody{"endless_chunks",
                    crlf("HTTP/1.1 302 Found\nConnection: keep-alive\nLocation: /upload/cap\n"
                         "Transfer-Encoding: chunked\n\n"),
                    crlf("1\nz\n")}),
    [](const testing::TestParamInfo<EndlessBody>& info) { return std::string(info.param.name); });

// Exactly 65536 bytes finishes the body normally, so keep-alive still keeps the connection.
TEST(ReplyReader, ErrorBodyOfExactlyTheCapEndsNormally)
{
    const Played played =
        play(crlf("HTTP/1.1 302 Found\nConnection: keep-alive\nLocation: /upload/e\n"
                  "Content-Length: 65536\n\n") +
                 std::string(65536, 'e'),
             false, Feeding::Whole);
    EXPECT_TRUE(played.finished);
    EXPECT_TRUE(played.keep);
}

// A success body has neither a cap nor a limited wait. 99 pieces of 10000 leave it 10000 short of
// its 1000000, and the hundredth piece finishes it.
TEST(ReplyReader, SuccessBodyIsNotCapped)
{
    ReplyState state;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, nullptr);
    reader.feed(crlf("HTTP/1.1 200 OK\nContent-Length: 1000000\n\n"));
    EXPECT_FALSE(reader.waitIsLimited());
    const std::string piece(10000, 's');
    for (int i = 0; i < 99; ++i) {
        reader.feed(piece);
    }
    EXPECT_FALSE(reader.finished());
    reader.feed(piece);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(reader.result().kind, Kind::Returned);
}

TEST(ReplyReader, BodyEventsComeOncePerReceiveBlock)
{
    Played played;
    WorkRecorder recorder;
    ReplyReader reader(played.state, ExchangeLimits{}, nullptr, &recorder);
    // 100 body bytes arrive with the head: one event for them, then blocks of 32768.
    reader.feed(crlf("HTTP/1.1 200 OK\nContent-Length: 70000\n\n") + std::string(100, 'b'));
    const std::string rest(69900, 'b');
    for (std::size_t at = 0; at < rest.size(); at += 1000) {
        reader.feed(std::string_view(rest).substr(at, 1000));
    }
    EXPECT_TRUE(reader.finished());
    // work reports the running total. A report comes each time 32768 more bytes have arrived since
    // the last one, giving 32868 and 65636, and a final one at 70000.
    EXPECT_EQ(recorder.events,
              (std::vector<WorkEvent>{begin(kRead, 70000), work(kRead, 100), work(kRead, 32868),
                                      work(kRead, 65636), work(kRead, 70000)}));
}

// 9c40 is hex for 40000. Each chunk begins its own transfer with its size, so the counts restart
// at the 2-byte chunk. Fed byte by byte, the first chunk reports at 32768 and at its end.
TEST(ReplyReader, EachChunkIsATransferOfItsOwn)
{
    const std::string big(40000, 'c');
    const Played played = play(crlf("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n9c40\n") + big +
                                   crlf("\n2\nab\n0\n\n"),
                               false, Feeding::ByteByByte);
    EXPECT_EQ(played.result.kind, Kind::Returned);
    EXPECT_EQ(played.events,
              (std::vector<WorkEvent>{begin(kRead, 40000), work(kRead, 32768), work(kRead, 40000),
                                      begin(kRead, 2), work(kRead, 2)}));
}

// Waits are unlimited while the head is read and become limited once a non-success head is judged.
// nextReadSize asks for the 10 bytes still due rather than a full block. readTimedOut ends the
// reading with Read Timeout, while the state keeps the status and location.
TEST(ReplyReader, OnlyTheBodyOfANonSuccessReplyHasLimitedWaits)
{
    ReplyState state;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, nullptr);
    EXPECT_FALSE(reader.waitIsLimited());
    reader.feed(crlf("HTTP/1.1 302 Found\nLocation: /upload/t\nContent-Length: 10\n"));
    EXPECT_FALSE(reader.waitIsLimited());
    reader.feed(crlf("\n"));
    EXPECT_TRUE(reader.waitIsLimited());
    EXPECT_EQ(reader.nextReadSize(), 10u);
    reader.readTimedOut();
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(reader.result().message, "Read Timeout");
    EXPECT_EQ(state.statusCode, 302);
    EXPECT_EQ(state.location, "/upload/t");
}

// A transport failure after the head ends the reading with its own message in place of the 404
// judgement, yet the head still counts as judged. The cut body rules out keeping the connection.
TEST(ReplyReader, TransportFailureReplacesTheJudgement)
{
    ReplyState state;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, nullptr);
    reader.feed(crlf("HTTP/1.1 404 Nope\nConnection: keep-alive\nContent-Length: 10\n\nab"));
    reader.transportFailed("Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_TRUE(reader.finished());
    EXPECT_TRUE(reader.headJudged());
    EXPECT_EQ(reader.result().message, "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_FALSE(reader.mayKeepConnection());
}

} // namespace
} // namespace tovelin
