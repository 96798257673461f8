#pragma once

#include "tests/support/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tovelin::test {

// The tovelin-host binary run as a child of the test, its standard output and error going
// to a file (a pipe nobody drains could stall a host that logs every request). Killed and
// reaped when this object goes, whatever state it is in.
class HostProcess
{
public:
    // Starts the binary with the arguments; `environment` entries ("NAME=value") are added to
    // the test's own environment, and names listed in `unset` are removed from it.
    HostProcess(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {},
                const std::vector<std::string>& unset = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Waits until the host has said where it listens and where its files are.
    // False when it exits or stays silent longer than the wait.
    bool waitUntilListening(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The "http://ADDR:PORT/" addresses the host printed.
    const std::vector<std::string>& urls() const { return m_urls; }
    // The host's process, for a look at /proc.
    pid_t pid() const { return m_child.pid(); }
    // A value of the process's /proc status in bytes ("VmRSS", "VmHWM"); 0 when it cannot
    // be read.
    std::uint64_t memory(const std::string& field) const;
    // Everything the host has written so far.
    std::string output() const;

    // Sends SIGTERM and waits (bounded) for the exit; the exit status, or -1 when the host
    // had to be killed or died from a signal.
    int terminate(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The same with any signal (SIGKILL: -1, the host died from it).
    int stopWith(int signal, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Waits (bounded) for an exit without asking for one.
    int waitForExit(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    ChildProcess m_child;
    std::string m_outputPath;
    std::vector<std::string> m_urls;
};

// The port of "http://ADDR:PORT/" (or https).
int portOf(const std::string& url);
// The ADDR of "http://ADDR:PORT/" (or https), without IPv6 brackets.
std::string addressOf(const std::string& url);
// The port of the first address the host listens on.
std::uint16_t portOf(const HostProcess& host);
// Stored and partial uploads in a host's data folder ("uploads/ID", "partial/NAME"); the
// lock files of live hosts are left out.
std::set<std::string> heldUploads(const std::filesystem::path& data);

} // namespace tovelin::test
