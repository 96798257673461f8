// Uploads of 1, 10 and 50 MiB to a loopback sink: wall time and peak memory of
// tovelin-upload beside curl -F on the same sink, and the longest pause between the
// pieces of each body as the sink saw them. "50 MiB" is the largest file the size check
// takes, 51199 KiB: exactly 50 MiB is one KiB too many.
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tovelin::test::LoopbackServer;
using tovelin::test::ServerOptions;
using tovelin::test::Step;

// Reads each request whole, notes the longest gap between arrivals of body bytes, and
// answers with a redirect.
class Sink
{
public:
    Sink() : m_server({{Step::readRequest(), Step::send(kReply), Step::close()}}, options()) {}

    std::string url() const { return m_server.url(); }

    // The longest gap of the last upload, once it has been answered.
    double lastLongestGapMs()
    {
        m_server.waitFinished(m_server.accepted());
        const auto records = m_server.records();
        return records.empty() ? 0 : records.back().longestBodyGapMs;
    }

private:
    static constexpr char kReply[] =
        "HTTP/1.1 302 Found\r\nLocation: /upload/bench\r\nContent-Length: 0\r\n\r\n";

    static ServerOptions options()
    {
        ServerOptions options;
        options.repeatLastScript = true;
        options.keepReceived = 0;
        return options;
    }

    LoopbackServer m_server;
};

struct Measure
{
    bool ok = false;
    double wallMs = 0;
    long peakRssKb = 0;
    double longestGapMs = 0;
};

// Through the launcher: a spawned program's peak RSS starts at its parent's, and the
// launcher's is far below this bench's own.
Measure runTool(const std::vector<std::string>& command, Sink& sink)
{
    std::vector<std::string> argv{TOVELIN_PEAK_RSS_LAUNCHER};
    argv.insert(argv.end(), command.begin(), command.end());
    Measure measure;
    const tovelin::test::CommandResult launched = tovelin::test::runCommand(
        argv, tovelin::test::environmentWith({}), std::chrono::minutes(5));
    int status = -1;
    const int read = std::sscanf(launched.out.c_str(), "%lf %ld %d", &measure.wallMs,
                                 &measure.peakRssKb, &status);
    measure.ok = read == 3 && status == 0;
    measure.longestGapMs = sink.lastLongestGapMs();
    return measure;
}

// The best of a few runs for time, the largest stall and memory seen in any of them.
Measure best(const std::vector<std::string>& command, Sink& sink, int runs)
{
    Measure result;
    result.wallMs = 1e12;
    for (int i = 0; i < runs; ++i) {
        const Measure one = runTool(command, sink);
        if (!one.ok) {
            return one;
        }
        result.ok = true;
        result.wallMs = std::min(result.wallMs, one.wallMs);
        result.peakRssKb = std::max(result.peakRssKb, one.peakRssKb);
        result.longestGapMs = std::max(result.longestGapMs, one.longestGapMs);
    }
    return result;
}

} // namespace

int main()
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tovelin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const bool haveCurl =
        tovelin::test::runCommand({"curl", "--version"}, tovelin::test::environmentWith({}))
            .exitCode == 0;
    Sink sink;
    constexpr int kRuns = 5;

    std::printf(
        "Upload to a loopback sink; best wall time of %d runs, largest peak RSS and stall\n",
        kRuns);
    std::printf("%-8s %-16s %10s %12s %12s\n", "size", "tool", "wall ms", "peak RSS KB",
                "stall ms");
    bool stalled = false;
    for (const int mib : {1, 10, 50}) {
        const std::filesystem::path file = folder / (std::to_string(mib) + "MiB.bin");
        {
            const std::int64_t bytes =
                mib == 50 ? std::int64_t{51199} * 1024 : std::int64_t{mib} << 20;
            std::ofstream out(file, std::ios::binary);
            std::string block(1 << 10, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<char>((i * 131 + 7) & 0xff);
            }
            for (std::int64_t i = 0; i < bytes / 1024; ++i) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        const Measure ours =
            best({TOVELIN_UPLOAD_BINARY, "--url", sink.url(), file.string()}, sink, kRuns);
        const std::string size = std::to_string(mib) + " MiB";
        if (!ours.ok) {
            std::printf("%-8s tovelin-upload failed\n", size.c_str());
            continue;
        }
        stalled = stalled || ours.longestGapMs >= 40;
        std::printf("%-8s %-16s %10.1f %12ld %12.1f\n", size.c_str(), "tovelin-upload", ours.wallMs,
                    ours.peakRssKb, ours.longestGapMs);
#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
        // Wine's own start-up and its server's work count in; its RSS is the loader's.
        const Measure windows =
            best({TOVELIN_WINE_RUN, TOVELIN_WINE_PREFIX, TOVELIN_WINDOWS_UPLOAD_BINARY, "--url",
                  sink.url(), file.string()},
                 sink, kRuns);
        if (windows.ok) {
            std::printf("%-8s %-16s %10.1f %12ld %12.1f\n", size.c_str(), ".exe under Wine",
                        windows.wallMs, windows.peakRssKb, windows.longestGapMs);
        } else {
            std::printf("%-8s tovelin-upload.exe under Wine failed\n", size.c_str());
        }
#endif
        if (!haveCurl) {
            continue;
        }
        const Measure curl =
            best({"curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "-F",
                  "file=@" + file.string() + ";type=application/octet-stream", sink.url()},
                 sink, kRuns);
        if (!curl.ok) {
            std::printf("%-8s curl failed\n", size.c_str());
            continue;
        }
        std::printf("%-8s %-16s %10.1f %12ld %12.1f\n", size.c_str(), "curl -F", curl.wallMs,
                    curl.peakRssKb, curl.longestGapMs);
        std::printf("%-8s %-16s %10.2f %12.2f\n", size.c_str(), "ratio (ours/curl)",
                    ours.wallMs / curl.wallMs,
                    static_cast<double>(ours.peakRssKb) / static_cast<double>(curl.peakRssKb));
    }
    std::printf("aim: 50 MiB at <= 0.8 of curl's wall time and <= 0.35 of its peak RSS; no stall "
                "of 40 ms: %s\n",
                stalled ? "STALL SEEN" : "none seen");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
