#pragma once

#include "host/part_head.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tovelin {

// A multipart/form-data body read as it streams in, in pieces of any size: each part's
// head is handed over once whole, then the part's content piece by piece, never gathered.
class FormDataReader
{
public:
    using HeadHandler = std::function<bool(const PartHead&)>;
    using ContentHandler = std::function<bool(const char*, std::size_t)>;

    // Handlers return false to stop the reading.
    FormDataReader(std::string_view boundary, HeadHandler onHead, ContentHandler onContent);

    // False when the body is malformed or a handler stopped it; later calls do nothing.
    bool feed(std::string_view bytes);
    // The closing delimiter has been read.
    bool complete() const { return m_state == State::Done; }

    // A part head longer than this is not a client's but an attack on memory.
    static constexpr std::size_t kMaxHeadBytes = std::size_t{16} * 1024;

private:
    enum class State
    {
        Preamble,
        AfterDelimiter,
        Head,
        Content,
        Done,
        Failed,
    };

    bool step();
    bool emit(std::size_t length);

    std::string m_delimiter; // CR LF "--" boundary
    HeadHandler m_onHead;
    ContentHandler m_onContent;
    std::string m_pending;
    State m_state = State::Preamble;
};

} // namespace tovelin
