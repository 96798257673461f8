/*
 * Writes an nginx configuration into the given folder that listens on a free loopback port and
 * forwards to the given upstream ports, then starts nginx on that configuration as a child
 * process. waitUntilServing then polls through the proxy until a request is answered with 200. The
 * port is known as soon as the constructor returns, but nginx may not be listening yet, so callers
 * wait with waitUntilServing before using it.
 */
#include "tests/host/nginx_proxy.h"

#include "tests/host/raw_http.h"
#include "tests/support/tiny_proxy.h"

#include <exception>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace tovelin::test {

bool NginxProxy::installed()
{
    // access with X_OK only checks that the fixed path is executable by this process; nothing is
    // run, so a binary that fails to start still counts as installed.
    return ::access(kProgram, X_OK) == 0;
}

NginxProxy::NginxProxy(const std::filesystem::path& dir,
                       const std::vector<std::uint16_t>& upstreams)
    : m_port(freeLoopbackPort())
{
    const std::string d = dir.string();
    std::ofstream conf(dir / "nginx.conf");
    // Every pid, log and temporary path is rooted at `dir`. daemon off and master_process off keep
    // nginx a single foreground process, so the child started below is nginx itself rather than a
    // parent that exits after forking.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
         << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
         << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << "  upstream tovelin {\n";
    // One server line per port, in list order; with no balancing directive nginx takes the servers
    // in turn.
    for (const std::uint16_t upstream : upstreams) {
        conf << "    server 127.0.0.1:" << upstream << ";\n";
    }
    // proxy_request_buffering off passes upload bodies on as they arrive, and client_max_body_size
    // allows bodies up to 51200 KiB.
    conf << "  }\n  server {\n    listen 127.0.0.1:" << m_port << ";\n"
         << "    client_max_body_size 51200k;\n"
         << "    location / {\n      proxy_pass http://tovelin;\n"
         << "      proxy_http_version 1.1;\n      proxy_set_header Host $host;\n"
         << "      proxy_request_buffering off;\n    }\n  }\n}\n";
    // Closed, and so flushed, before nginx is started and reads the file.
    conf.close();
    // -p sets the prefix, -e names the error log before the configuration is read, and -c names
    // the configuration written above.
    m_process = ChildProcess({kProgram, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                             environmentWith({}));
}

bool NginxProxy::waitUntilServing(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Also stops once nginx has exited, so a configuration nginx rejects gives false without
    // waiting out the deadline.
    while (std::chrono::steady_clock::now() < deadline && m_process.running()) {
        try {
            // A refused connection throws from exchange and is retried, as is any reply other than
            // 200, so the upstreams must already answer GET / with 200.
            if (exchange(m_port, "GET / HTTP/1.0\r\n\r\n").status == 200) {
                return true;
            }
        } catch (const std::exception&) {
            // Not listening yet.
        }
        // 50 ms between tries; the default 10 s wait allows about 200 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace tovelin::test
