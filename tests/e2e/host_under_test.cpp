/*
 * Starts the host binary on a loopback port that the system picks, with a data folder of its own.
 * It also offers helpers that fetch a download link and check it against a file, and that write
 * reproducible test files. The constructor waits until the process reports it is listening, then
 * takes the port and the scheme from the first URL it reported; linkPrefix and uploadUrl are built
 * from those two. fetch sends a raw HEAD for the headers, then a raw GET, and compares the body
 * with the file piece by piece as it arrives.
 */
#include "tests/e2e/host_under_test.h"

#include "tests/host/raw_http.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace tovelin::test {

namespace {

std::vector<std::string> hostArguments(const std::filesystem::path& data,
                                       const std::vector<std::string>& extraArgs)
{
    // Port 0 lets the system choose a free port; the real one is read back from the URL the
    // process reports. The extra arguments are appended after the address and the folder.
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data", data.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
}

} // namespace

// m_data is declared before m_process, so the folder exists before its path is handed to the host;
// swapping the two members would pass the path of a folder not yet made.
HostUnderTest::HostUnderTest(const std::vector<std::string>& extraArgs)
    : m_process(std::make_unique<HostProcess>(hostArguments(m_data.path(), extraArgs)))
{
    if (!m_process->waitUntilListening()) {
        throw std::runtime_error("tovelin-host did not start: " + m_process->output());
    }
    const std::string& url = m_process->urls().front();
    m_port = static_cast<std::uint16_t>(portOf(url));
    m_scheme = url.substr(0, url.find("://"));
}

std::string HostUnderTest::uploadUrl() const
{
    return linkPrefix() + "upload/";
}

std::string HostUnderTest::linkPrefix() const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

Download fetch(const HostUnderTest& host, const std::string& link,
               const std::filesystem::path& path)
{
    Download download;
    // A link without the prefix returns the default Download: status -1 and sameAsFile false.
    if (link.rfind(host.linkPrefix(), 0) != 0) {
        return download;
    }
    const std::string target = "/" + link.substr(host.linkPrefix().size());

    // The head as sent, byte for byte (the library's client decodes header values).
    const RawReply head = exchange(host.port(), "HEAD " + target + " HTTP/1.0\r\n\r\n");
    download.disposition = head.header("content-disposition");
    download.contentType = head.header("content-type");

    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened makes `same` false from the start, so sameAsFile ends false
    // while status and length are still filled in.
    bool same = static_cast<bool>(file);
    LoopbackConnection connection("127.0.0.1", host.port());
    if (!connection.send("GET " + target + " HTTP/1.0\r\n\r\n")) {
        return download;
    }
    std::string received;
    std::string piece;
    std::vector<char> expected;
    // Reads until receiveSome returns nothing. Until the blank line arrives, pieces are gathered
    // as head; after it, the status is parsed and the rest of that piece counts as the first body
    // bytes.
    while (!(piece = connection.receiveSome(std::chrono::seconds(30))).empty()) {
        if (download.status < 0) {
            received += piece;
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            download.status = parseReply(received.substr(0, end + 4)).status;
            piece = received.substr(end + 4);
        }
        // length counts every body byte, even after a mismatch; once `same` is false the file is
        // not read any further.
        download.length += piece.size();
        expected.resize(piece.size());
        if (same && (!file.read(expected.data(), static_cast<std::streamsize>(piece.size())) ||
                     !std::equal(piece.begin(), piece.end(), expected.begin()))) {
            same = false;
        }
    }
    // Nothing of the file may be left over.
    download.sameAsFile = same && file.peek() == std::char_traits<char>::eof();
    return download;
}

std::filesystem::path writeRandomFile(const std::filesystem::path& path, std::uint64_t size,
                                      unsigned seed)
{
    std::mt19937 generator(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    // For 300*1024+7 = 307207 bytes, four full 65536-byte blocks are written, then 45063 bytes.
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t now =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        for (std::size_t i = 0; i < now; ++i) {
            // mt19937 is deterministic, so the same seed and size always give the same bytes; only
            // the low byte of each draw is kept.
            block[i] = static_cast<char>(generator() & 0xFF);
        }
        out.write(block.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
    // Checked once, after all writes: a stream's failure state sticks, so a failed open or any
    // failed write shows up here.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

} // namespace tovelin::test
