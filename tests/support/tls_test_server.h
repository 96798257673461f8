#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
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

    struct Record
    {
        std::string received;       // the plaintext request, or the raw bytes before a
                                    // handshake that never happened
        bool handshakeDone = false; // the server side finished its handshake
        bool peerClosed = false;    // the client closed while the script waited on it
        bool finished = false;      // the script ran to its end
    };

    explicit TlsTestServer(std::vector<Script> scripts);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://<host>:<port><path>".
    std::string url(const std::string& path = "/upload/",
                    const std::string& host = "127.0.0.1") const;

    // Waits (bounded) until `count` connections ran their scripts to the end.
    bool waitFinished(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<Record> records() const;
    std::size_t accepted() const;

private:
    void acceptLoop();
    void run(std::size_t index, int fd);
    void update(std::size_t index, const Record& record);

    std::vector<Script> m_scripts;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
    std::vector<int> m_open; // connection sockets still open, for the destructor to end
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace tovelin::test
