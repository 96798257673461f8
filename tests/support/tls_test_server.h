#pragma once

#include "tests/support/connection_record.h"
#include "tests/support/connection_server.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tovelin::test {

// A loopback HTTPS server playing one script per accepted connection (the n-th connection
// gets the n-th script), each on its own thread: a well-behaved TLS peer, or one of the
// hostile ones a client must survive. Every wait is bounded; the destructor ends all.
class TlsTestServer
{
public:
    enum class Behaviour
    {
        Serve,              // handshake, read one request whole, send `reply`, close
        StallHandshake,     // take the client's hello, then say nothing until it goes
        CloseMidHandshake,  // take the client's hello, then close
        AnswerInPlainText,  // take the client's hello, then send `reply` unencrypted, close
        HoldAfterHandshake, // handshake, then read nothing until the client goes
    };

    struct Script
    {
        Behaviour behaviour = Behaviour::Serve;
        std::string certificate; // PEM files of the server's certificate and key
        std::string key;
        std::string reply;
        // The newest TLS version offered (an OpenSSL version number); 0 for any.
        int maxVersion = 0;
    };

    using Record = ConnectionRecord;

    explicit TlsTestServer(std::vector<Script> scripts);
    ~TlsTestServer() = default;
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;
    TlsTestServer(TlsTestServer&&) = delete;
    TlsTestServer& operator=(TlsTestServer&&) = delete;

    std::uint16_t port() const { return m_core.port(); }
    // "https://<host>:<port><path>".
    std::string url(const std::string& path = "/upload/",
                    const std::string& host = "127.0.0.1") const;

    // Waits (bounded) until `count` connections ran their scripts to the end.
    bool waitFinished(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return m_core.waitFinished(count, limit);
    }
    std::vector<Record> records() const { return m_core.records(); }
    std::size_t accepted() const { return m_core.accepted(); }

private:
    bool run(ServedConnection& connection) const;

    std::vector<Script> m_scripts;
    // Last: it ends the scripts' threads before what they use goes.
    ConnectionServer m_core;
};

} // namespace tovelin::test
