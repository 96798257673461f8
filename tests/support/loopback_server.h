#pragma once

#include "tests/support/connection_record.h"
#include "tests/support/connection_server.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tovelin::test {

// One thing the server does on a connection, in script order.
struct Step
{
    enum class Kind
    {
        ReadRequest,          // the head and as many body bytes as its Content-Length says
        ReadHead,             // the head only; the body stays in the socket
        ReadBody,             // the rest of the body the last head announced, `bodyLimit` bytes
                              // of it in all at most
        Send,                 // the bytes in one write
        SendByteByByte,       // one write per byte, `pause` between them
        Pause,                // do nothing for `pause`
        Close,                // orderly close
        Reset,                // close with a reset
        Hold,                 // keep the connection open, reading nothing, until the peer closes
                              // (with a small receiveBuffer the client's send then blocks)
        HoldUntilSendBlocked, // as Hold, but only until the client's send blocks
        Drain,                // read and drop until the peer closes
        StreamForever,        // send `bytes` again and again until the peer goes away
    };

    Kind kind;
    std::string bytes;
    std::chrono::milliseconds pause{0};
    std::size_t slice = 0; // ReadRequest: bytes per read at most, 0 for no limit
    std::uint64_t bodyLimit = std::uint64_t(-1); // ReadBody: body bytes read in all at most

    static Step readRequest() { return {Kind::ReadRequest, {}, {}, 0}; }
    // A slow reader: at most `slice` bytes per read, `pause` after each.
    static Step readRequestSlowly(std::size_t slice, std::chrono::milliseconds pause)
    {
        return {Kind::ReadRequest, {}, pause, slice};
    }
    static Step readHead() { return {Kind::ReadHead, {}, {}, 0}; }
    // After readHead: the body, or only its first `limit` bytes (those the head's reads
    // took count).
    static Step readBody(std::uint64_t limit = std::uint64_t(-1))
    {
        return {Kind::ReadBody, {}, {}, 0, limit};
    }
    static Step send(std::string bytes) { return {Kind::Send, std::move(bytes), {}, 0}; }
    static Step sendByteByByte(std::string bytes, std::chrono::milliseconds gap = {})
    {
        return {Kind::SendByteByByte, std::move(bytes), gap, 0};
    }
    static Step pauseFor(std::chrono::milliseconds time) { return {Kind::Pause, {}, time, 0}; }
    static Step close() { return {Kind::Close, {}, {}, 0}; }
    static Step reset() { return {Kind::Reset, {}, {}, 0}; }
    static Step hold() { return {Kind::Hold, {}, {}, 0}; }
    static Step holdUntilSendBlocked() { return {Kind::HoldUntilSendBlocked, {}, {}, 0}; }
    static Step drain() { return {Kind::Drain, {}, {}, 0}; }
    static Step streamForever(std::string bytes)
    {
        return {Kind::StreamForever, std::move(bytes), {}, 0};
    }
};

using Script = std::vector<Step>;

struct ServerOptions
{
    bool ipv6 = false;
    // The last script serves every connection past the list (a host that answers alike).
    bool repeatLastScript = false;
    // SO_RCVBUF of the accepted sockets, 0 for the system's. A small buffer and a script
    // that stops reading make the client's sends block for real.
    int receiveBuffer = 0;
    // How many received bytes a record keeps (the counts go on); large uploads need not
    // sit in memory twice.
    std::size_t keepReceived = std::size_t(-1);
    // Accept nothing and let the accept queue fill: new connections get no answer at all.
    bool neverAccept = false;
};

// A loopback server playing one script per accepted connection (the n-th connection gets
// the n-th script), each on its own thread. It answers "Expect: 100-continue" as a host
// would. Every wait is bounded; the destructor stops all scripts and closes every socket.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::vector<Script> scripts, ServerOptions options = {});
    ~LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    LoopbackServer(LoopbackServer&&) = delete;
    LoopbackServer& operator=(LoopbackServer&&) = delete;

    std::uint16_t port() const { return m_core.port(); }
    std::string url(const std::string& path = "/upload/") const;

    // Waits (bounded) until `count` connections ran their scripts to the end.
    bool waitFinished(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits (bounded) until connection `index`, holding, saw the client's send block: bytes
    // wait unread and their count has stood still for a while.
    bool waitSendBlocked(std::size_t index, std::chrono::milliseconds limit);
    // Waits (bounded) until connection `index` saw its peer close.
    bool waitPeerClosed(std::size_t index, std::chrono::milliseconds limit);
    std::vector<ConnectionRecord> records() const { return m_core.records(); }
    std::size_t accepted() const { return m_core.accepted(); }

private:
    bool run(ServedConnection& connection) const;
    const Script* scriptFor(std::size_t index) const;

    std::vector<Script> m_scripts;
    ServerOptions m_options;
    // Last: it ends the scripts' threads before what they use goes.
    ConnectionServer m_core;
};

// An HTTP/1.0 reply with Content-Length and the given extra header lines.
std::string reply(const std::string& statusLine, const std::string& headers = {},
                  const std::string& body = {});
// The head of a request as the server saw it, split into lines without CR LF.
std::vector<std::string> headLines(const std::string& request);
// The bytes after the head.
std::string bodyOf(const std::string& request);

} // namespace tovelin::test
