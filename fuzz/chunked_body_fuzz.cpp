// The chunked framing of a success reply, checked against a plain model of the framing:
// which chunks arrive whole, and whether the body ends, fails or still waits.
//
// Input: byte 0 = ending (bit 0: the peer closes after the bytes), piece seed (bits 1-7,
// 0 = one piece). The rest follows the head "HTTP/1.1 200 OK" + chunked.
#include "fuzz/fuzz_check.h"
#include "upload/http/header_fields.h"
#include "upload/http/reply_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::fuzz {
namespace {

constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Outcome
{
    bool finished = false;
    std::string message;             // empty for a body read to its end
    std::vector<std::int64_t> sizes; // each chunk begun, by its announced size
    std::int64_t lastCount = 0;      // bytes of the last chunk reported
};

// The framing as a reader of lines: a line ends at LF, a CR before the LF is dropped, a
// line may hold at most kMaxLine bytes before its LF.
class Model
{
public:
    explicit Model(std::string_view bytes) : m_bytes(bytes) {}

    Outcome run(bool closes)
    {
        Outcome out;
        while (true) {
            const std::optional<std::string> sizeLine = line();
            if (!sizeLine) {
                return ended(out, closes);
            }
            const std::int64_t size = chunkSizeOf(*sizeLine);
            if (size == 0) {
                if (!line()) {
                    return ended(out, closes);
                }
                out.finished = true;
                return out;
            }
            out.sizes.push_back(size);
            const auto available = static_cast<std::int64_t>(m_bytes.size() - m_at);
            out.lastCount = std::min(size, available);
            if (available < size) {
                m_at = m_bytes.size();
                return ended(out, closes);
            }
            m_at += static_cast<std::size_t>(size);
            if (!line()) {
                return ended(out, closes);
            }
        }
    }

private:
    static constexpr std::size_t kMaxLine = 16384;

    std::optional<std::string> line()
    {
        const std::size_t lf = m_bytes.find('\n', m_at);
        const std::size_t end = lf == std::string_view::npos ? m_bytes.size() : lf;
        if (end - m_at > kMaxLine) {
            m_failure = "Max line length exceeded.";
            m_at = m_bytes.size();
            return std::nullopt;
        }
        if (lf == std::string_view::npos) {
            m_at = m_bytes.size();
            return std::nullopt;
        }
        std::string text(m_bytes.substr(m_at, lf - m_at));
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        m_at = lf + 1;
        return text;
    }

    Outcome ended(Outcome out, bool closes) const
    {
        if (!m_failure.empty()) {
            out.finished = true;
            out.message = m_failure;
        } else if (closes) {
            out.finished = true;
            out.message = "Connection Closed Gracefully.";
        }
        return out;
    }

    std::string_view m_bytes;
    std::size_t m_at = 0;
    std::string m_failure;
};

class Recorder : public WorkObserver
{
public:
    void onWorkBegin(WorkMode mode, std::int64_t countMax) override
    {
        FUZZ_CHECK(mode == WorkMode::Read);
        out.sizes.push_back(countMax);
        out.lastCount = 0;
    }
    void onWork(WorkMode mode, std::int64_t count) override
    {
        FUZZ_CHECK(mode == WorkMode::Read && !out.sizes.empty());
        FUZZ_CHECK(count > out.lastCount && count <= out.sizes.back());
        out.lastCount = count;
    }

    Outcome out;
};

Outcome play(std::string_view body, bool closes, unsigned pieceSeed)
{
    ReplyState state;
    Recorder recorder;
    ReplyReader reader(state, ExchangeLimits{}, nullptr, &recorder);
    reader.feed(kHead);
    FUZZ_CHECK(reader.headJudged() && !reader.finished());
    unsigned seed = pieceSeed;
    while (!body.empty() && !reader.finished()) {
        std::size_t piece = body.size();
        if (pieceSeed != 0) {
            seed = seed * 1103515245U + 12345U;
            piece = std::min<std::size_t>(piece, 1 + (seed >> 16) % 61);
        }
        reader.feed(body.substr(0, piece));
        body.remove_prefix(piece);
    }
    if (closes) {
        reader.peerClosed();
    }
    Outcome out = recorder.out;
    out.finished = reader.finished();
    if (out.finished) {
        const PostResult& result = reader.result();
        FUZZ_CHECK((result.kind == PostResult::Kind::Returned) == result.message.empty());
        out.message = result.message;
    }
    return out;
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin::fuzz;
    if (size < 1) {
        return 0;
    }
    const bool closes = (data[0] & 1U) != 0;
    const unsigned pieceSeed = data[0] >> 1U;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Outcome got = play(body, closes, pieceSeed);
    const Outcome expected = Model(body).run(closes);
    FUZZ_CHECK(got.finished == expected.finished);
    FUZZ_CHECK(got.message == expected.message);
    FUZZ_CHECK(got.sizes == expected.sizes);
    // Once the body ended every chunk's bytes are reported; a chunk cut short by a failure
    // or still arriving may have some unreported.
    if (expected.finished && expected.message.empty()) {
        FUZZ_CHECK(got.lastCount == expected.lastCount);
    } else {
        FUZZ_CHECK(got.lastCount <= expected.lastCount);
    }
    return 0;
}
