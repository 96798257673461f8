// The reply reader fed a hostile host's bytes in pieces the input chooses, ending in a
// close, a time-out or a transport failure. Checks the caps, the texts, the reply state,
// the work events, and that how the bytes were cut never changes the outcome.
//
// Input: byte 0 = ending (bits 0-1: none, close, time-out, failure), small limits (bit 2),
// piece seed (bits 3-7, 0 = one piece); with small limits, bytes 1-4 = line length, header
// block / 4, error body, receive block. The rest is the reply.
#include "fuzz/fuzz_check.h"
#include "upload/http/header_fields.h"
#include "upload/http/reply_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::fuzz {
namespace {

// The text passed to transportFailed; checkState accepts it as a Failed message only when the
// ending was Failure.
constexpr char kTransportText[] = "Socket Error # 10054\r\nConnection reset by peer.";

// One work transfer the observer saw, opened by onWorkBegin.
struct Transfer
{
    // The countMax given to onWorkBegin; 0 means no upper bound is checked.
    std::int64_t expected = 0;
    std::int64_t last = 0; // the cumulative count last reported
};

// Checks that every work event is a read and that onWork follows an onWorkBegin. Each onWorkBegin
// opens a new Transfer, and onWork advances only the latest one.
class CheckedObserver : public WorkObserver
{
public:
    void onWorkBegin(WorkMode mode, std::int64_t countMax) override
    {
        FUZZ_CHECK(mode == WorkMode::Read);
        FUZZ_CHECK(countMax >= 0);
        transfers.push_back({countMax, 0});
    }
    void onWork(WorkMode mode, std::int64_t count) override
    {
        FUZZ_CHECK(mode == WorkMode::Read);
        FUZZ_CHECK(!transfers.empty());
        Transfer& t = transfers.back();
        // Counts must strictly grow, so a repeated or zero-byte report fails.
        FUZZ_CHECK(count > t.last);
        // With countMax 100, reports of 40 and then 100 pass, but 101 fails.
        FUZZ_CHECK(t.expected == 0 || count <= t.expected);
        t.last = count;
    }

    std::vector<Transfer> transfers;
};

// What one play leaves behind, so a run fed in pieces can be compared with one fed whole.
struct Run
{
    ReplyState state;
    PostResult result;
    bool finished = false;
    bool keep = false;
    bool headJudged = false;
    // The countMax of each transfer in order, comparing how many transfers began and what each
    // expected.
    std::vector<std::int64_t> begins;
    // How many times the header callback fired.
    std::size_t headerBlocks = 0;
};

enum class Ending
{
    None,
    Close,
    TimeOut,
    Failure
};

// A 2xx reply carrying a Location, such as a 204 with "Location: /x", counts as non-success here,
// so the error-body cap and the Redirected checks apply to it.
bool isSuccess(const ReplyState& state)
{
    return state.statusCode >= 200 && state.statusCode <= 299 && state.location.empty();
}

// Feeds the reply until it is used up or the reader finishes, then applies the ending. Bytes left
// once the reader finishes are never fed.
Run play(std::string_view reply, const ExchangeLimits& limits, Ending ending, unsigned pieceSeed)
{
    Run run;
    CheckedObserver observer;
    // The callback checks that the lines it is given match, in number, the lines already held in
    // the state when it fires.
    ReplyReader reader(
        run.state, limits,
        [&](const std::vector<std::string>& lines) {
            ++run.headerBlocks;
            FUZZ_CHECK(lines.size() == run.state.headerLines.size());
        },
        &observer);
    // nextReadSize is checked against the validated receive block, not the raw one, because the
    // raw value may be 0.
    const std::size_t block = limits.validated().receiveBlock;
    unsigned seed = pieceSeed;
    while (!reply.empty() && !reader.finished()) {
        const std::size_t want = reader.nextReadSize();
        // The size asked for only bounds this check; the piece fed below may be longer than asked.
        FUZZ_CHECK(want >= 1 && want <= block);
        std::size_t piece = reply.size();
        // A seed of 0 feeds the reply in one piece. Otherwise the pieces are 1 to 97 bytes long:
        // from seed 1 the next seed is 1103527590, 1103527590 >> 16 is 16838, 16838 % 97 is 57, so
        // the piece is 58 bytes.
        if (pieceSeed != 0) {
            seed = seed * 1103515245U + 12345U;
            piece = std::min<std::size_t>(piece, 1 + (seed >> 16) % 97);
        }
        reader.feed(reply.substr(0, piece));
        reply.remove_prefix(piece);
    }
    // The ending comes after all the bytes; None may leave the reader unfinished.
    switch (ending) {
    case Ending::None:
        break;
    case Ending::Close:
        reader.peerClosed();
        break;
    case Ending::TimeOut:
        reader.readTimedOut();
        break;
    case Ending::Failure:
        reader.transportFailed(kTransportText);
        break;
    }
    run.finished = reader.finished();
    // Any ending other than None must finish the reader.
    FUZZ_CHECK(ending == Ending::None || run.finished);
    // The result is read only once the reader has finished; otherwise a default is stored, so the
    // later comparisons still work.
    run.result = run.finished ? reader.result() : PostResult{};
    run.keep = reader.mayKeepConnection();
    run.headJudged = reader.headJudged();
    // The error-body cap is checked against the raw limit on each transfer's final count.
    for (const Transfer& t : observer.transfers) {
        run.begins.push_back(t.expected);
        // A non-success reply's body is capped.
        if (run.headJudged && !isSuccess(run.state)) {
            FUZZ_CHECK(static_cast<std::size_t>(t.last) <= limits.maxErrorBody);
        }
    }
    return run;
}

// The caller passes validated limits, so the caps are the ones the reader enforces.
void checkState(const Run& run, const ExchangeLimits& limits, Ending ending)
{
    const ReplyState& state = run.state;
    // The status code must always be the one derived from the status line, even before the reader
    // finishes.
    FUZZ_CHECK(state.statusCode == statusCodeOf(state.statusLine));
    FUZZ_CHECK(state.statusLine.find('\n') == std::string::npos);
    FUZZ_CHECK(state.statusLine.size() <= limits.maxLineLength);
    std::size_t headerBytes = 0;
    for (const std::string& line : state.headerLines) {
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() <= limits.maxLineLength);
        // Each line counts its length plus one, so two lines of 10 and 20 bytes count 32 against
        // the header block.
        headerBytes += line.size() + 1;
    }
    FUZZ_CHECK(headerBytes <= limits.maxHeaderBlock);
    // Location and the header callback are only checked once the head has been judged.
    if (run.headJudged) {
        FUZZ_CHECK(state.location == headerValue(state.headerLines, "Location").value_or(""));
        FUZZ_CHECK(run.headerBlocks >= 1);
    }
    // Checks on the result apply only to a finished reader.
    if (!run.finished) {
        return;
    }
    const std::string& message = run.result.message;
    switch (run.result.kind) {
    case PostResult::Kind::Returned:
        FUZZ_CHECK(run.headJudged && isSuccess(state));
        FUZZ_CHECK(message.empty());
        break;
    case PostResult::Kind::Redirected:
        FUZZ_CHECK(run.headJudged && !isSuccess(state));
        FUZZ_CHECK(message == state.statusLine);
        // A 302 without a Location passes; a 304 without a Location fails.
        FUZZ_CHECK(!state.location.empty() ||
                   (state.statusCode >= 300 && state.statusCode <= 399 && state.statusCode != 304));
        break;
    case PostResult::Kind::Failed:
        // The status line only once the reply was judged; otherwise one of the fixed texts.
        FUZZ_CHECK((run.headJudged && message == state.statusLine) ||
                   message == "Connection Closed Gracefully." ||
                   message == "Max line length exceeded." ||
                   message == "Max header size exceeded." ||
                   (run.headJudged && message == "Undefined situation") ||
                   (ending == Ending::TimeOut && message == "Read Timeout") ||
                   (ending == Ending::Failure && message == kTransportText));
        break;
    case PostResult::Kind::Cancelled:
        // play never cancels, so a Cancelled result always fails.
        FUZZ_CHECK(false);
    }
    // The result carries the reply state that the exchange leaves behind.
    FUZZ_CHECK(run.result.statusCode == state.statusCode);
    FUZZ_CHECK(run.result.location == state.location);
    // The connection may be kept only when no ending was applied or the read timed out.
    FUZZ_CHECK(!run.keep || ending == Ending::None || ending == Ending::TimeOut);
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    using namespace tovelin::fuzz;
    if (size < 1) {
        return 0;
    }
    // Bits 0-1 map straight onto the Ending values in declaration order.
    const auto ending = static_cast<Ending>(data[0] & 3U);
    const bool smallLimits = (data[0] & 4U) != 0;
    const unsigned pieceSeed = data[0] >> 3U;
    std::size_t at = 1;
    ExchangeLimits limits;
    if (smallLimits) {
        // Small limits need bytes 1-4, so shorter inputs are skipped.
        if (size < 5) {
            return 0;
        }
        limits.maxLineLength = data[1];
        limits.maxHeaderBlock = std::size_t{data[2]} * 4;
        limits.maxErrorBody = data[3];
        // This gives 0 to 19; a 0 is left for validated() to handle.
        limits.receiveBlock = data[4] % 20U;
        at = 5;
    }
    const std::string_view reply(reinterpret_cast<const char*>(data) + at, size - at);

    // The limits are passed raw, and play validates them itself to get the block.
    const Run cut = play(reply, limits, ending, pieceSeed);
    checkState(cut, limits.validated(), ending);
    // When the reply was cut, a second run fed in one piece must reach the same outcome, state and
    // transfer sizes.
    if (pieceSeed != 0) {
        const Run whole = play(reply, limits, ending, 0);
        FUZZ_CHECK(whole.finished == cut.finished);
        FUZZ_CHECK(whole.result.kind == cut.result.kind);
        FUZZ_CHECK(whole.result.message == cut.result.message);
        FUZZ_CHECK(whole.result.statusCode == cut.result.statusCode);
        FUZZ_CHECK(whole.keep == cut.keep);
        FUZZ_CHECK(whole.state.statusLine == cut.state.statusLine);
        FUZZ_CHECK(whole.state.headerLines == cut.state.headerLines);
        FUZZ_CHECK(whole.state.location == cut.state.location);
        FUZZ_CHECK(whole.begins == cut.begins);
    }
    return 0;
}
