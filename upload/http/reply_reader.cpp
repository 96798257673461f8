/*
 * Turns fed bytes into one PostResult through a phase machine: feed walks line phases one byte at
 * a time through takeLineByte and onLine, and body phases in runs through takeBodyBytes.
 * completeHead judges each head, going back to the status line after an interim one, and startBody
 * picks the body framing. finishReply and fail both set Phase::Done, after which feed, peerClosed
 * and readTimedOut change nothing. The caller sizes its waits and reads with waitIsLimited and
 * nextReadSize, and the ReplyState it lends is filled in place, so it always shows the latest
 * head. Body progress reaches the observer in receiveBlock steps.
 */
#include "upload/http/reply_reader.h"

#include "base/text_pieces.h"
#include "upload/http/header_fields.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tovelin {

namespace {

// Failure text for a close that leaves the reply incomplete; peerClosed uses it for every phase it
// cannot finish.
constexpr char kClosedGracefully[] = "Connection Closed Gracefully.";

// An absent header never asks; otherwise its whole value is compared with keep-alive through
// equalsIgnoringCase.
bool asksKeepAlive(const std::optional<std::string>& value)
{
    return value && equalsIgnoringCase(*value, "keep-alive");
}

} // namespace

// The limits are kept as validated() returns them; the ReplyState is held by reference, so it must
// outlive the reader.
ReplyReader::ReplyReader(ReplyState& state, const ExchangeLimits& limits,
                         HeaderBlockHandler onHeaderBlock, WorkObserver* observer)
    : m_state(state), m_limits(limits.validated()), m_onHeaderBlock(std::move(onHeaderBlock)),
      m_observer(observer)
{
    m_line.reserve(256);
}

void ReplyReader::feed(std::string_view bytes)
{
    while (!bytes.empty() && m_phase != Phase::Done) {
        switch (m_phase) {
        case Phase::FixedBody:
        case Phase::ChunkData:
        case Phase::UntilClose:
            bytes.remove_prefix(takeBodyBytes(bytes));
            break;
        default: {
            // Only header-line bytes count, CR LF included; status-line bytes are not, and onLine
            // resets the count when a status line ends.
            if (m_phase == Phase::HeaderLines && ++m_headerBytes > m_limits.maxHeaderBlock) {
                fail("Max header size exceeded.");
                break;
            }
            if (isBodyPhase() && m_judgement != ReplyJudgement::Success) {
                // Hitting the cap on a framing byte ends a non-success reply as it stands;
                // m_capped then keeps mayKeepConnection false, since the rest of the body is still
                // unread.
                if (m_errorBodyBytes >= m_limits.maxErrorBody) {
                    m_capped = true;
                    finishReply();
                    break;
                }
                ++m_errorBodyBytes;
            }
            const char c = bytes.front();
            bytes.remove_prefix(1);
            // When takeLineByte fails the reader, it returns false and the loop ends through
            // Phase::Done.
            if (takeLineByte(c)) {
                onLine();
            }
            break;
        }
        }
    }
    if (m_arrivalPending) {
        // The body bytes that came together with the head count as one piece.
        m_arrivalPending = false;
        flushWork();
    }
}

// A bare LF also ends a line, and a CR is dropped only directly before the LF. A CR still counts
// toward maxLineLength while it waits in m_line: with a limit of 8, an 8-byte line fails at its
// CR.
bool ReplyReader::takeLineByte(char c)
{
    if (c == '\n') {
        if (!m_line.empty() && m_line.back() == '\r') {
            m_line.pop_back();
        }
        return true;
    }
    if (m_line.size() >= m_limits.maxLineLength) {
        fail("Max line length exceeded.");
        return false;
    }
    m_line.push_back(c);
    return false;
}

// m_line is moved out and cleared so it collects the next line. A status line resets the per-head
// state, so after an interim 100 the final head's lines and Location replace the interim ones.
void ReplyReader::onLine()
{
    std::string line = std::move(m_line);
    m_line.clear();
    switch (m_phase) {
    case Phase::StatusLine:
        m_state.statusCode = statusCodeOf(line);
        m_state.statusLine = std::move(line);
        m_state.headerLines.clear();
        m_state.location.clear();
        m_headerBytes = 0;
        m_keepAliveAsked = false;
        m_phase = Phase::HeaderLines;
        break;
    case Phase::HeaderLines:
        if (line.empty()) {
            completeHead(false);
        } else {
            m_state.headerLines.push_back(std::move(line));
        }
        break;
    // A zero size ends the chunks; each other size starts its own counted transfer, so the
    // observer gets one onWorkBegin per chunk.
    case Phase::ChunkSize: {
        const std::int64_t size = chunkSizeOf(line);
        if (size == 0) {
            m_phase = Phase::Trailer;
        } else {
            m_remaining = size;
            beginTransfer(size);
            m_phase = Phase::ChunkData;
        }
        break;
    }
    // The line after a chunk's data is consumed without being looked at, then the next size line
    // is read.
    case Phase::ChunkDataEnd:
        m_phase = Phase::ChunkSize;
        break;
    // The line after the zero size line finishes the reply.
    case Phase::Trailer:
        finishReply();
        break;
    default:
        break;
    }
}

// Location is stored and the head handed to m_onHeaderBlock before judging, so interim heads reach
// the handler too. cutShort means the connection ended the head instead of an empty line: a
// success head cut short fails, other final heads go on to their body.
void ReplyReader::completeHead(bool cutShort)
{
    const std::vector<std::string>& lines = m_state.headerLines;
    m_state.location = headerValue(lines, "Location").value_or(std::string());
    if (m_onHeaderBlock) {
        m_onHeaderBlock(lines);
    }
    m_judgement = judgeReply(m_state.statusCode, m_state.location);
    // Recomputed for each head, so only the final head decides; either header may ask.
    m_keepAliveAsked = asksKeepAlive(headerValue(lines, "Connection")) ||
                       asksKeepAlive(headerValue(lines, "Proxy-Connection"));
    if (m_judgement == ReplyJudgement::Interim) {
        m_phase = Phase::StatusLine;
        return;
    }
    // Set only past the interim return, so headJudged stays false until a final head arrives.
    m_headJudged = true;
    if (m_judgement == ReplyJudgement::Success && cutShort) {
        fail("Undefined situation");
        return;
    }
    // A 204 success ends here with no body, whatever its framing headers say.
    if (m_judgement == ReplyJudgement::Success && m_state.statusCode == 204) {
        finishReply();
        return;
    }
    startBody();
}

// A Content-Length of 1 or more wins even beside chunked; chunked is used otherwise; with neither
// and no length value the body runs until the peer closes; a length below 1 without chunked ends
// the reply at once. So Content-Length: 0 with Transfer-Encoding: chunked reads chunks.
void ReplyReader::startBody()
{
    const std::vector<std::string>& lines = m_state.headerLines;
    std::optional<std::int64_t> length;
    if (std::optional<std::string> value = headerValue(lines, "Content-Length")) {
        length = contentLengthOf(*value);
    }
    const std::optional<std::string> encoding = headerValue(lines, "Transfer-Encoding");
    if (length && *length >= 1) {
        m_remaining = *length;
        m_phase = Phase::FixedBody;
        beginTransfer(*length);
        // Only a fixed body groups the bytes that came with the head into one onWork; feed flushes
        // them at its end.
        m_arrivalPending = true;
    } else if (encoding && encoding->find("chunked") != std::string::npos) {
        m_phase = Phase::ChunkSize;
    } else if (!length) {
        m_phase = Phase::UntilClose;
        beginTransfer(0);
    } else {
        finishReply();
    }
}

// n is capped by what is left of the fixed body or chunk, so later bytes stay in the view for line
// phases, and for a non-success reply by the room left under maxErrorBody. With a cap of 100, 90
// counted and 50 bytes fed, n is 10 and the count reaches 100. When no room is left, n is 0 and
// the capped branch still finishes, so feed's loop cannot stall.
std::size_t ReplyReader::takeBodyBytes(std::string_view bytes)
{
    const bool errorBody = m_judgement != ReplyJudgement::Success;
    std::size_t n = bytes.size();
    if (m_phase != Phase::UntilClose) {
        n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n), m_remaining));
    }
    if (errorBody) {
        n = std::min(n, m_limits.maxErrorBody - std::min(m_errorBodyBytes, m_limits.maxErrorBody));
        m_errorBodyBytes += n;
    }
    bool ended = false;
    // An until-close body has no count to end on; only peerClosed finishes it.
    if (m_phase != Phase::UntilClose) {
        m_remaining -= static_cast<std::int64_t>(n);
        ended = m_remaining == 0;
    }
    countBodyBytes(n, ended);
    // A body that ends exactly at the cap takes this branch and finishes normally, without
    // m_capped.
    if (ended) {
        if (m_phase == Phase::FixedBody) {
            finishReply();
        } else {
            m_phase = Phase::ChunkDataEnd;
        }
    } else if (errorBody && m_errorBodyBytes >= m_limits.maxErrorBody) {
        // Nothing uses this body; a host must not hold the exchange by streaming it.
        flushWork();
        m_capped = true;
        finishReply();
    }
    return n;
}

// expected is the body length, the chunk size, or 0 for an until-close body.
void ReplyReader::beginTransfer(std::int64_t expected)
{
    m_transferred = 0;
    m_unreported = 0;
    if (m_observer) {
        m_observer->onWorkBegin(WorkMode::Read, expected);
    }
}

// Reports at each whole receiveBlock crossed: with a block of 4096 and 10000 bytes at once, onWork
// gets 4096 then 8192, and 1808 stay unreported until the next block or the end.
void ReplyReader::countBodyBytes(std::size_t n, bool transferEnded)
{
    m_transferred += static_cast<std::int64_t>(n);
    m_unreported += static_cast<std::int64_t>(n);
    if (m_arrivalPending) {
        return;
    }
    const auto block = static_cast<std::int64_t>(m_limits.receiveBlock);
    while (m_unreported >= block) {
        m_unreported -= block;
        if (m_observer) {
            m_observer->onWork(WorkMode::Read, m_transferred - m_unreported);
        }
    }
    if (transferEnded) {
        flushWork();
    }
}

// Reports the running total only when bytes are unreported, so a flush after a block boundary does
// not repeat a count.
void ReplyReader::flushWork()
{
    if (m_unreported > 0) {
        m_unreported = 0;
        if (m_observer) {
            m_observer->onWork(WorkMode::Read, m_transferred);
        }
    }
}

// Loops because one step may move to another phase instead of Done: a cut-short head can start a
// body that the next pass finishes or fails. A cut-short fixed body finishes with what arrived, as
// an until-close body does; chunks, an interim head or a bare status line fail.
void ReplyReader::peerClosed()
{
    m_peerClosed = true;
    m_arrivalPending = false;
    while (m_phase != Phase::Done) {
        switch (m_phase) {
        case Phase::StatusLine:
            fail(kClosedGracefully);
            break;
        case Phase::HeaderLines:
            // A partial line is lost; the whole lines read so far are the header block.
            if (m_state.headerLines.empty()) {
                fail(kClosedGracefully);
            } else {
                completeHead(true);
            }
            break;
        case Phase::FixedBody:
        case Phase::UntilClose:
            flushWork();
            finishReply();
            break;
        default:
            fail(kClosedGracefully);
            break;
        }
    }
}

void ReplyReader::readTimedOut()
{
    if (m_phase != Phase::Done) {
        fail("Read Timeout");
    }
}

// m_peerClosed is set even after Done, so a finished reply's connection is not kept open.
void ReplyReader::transportFailed(std::string message)
{
    m_peerClosed = true;
    if (m_phase != Phase::Done) {
        fail(std::move(message));
    }
}

bool ReplyReader::isBodyPhase() const
{
    switch (m_phase) {
    case Phase::FixedBody:
    case Phase::ChunkSize:
    case Phase::ChunkData:
    case Phase::ChunkDataEnd:
    case Phase::Trailer:
    case Phase::UntilClose:
        return true;
    default:
        return false;
    }
}

bool ReplyReader::waitIsLimited() const
{
    return isBodyPhase() && m_judgement != ReplyJudgement::Success;
}

// Never asks past a fixed body's end, so a kept connection's later bytes stay unread, nor past the
// error-body cap; never 0. With a block of 4096 and 300 bytes left, it is 300.
std::size_t ReplyReader::nextReadSize() const
{
    std::size_t n = m_limits.receiveBlock;
    if (m_phase == Phase::FixedBody) {
        n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n), m_remaining));
    }
    if (waitIsLimited() && m_errorBodyBytes < m_limits.maxErrorBody) {
        n = std::min(n, m_limits.maxErrorBody - m_errorBodyBytes);
    }
    return std::max<std::size_t>(n, 1);
}

bool ReplyReader::mayKeepConnection() const
{
    return m_keepAliveAsked && !m_peerClosed && !m_capped;
}

// Success carries no message; a redirect or error carries the status line. All three carry the
// code and Location.
void ReplyReader::finishReply()
{
    m_result = {};
    switch (m_judgement) {
    case ReplyJudgement::Success:
        m_result.kind = PostResult::Kind::Returned;
        break;
    case ReplyJudgement::Redirect:
        m_result.kind = PostResult::Kind::Redirected;
        m_result.message = m_state.statusLine;
        break;
    default:
        m_result.kind = PostResult::Kind::Failed;
        m_result.message = m_state.statusLine;
        break;
    }
    m_result.statusCode = m_state.statusCode;
    m_result.location = m_state.location;
    m_phase = Phase::Done;
}

void ReplyReader::fail(std::string message)
{
    m_result = {};
    m_result.kind = PostResult::Kind::Failed;
    m_result.message = std::move(message);
    // A head read before the failure still tells what the host answered.
    m_result.statusCode = m_state.statusCode;
    m_result.location = m_state.location;
    m_phase = Phase::Done;
}

} // namespace tovelin
