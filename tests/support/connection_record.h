#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tovelin::test {

// What happened on one accepted connection. The scripted plain server fills every field but
// handshakeDone; the TLS server fills received, handshakeDone, peerClosed and finished.
struct ConnectionRecord
{
    std::chrono::steady_clock::time_point acceptedAt{};
    std::chrono::steady_clock::time_point peerClosedAt{}; // when peerClosed was first seen
    std::string received;            // the bytes read from the client (see keepReceived); over
                                     // TLS the plaintext request, or the raw bytes before a
                                     // handshake that never happened
    std::uint64_t bytesReceived = 0; // every byte read from the client
    std::uint64_t bodyBytes = 0;     // of those, the bytes after the request's head
    std::uint64_t bytesSent = 0;     // bytes written to the client
    double longestBodyGapMs = 0;     // the longest wait between two reads of body bytes
    bool requestComplete = false;    // a ReadRequest got the whole Content-Length
    bool peerClosed = false;         // the client closed its end while the script watched
    bool finished = false;           // the script ran to its end and the socket is closed
    bool sendBlocked = false;        // during Hold, the unread bytes stopped growing
    bool handshakeDone = false;      // the server side finished its TLS handshake

    void sawPeerClose()
    {
        if (!peerClosed) {
            peerClosed = true;
            peerClosedAt = std::chrono::steady_clock::now();
        }
    }
};

} // namespace tovelin::test
