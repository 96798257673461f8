#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovelin::test {

// The environment of this process with some variables set or removed ("NAME=value"
// sets, a bare "NAME" removes).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// A program started in its own process group; the group is killed when the object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    // `fdMap` pairs (parent fd, child fd) are duplicated into the child.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::vector<std::pair<int, int>>& fdMap = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    bool running();
    // Exit code, or 128 + signal number; nothing when it is still running at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The program ended through a signal rather than an exit.
    bool signalled() const { return m_signalled; }
    // The largest resident set the program had, in KiB; known once it has ended.
    long peakRssKb() const { return m_peakRssKb; }
    // The CPU time, user and system, of the program and of the children it reaped, in
    // seconds; known once it has ended.
    double cpuSeconds() const { return m_cpuSeconds; }
    // SIGTERM to the group, then SIGKILL after `grace`.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    std::optional<int> m_exit;
    long m_peakRssKb = 0;
    double m_cpuSeconds = 0;
    pid_t m_pid = -1;
    bool m_signalled = false;
};

struct CommandResult
{
    int exitCode = -1; // -1 when it timed out or could not start
    std::string out;
    std::string err;
};

// Runs a command to its end (killed at the deadline) with nothing on its standard input,
// and collects its standard output and error.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

} // namespace tovelin::test
