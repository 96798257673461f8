#include "base/file_handle.h"
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;
using test::programUpload;
using test::RawReply;
using test::TempDir;

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port the kernel picks, free when this returns; nginx cannot report one it chose itself.
std::uint16_t freePort()
{
    const FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// nginx in the foreground with a configuration and temporary folders of its own, stopped and
// reaped when this object goes. Nothing of the system's nginx set-up is read or touched.
class ProxyProcess
{
public:
    ProxyProcess(const std::filesystem::path& dir, std::uint16_t port,
                 const std::vector<std::uint16_t>& upstreams)
    {
        const std::string d = dir.string();
        std::ofstream conf(dir / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
             << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
             << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
             << "  upstream tovelin {\n";
        for (const std::uint16_t upstream : upstreams) {
            conf << "    server 127.0.0.1:" << upstream << ";\n";
        }
        conf << "  }\n  server {\n    listen 127.0.0.1:" << port << ";\n"
             << "    client_max_body_size 51200k;\n"
             << "    location / {\n      proxy_pass http://tovelin;\n"
             << "      proxy_http_version 1.1;\n      proxy_set_header Host $host;\n"
             << "      proxy_request_buffering off;\n    }\n  }\n}\n";
        conf.close();
        m_nginx =
            test::ChildProcess({kNginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                               test::environmentWith({}));
    }
    ~ProxyProcess() { m_nginx.terminate(5s); }
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    bool running() { return m_nginx.running(); }

private:
    test::ChildProcess m_nginx;
};

std::string patterned(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 2246822519u + seed) >> 11);
    }
    return bytes;
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(NginxProxy, TwoHostsOnOneFolderServeEveryUploadThroughEither)
{
    if (::access(kNginx, X_OK) != 0) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempDir dir;
    const std::string data = (dir.path() / "shared").string();
    // Behind a proxy every connection comes from the proxy's address.
    HostProcess first({"--listen", "127.0.0.1:0", "--data", data, "--max-per-address", "0"});
    ASSERT_TRUE(first.waitUntilListening()) << first.output();
    HostProcess second({"--listen", "127.0.0.1:0", "--data", data, "--max-per-address", "0"});
    ASSERT_TRUE(second.waitUntilListening()) << second.output();
    const std::vector<std::uint16_t> hosts = {
        static_cast<std::uint16_t>(test::portOf(first.urls().front())),
        static_cast<std::uint16_t>(test::portOf(second.urls().front()))};

    std::filesystem::create_directories(dir.path() / "nginx");
    const std::uint16_t port = freePort();
    ProxyProcess proxy(dir.path() / "nginx", port, hosts);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    RawReply page;
    while (std::chrono::steady_clock::now() < deadline && proxy.running()) {
        try {
            page = test::exchange(port, "GET / HTTP/1.0\r\n\r\n");
        } catch (const std::exception&) {
        }
        if (page.status == 200) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(page.status, 200) << "nginx did not come up";

    std::map<std::string, std::string> stored;
    for (unsigned i = 0; i < 10; ++i) {
        const std::string bytes = patterned(50'000 + 37'000 * i, i);
        // The window program's request, but without its keep-alive, which nginx would honour
        // and the exchange would sit out.
        std::string request = programUpload("/f" + std::to_string(i) + ".bin", bytes);
        const std::string keepAlive = "Connection: keep-alive\r\n";
        request.erase(request.find(keepAlive), keepAlive.size());
        const RawReply reply = test::exchange(port, request);
        ASSERT_EQ(reply.status, 302) << i << ": " << reply.body;
        const std::string location = reply.header("location");
        ASSERT_TRUE(location.starts_with("/upload/")) << location;
        ASSERT_TRUE(stored.emplace(location, bytes).second) << "identifier repeated";
    }
    // The uploads went to both hosts.
    EXPECT_GE(countOf(first.output(), "\"POST /upload/ HTTP/1.1\" 302 "), 1u) << first.output();
    EXPECT_GE(countOf(second.output(), "\"POST /upload/ HTTP/1.1\" 302 "), 1u) << second.output();

    // Every link, through the proxy (which alternates) and from each host directly.
    for (const auto& [location, bytes] : stored) {
        for (const std::uint16_t through : {port, port, hosts[0], hosts[1]}) {
            const RawReply download =
                test::exchange(through, "GET " + location + " HTTP/1.0\r\n\r\n");
            EXPECT_EQ(download.status, 200) << location << " via " << through;
            EXPECT_TRUE(download.body == bytes) << location << " via " << through;
        }
    }
}

} // namespace
} // namespace tovelin
