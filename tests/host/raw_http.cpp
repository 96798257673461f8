/*
 * Gives tests byte-exact HTTP over loopback TCP. LoopbackConnection wraps a blocking socket whose
 * reads are bounded by poll and whose sends by a 10 s send timeout. parseReply splits the received
 * bytes into a RawReply, and exchange puts these together as connect, send, read until close, and
 * parse. programUpload and programBody build the multipart upload request the hosts are tested
 * with.
 */
#include "tests/host/raw_http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

namespace tovelin::test {

LoopbackConnection::LoopbackConnection(const std::string& address, std::uint16_t port,
                                       int receiveBuffer)
{
    // A colon can only appear in an IPv6 literal such as "::1".
    const bool v6 = address.find(':') != std::string::npos;
    // SOCK_CLOEXEC keeps the socket out of child processes the tests start, so it is not held open
    // by them.
    m_socket = FileHandle(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_socket.valid()) {
        throw std::runtime_error("socket failed");
    }
    if (receiveBuffer > 0) {
        // Before connecting, so the window offered in the handshake is already small.
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    int result = -1;
    if (v6) {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
        result = ::connect(m_socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } else {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        result = ::connect(m_socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    // The socket is released before the exception leaves the constructor.
    if (result != 0) {
        close();
        throw std::runtime_error("connect to " + address + " failed");
    }
    // A loopback send never waits this long unless the peer stopped reading.
    timeval limit{10, 0};
    ::setsockopt(m_socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void LoopbackConnection::close()
{
    m_socket.reset();
}

void LoopbackConnection::finishSending()
{
    ::shutdown(m_socket.get(), SHUT_WR);
}

bool LoopbackConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, and the send timeout makes a stalled send fail after 10 s. Either way the
        // result is false, while partial sends loop until every byte is out.
        const ssize_t sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LoopbackConnection::readable(std::chrono::milliseconds wait)
{
    pollfd entry{m_socket.get(), POLLIN, 0};
    // poll reports both arriving bytes and a hang-up as readable; a timeout or an error gives
    // false.
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

std::string LoopbackConnection::receiveAll(std::chrono::milliseconds wait)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[16384];
    for (;;) {
        // The remaining time is recomputed each round, so the whole read is bounded by `wait`
        // however many chunks arrive. Stopping at zero also keeps a negative timeout, which poll
        // treats as infinite, from being passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(left)) {
            return out;
        }
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the peer closed; an error also ends the read, and whatever arrived so far is
        // returned.
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string LoopbackConnection::receiveSome(std::chrono::milliseconds wait, std::size_t most)
{
    char buffer[65536];
    for (;;) {
        // Each attempt waits the full `wait` again, including after an interrupted recv.
        if (!readable(wait)) {
            return {};
        }
        // A `most` larger than the 64 KiB buffer is cut down to it.
        const ssize_t got = ::recv(m_socket.get(), buffer, std::min(most, sizeof buffer), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
    }
}

std::string RawReply::header(const std::string& lowerName) const
{
    // With repeated header names, find returns one of them and count shows how many there are; a
    // missing name gives an empty string.
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

RawReply parseReply(std::string_view raw)
{
    RawReply reply;
    // Without a blank line ending the head, the reply stays incomplete, with status -1 and no
    // headers or body.
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return reply;
    }
    reply.complete = true;
    reply.body = std::string(raw.substr(end + 4));
    // The head keeps its last CRLF, so every line, the last one included, is found by the CRLF
    // search below.
    std::string_view head = raw.substr(0, end + 2);
    bool first = true;
    while (!head.empty()) {
        const std::size_t lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + 2);
        if (first) {
            first = false;
            reply.statusLine = std::string(line);
            const std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                // Parses the three characters after the first space: "HTTP/1.1 507 Insufficient
                // Storage" gives 507.
                reply.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            }
            continue;
        }
        // Lines without a colon are skipped.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string_view value = line.substr(colon + 1);
        // Only leading spaces are stripped; tabs and trailing spaces stay in the value.
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        reply.headers.emplace(std::move(name), std::string(value));
    }
    return reply;
}

RawReply exchange(std::uint16_t port, std::string_view request)
{
    // A failed connect throws std::runtime_error, which waitUntilServing relies on catching. The
    // reply is whatever arrives before the host closes or the default 10 s runs out.
    LoopbackConnection connection("127.0.0.1", port);
    connection.send(request);
    return parseReply(connection.receiveAll());
}

std::string programBody(std::string_view sentPath, std::string_view content)
{
    const std::string boundary(kProgramBoundary);
    // One form-data part named "file" whose filename is sentPath exactly as given, followed by the
    // raw content and the closing boundary with its trailing "--".
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
           std::string(sentPath) + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" +
           std::string(content) + "\r\n--" + boundary + "--\r\n";
}

std::string programUpload(std::string_view sentPath, std::string_view content)
{
    const std::string body = programBody(sentPath, content);
    // Content-Length is the size of the body built above, and the header lines come in a fixed
    // order.
    return "POST /upload/ HTTP/1.0\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: multipart/form-data; boundary=" +
           std::string(kProgramBoundary) +
           "\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Host: localhost\r\n"
           "Accept: text/html, */*\r\n"
           "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) "
           "Gecko/2008120122 Firefox/3.0.5\r\n"
           "\r\n" +
           body;
}

std::string uploadIdOf(const RawReply& reply)
{
    // Drops the 8-character "/upload/" prefix without checking it; a Location shorter than that,
    // including a missing one (empty), makes substr throw std::out_of_range.
    return reply.header("location").substr(std::string("/upload/").size());
}

} // namespace tovelin::test
