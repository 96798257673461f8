/*
 * Runs the host binary as a child process for tests and reads back what it prints. The constructor
 * starts the child with its standard output and error both going to one temporary file, so
 * output() and waitUntilListening() can re-read that file at any time. waitUntilListening() fills
 * m_urls, and the free portOf and addressOf helpers take those URLs apart. Exit status comes from
 * waitForExit(), which stopWith() and terminate() reuse after sending a signal. The destructor
 * stops the child and deletes the file. heldUploads() lists what a host has left in its data
 * folder.
 */
#include "tests/host/host_process.h"

#include "base/file_handle.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tovelin::test {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

} // namespace

HostProcess::HostProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment,
                         const std::vector<std::string>& unset)
{
    // The first argv entry is the binary path given at build time, and the test's arguments follow
    // it.
    std::vector<std::string> argv{TOVELIN_HOST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The names to remove and the NAME=value additions go to environmentWith as a single list,
    // with the removals placed first.
    std::vector<std::string> changes = unset;
    changes.insert(changes.end(), environment.begin(), environment.end());

    // mkstemp replaces the XXXXXX in place through data(), so afterwards m_outputPath holds the
    // real file name that output() and the destructor use.
    m_outputPath = (std::filesystem::temp_directory_path() / "tovelin-host-out-XXXXXX").string();
    const FileHandle out(::mkstemp(m_outputPath.data()));
    if (!out.valid()) {
        throw std::runtime_error("mkstemp failed");
    }
    // The same descriptor serves as stdout and stderr, so both streams interleave in one file in
    // the order they were written.
    m_child = ChildProcess(argv, environmentWith(changes),
                           {{out.get(), STDOUT_FILENO}, {out.get(), STDERR_FILENO}});
    if (!m_child.started()) {
        throw std::runtime_error("cannot start the host");
    }
}

HostProcess::~HostProcess()
{
    // A zero wait means SIGTERM is sent only if the child is still running, and nothing waits for
    // a clean exit here.
    m_child.terminate(std::chrono::milliseconds(0));
    std::error_code ignored;
    // The error_code overload keeps a failed remove from throwing inside a destructor.
    std::filesystem::remove(m_outputPath, ignored);
}

std::string HostProcess::output() const
{
    // Reads the whole file again on every call, so each call returns everything the host has
    // written since it started.
    std::ifstream in(m_outputPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint64_t HostProcess::memory(const std::string& field) const
{
    // Scans lines such as "VmRSS:   1234 kB" and converts the kB value to bytes. For example, 1234
    // becomes 1263616. A field that is missing, or a process that has gone, returns 0.
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

bool HostProcess::waitUntilListening(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text = output();
    // "files in " is the readiness marker. Listening lines are parsed only after it appears, so
    // that every address line has already been written.
    while (text.find("files in ") == std::string::npos) {
        if (!m_child.running() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
        text = output();
    }
    const std::string marker = "listening on ";
    m_urls.clear();
    // Each match is followed to the next newline. A final line with no newline yields the rest of
    // the text.
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        m_urls.push_back(text.substr(start, text.find('\n', start) - start));
    }
    return !m_urls.empty();
}

int HostProcess::waitForExit(std::chrono::milliseconds wait)
{
    const std::optional<int> code = m_child.waitForExit(wait);
    // A timeout, or an exit caused by a signal, both give -1, so a normal exit status is never
    // confused with a kill.
    return code && !m_child.signalled() ? *code : -1;
}

int HostProcess::terminate(std::chrono::milliseconds wait)
{
    return stopWith(SIGTERM, wait);
}

int HostProcess::stopWith(int signal, std::chrono::milliseconds wait)
{
    // A host that failed to start has no pid to signal.
    if (!m_child.started()) {
        return -1;
    }
    // A host that has already exited is not signalled, and only its status is collected.
    if (m_child.running()) {
        ::kill(m_child.pid(), signal);
    }
    return waitForExit(wait);
}

int portOf(const std::string& url)
{
    const std::size_t colon = url.rfind(':');
    return std::atoi(url.c_str() + colon + 1);
}

std::string addressOf(const std::string& url)
{
    std::string rest = url.substr(url.find("://") + 3);
    rest = rest.substr(0, rest.rfind(':'));
    if (rest.starts_with('[')) {
        rest = rest.substr(1, rest.size() - 2);
    }
    return rest;
}

std::uint16_t portOf(const HostProcess& host)
{
    // front() requires a non-empty list, so call this only after waitUntilListening() has returned
    // true.
    return static_cast<std::uint16_t>(portOf(host.urls().front()));
}

std::set<std::string> heldUploads(const std::filesystem::path& data)
{
    std::set<std::string> names;
    for (const char* sub : {"uploads", "partial"}) {
        // directory_iterator throws if either subfolder is missing, so the host must already have
        // created both.
        for (const auto& entry : std::filesystem::directory_iterator(data / sub)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".lock")) {
                names.insert(std::string(sub) + "/" + name);
            }
        }
    }
    return names;
}

} // namespace tovelin::test
