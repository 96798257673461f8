#pragma once

#include "base/file_handle.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::test {

// A conversation with a child over its standard input and output: a connected pair of local
// stream sockets, each end closed on exec. The child's end goes to it through ChildProcess's
// fdMap, as fd 0 and 1; the test talks on its own. Unlike a pipe's, a write to a child that
// has gone fails rather than raising SIGPIPE.
class ChildChannel
{
public:
    ChildChannel();

    bool valid() const { return m_ours.valid() && m_theirs.valid(); }
    // The child's end, for fdMap.
    int childEnd() const { return m_theirs.get(); }
    // Once the child has its copy: the child's end closes here, so the child's going ends
    // the stream.
    void handedOver() { m_theirs.reset(); }

    // Writes the line and its newline; false when the child does not take it.
    bool sendLine(std::string_view line);
    // The next line the child writes, without its newline; nothing when the stream ends or
    // the wait runs out first.
    std::optional<std::string> receiveLine(std::chrono::milliseconds wait);

private:
    FileHandle m_ours;
    FileHandle m_theirs;
    // What was read past the last line handed out.
    std::string m_pending;
};

} // namespace tovelin::test
