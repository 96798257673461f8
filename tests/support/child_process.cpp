/*
 * Starts programs with posix_spawnp, each in a new process group of its own and with no blocked
 * signals. It watches them by polling wait4. On exit it stores the decoded status, peak RSS and
 * CPU time, then kills the rest of the group. terminate sends SIGTERM and then SIGKILL to the
 * group and is also called by the destructor and by move assignment. runCommand builds on
 * ChildProcess: /dev/null goes to the child's standard input and two pipes to its output and
 * error, both pipes are drained until a deadline, and the child's exit is then awaited for
 * whatever time is left.
 */
#include "tests/support/child_process.h"

#include "base/file_handle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tovelin::test {

namespace {

using Clock = std::chrono::steady_clock;

// The char pointers point into the caller's strings, so they stay valid only for this call. The
// fdMap pairs become dup2 actions run in the child in the order given. The child's process group
// is set to its own pid, which lets kill(-pid, ...) reach it and every descendant that stays in
// the group. The empty signal mask means the child starts with no blocked signals, whatever the
// caller's mask is. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::vector<std::pair<int, int>>& fdMap)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : fdMap) {
        posix_spawn_file_actions_adddup2(&actions, from, to);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns an error number on failure, not -1.
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A normal exit gives its exit code and a death by signal gives 128 plus the signal number, so
// SIGKILL (9) gives 137. Any other status gives -1.
int decodeStatus(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

double secondsOf(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

// Each change first removes every entry that begins with its "NAME=", then appends the change if
// it holds an '='. So "PATH=/x" replaces PATH, and a bare "HOME" only removes it. Later changes
// act on the result of earlier ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const auto& change : changes) {
        const auto eq = change.find('=');
        const std::string name = change.substr(0, eq) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        if (eq != std::string::npos) {
            env.push_back(change);
        }
    }
    return env;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           const std::vector<std::pair<int, int>>& fdMap)
    : m_pid(spawn(argv, env, fdMap))
{
}

// The source is left with pid -1 and no exit, so its own destructor's terminate does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_exit(std::exchange(other.m_exit, std::nullopt)), m_peakRssKb(other.m_peakRssKb),
      m_cpuSeconds(other.m_cpuSeconds), m_pid(std::exchange(other.m_pid, -1)),
      m_signalled(other.m_signalled)
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Whatever this object ran before is terminated before it takes the other's process.
        terminate();
        m_pid = std::exchange(other.m_pid, -1);
        m_exit = std::exchange(other.m_exit, std::nullopt);
        m_signalled = other.m_signalled;
        m_peakRssKb = other.m_peakRssKb;
        m_cpuSeconds = other.m_cpuSeconds;
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    terminate();
}

bool ChildProcess::running()
{
    // A zero-wait check that reaps the child if it has ended. A never-started object returns false
    // because of its pid.
    return !waitForExit(std::chrono::milliseconds(0)).has_value() && m_pid > 0;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // Once reaped, the stored status is returned again; an object that never started returns
    // nothing.
    if (m_exit || m_pid <= 0) {
        return m_exit;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        // WNOHANG turns this into a poll every 10 ms until the deadline; a zero timeout makes
        // exactly one check.
        const pid_t r = wait4(m_pid, &status, WNOHANG, &usage);
        // ECHILD means there is no such child left to reap. The exit is then recorded as -1 with
        // no usage figures.
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            m_exit = r == m_pid ? decodeStatus(status) : -1;
            m_signalled = r == m_pid && WIFSIGNALED(status);
            m_peakRssKb = r == m_pid ? usage.ru_maxrss : 0;
            m_cpuSeconds = r == m_pid ? secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime) : 0;
            // Whatever the program left in its group goes with it.
            kill(-m_pid, SIGKILL);
            return m_exit;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    // There is nothing to signal when the program never started or has already been reaped.
    if (m_pid <= 0 || m_exit) {
        return;
    }
    kill(-m_pid, SIGTERM);
    if (!waitForExit(grace)) {
        kill(-m_pid, SIGKILL);
        // The result of this second wait is not checked.
        waitForExit(std::chrono::milliseconds(5000));
    }
}

// Any setup failure returns early with exitCode -1 and empty output.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout)
{
    CommandResult result;
    std::array<int, 2> out{-1, -1};
    if (pipe2(out.data(), O_CLOEXEC) != 0) {
        return result;
    }
    FileHandle outRead(out[0]);
    FileHandle outWrite(out[1]);
    std::array<int, 2> err{-1, -1};
    if (pipe2(err.data(), O_CLOEXEC) != 0) {
        return result;
    }
    FileHandle errRead(err[0]);
    FileHandle errWrite(err[1]);
    FileHandle nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // dup2 clears close-on-exec on the target descriptor, so the child keeps only fds 0, 1 and 2
    // from these. The originals close on exec.
    ChildProcess child(argv, env,
                       {{nothing.get(), STDIN_FILENO},
                        {outWrite.get(), STDOUT_FILENO},
                        {errWrite.get(), STDERR_FILENO}});
    // The parent's write ends must close here. Otherwise read never sees end of stream, and the
    // loop would always run on to the deadline.
    outWrite.reset();
    errWrite.reset();
    if (!child.started()) {
        return result;
    }
    // Both pipes are drained together, so a child that fills one never stalls.
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    while (outRead.valid() || errRead.valid()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entries[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        if (poll(entries, 2, static_cast<int>(left.count())) <= 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            FileHandle& pipe = i == 0 ? outRead : errRead;
            const ssize_t n = read(pipe.get(), buffer, sizeof buffer);
            // A read of 0 or an error means that stream is done, and the pipe is closed so the
            // loop ends once both are closed.
            if (n <= 0) {
                pipe.reset();
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    // If the output loop stopped at the deadline, this gives the child a zero wait. If the child
    // is still running, exitCode stays -1, and the destructor of child terminates it as the
    // function returns.
    const auto left =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (auto code = child.waitForExit(left)) {
        result.exitCode = *code;
    }
    return result;
}

} // namespace tovelin::test
