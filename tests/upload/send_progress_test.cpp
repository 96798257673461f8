// Work events on the send side when the system takes the body in pieces: a host with a
// small receive buffer stops reading after the head until the client's socket is full,
// so the send call that fills it takes less than it was offered.
#include "tests/upload/test_files.h"
#include "tests/upload/work_recorder.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;

constexpr int kReceiveBuffer = 4096;
// Long enough for the client to fill its socket; larger than the most the system lets a
// socket hold (4 MiB by default), so it cannot all go out at once.
constexpr auto kPauseAfterHead = 300ms;
constexpr std::uintmax_t kFileLength = std::uintmax_t{6} * 1024 * 1024;

// Reads the head, pauses, then reads up to `stopAfter` body bytes and answers with a
// redirect, or resets the connection when it stopped early.
class SlowHost
{
public:
    explicit SlowHost(std::size_t stopAfter = SIZE_MAX) : m_stopAfter(stopAfter)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listening, so the accepted socket inherits it.
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SlowHost()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    SlowHost(const SlowHost&) = delete;
    SlowHost& operator=(const SlowHost&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/upload/"; }
    // Body bytes read; valid once the post has returned.
    std::size_t bodyRead() const { return m_bodyRead; }

private:
    void serve()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        pollfd entry{m_listen, POLLIN, 0};
        if (::poll(&entry, 1, 30000) <= 0) {
            return;
        }
        const int fd = ::accept(m_listen, nullptr, nullptr);
        std::string head;
        std::size_t length = 0;
        std::size_t bodyRead = 0;
        bool headDone = false;
        std::vector<char> buffer(65536);
        while (!m_stop && std::chrono::steady_clock::now() < deadline &&
               (!headDone || bodyRead < std::min(length, m_stopAfter))) {
            std::size_t want = headDone ? std::min(length, m_stopAfter) - bodyRead : 1;
            want = std::min(want, buffer.size());
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 10) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                continue;
            }
            if (headDone) {
                bodyRead += static_cast<std::size_t>(got);
                continue;
            }
            // Byte by byte, so not one body byte is taken before the pause.
            head.append(buffer.data(), static_cast<std::size_t>(got));
            if (head.ends_with("\r\n\r\n")) {
                headDone = true;
                const std::size_t at = head.find("Content-Length: ");
                length = std::stoull(head.substr(at + 16));
                std::this_thread::sleep_for(kPauseAfterHead);
            }
        }
        m_bodyRead = bodyRead;
        if (bodyRead < length) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else {
            const std::string reply =
                "HTTP/1.1 302 Found\r\nLocation: /upload/s\r\nContent-Length: 0\r\n\r\n";
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    std::size_t m_stopAfter;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_bodyRead{0};
    std::thread m_thread;
};

std::vector<std::int64_t> sendCounts(const test::WorkRecorder& recorder)
{
    std::vector<std::int64_t> counts;
    for (const test::WorkEvent& event : recorder.only(WorkMode::Write)) {
        if (!event.begin) {
            counts.push_back(event.value);
        }
    }
    return counts;
}

bool hasPartialSend(const std::vector<std::int64_t>& counts, std::int64_t length)
{
    return std::ranges::any_of(
        counts, [length](std::int64_t count) { return count % 32768 != 0 && count != length; });
}

class SendProgress : public testing::Test
{
protected:
    PostResult post(HttpClient& client, test::WorkRecorder& recorder)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", m_path, "application/octet-stream");
        m_length = body.length();
        return client.post(body, &recorder, m_cancel);
    }

    test::TempDir m_folder;
    std::string m_path = m_folder.sized("big.bin", kFileLength);
    std::int64_t m_length = 0;
    Cancellation m_cancel;
};

TEST_F(SendProgress, EverySendCallReportsTheCountSoFar)
{
    SlowHost host;
    HttpClient client(*Endpoint::parse(host.url()));
    test::WorkRecorder recorder;
    EXPECT_EQ(post(client, recorder).message, "HTTP/1.1 302 Found");
    const std::vector<std::int64_t> counts = sendCounts(recorder);

    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::ranges::is_sorted(counts));
    EXPECT_EQ(std::ranges::adjacent_find(counts), counts.end()) << "an event without progress";
    EXPECT_EQ(counts.back(), m_length);
    EXPECT_EQ(static_cast<std::int64_t>(host.bodyRead()), m_length);
    EXPECT_GT(counts.size(), static_cast<std::size_t>(m_length / 32768) + 1)
        << "no send call took less than its block";
    EXPECT_TRUE(hasPartialSend(counts, m_length));
}

TEST_F(SendProgress, ABlockCutShortReportsWhatWentOut)
{
    SlowHost host(200000);
    HttpClient client(*Endpoint::parse(host.url()));
    test::WorkRecorder recorder;
    const PostResult result = post(client, recorder);
    const std::vector<std::int64_t> counts = sendCounts(recorder);

    EXPECT_EQ(result.kind, PostResult::Kind::Failed);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::ranges::is_sorted(counts));
    // Whatever the host read had left through send calls that were reported.
    EXPECT_GE(counts.back(), static_cast<std::int64_t>(host.bodyRead()));
    EXPECT_LT(counts.back(), m_length);
    EXPECT_TRUE(hasPartialSend(counts, m_length));
}

} // namespace
} // namespace tovelin
