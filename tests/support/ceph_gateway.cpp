/*
 * Starts a Ceph object gateway by running an external script with "start", a scratch folder and a
 * bucket name, and waits for it within a time bound. The script reports what it set up as
 * NAME=value lines on its standard output. The constructor reads the endpoint, bucket and keys
 * from those lines and records how long the start took. The same script with "stop" tears
 * everything down, either in the destructor or right away when the start fails.
 */
#include "tests/support/ceph_gateway.h"

#include "tests/support/child_process.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace tovelin::test {

namespace {

using namespace std::chrono_literals;

// A fresh 2-core machine starts the gateway in a few seconds; the bound leaves ample room.
constexpr auto kStartBound = 180s;
constexpr auto kStopBound = 60s;

// Returns the text after "NAME=" on the first line that begins with it, or an empty string when no
// line does. rfind with position 0 only matches at the start, so this is a prefix test. For
// example, name "BUCKET" on the line "BUCKET=tovelin" gives "tovelin".
std::string valueOf(const std::string& lines, const std::string& name)
{
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + "=", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return {};
}

} // namespace

CephGateway::CephGateway(const std::string& bucket)
{
    const std::string folder = (m_folder.path() / "ceph").string();
    const auto begun = std::chrono::steady_clock::now();
    // This blocks for up to kStartBound. If the script is still running at the bound, runCommand
    // leaves exitCode at -1, and the check below treats that as a failed start.
    const CommandResult started = runCommand({TOVELIN_CEPH_GATEWAY_SCRIPT, "start", folder, bucket},
                                             environmentWith({}), kStartBound);
    m_startMilliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - begun)
                                                .count());
    m_endpoint = valueOf(started.out, "ENDPOINT");
    m_bucket = valueOf(started.out, "BUCKET");
    m_accessKey = valueOf(started.out, "ACCESS_KEY");
    m_secretKey = valueOf(started.out, "SECRET_KEY");
    // The destructor never runs when the constructor throws, so stop is called here. Otherwise
    // daemons that did come up would outlive the object. The folder member is already built, so it
    // is still destroyed as the exception leaves.
    if (started.exitCode != 0 || m_endpoint.empty() || m_accessKey.empty()) {
        runCommand({TOVELIN_CEPH_GATEWAY_SCRIPT, "stop", folder}, environmentWith({}), kStopBound);
        throw std::runtime_error("the Ceph gateway did not come up (exit " +
                                 std::to_string(started.exitCode) + "): " + started.err);
    }
}

CephGateway::~CephGateway()
{
    // The stop result is ignored: a destructor has nowhere to report it.
    runCommand({TOVELIN_CEPH_GATEWAY_SCRIPT, "stop", (m_folder.path() / "ceph").string()},
               environmentWith({}), kStopBound);
}

} // namespace tovelin::test
