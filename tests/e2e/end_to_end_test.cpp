/*
 * Runs the same upload checks once for each uploader: the upload window, the native command-line
 * program and, when built, the Windows program under Wine. Each test writes random files in
 * m_files and uploads them with the parameter's Uploader to a fresh HostUnderTest. It then fetches
 * every link and compares the bytes and headers that come back. upload() checks the number and
 * form of the links, and it pads the list so tests can index it safely.
 */
#include "tests/e2e/host_under_test.h"
#include "tests/e2e/window_uploads.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::HostUnderTest;
using Paths = std::vector<std::filesystem::path>;

// Uploads the files one after another in one run of an uploader; returns the link each
// one got, as the uploader showed it.
using Uploader = std::function<std::vector<std::string>(const HostUnderTest&, const Paths&)>;

std::vector<std::string> throughWindow(const HostUnderTest& host, const Paths& paths)
{
    return test::uploadThroughWindow(host.uploadUrl(), paths);
}

// A tovelin-upload program with every file on one command line, started as `command`
// says; one link per line on its output.
std::vector<std::string> throughProgram(std::vector<std::string> command, const HostUnderTest& host,
                                        const Paths& paths)
{
    // --url comes before the file paths, and each path is one argument, so names with spaces pass
    // intact.
    command.insert(command.end(), {"--url", host.uploadUrl()});
    for (const std::filesystem::path& path : paths) {
        command.push_back(path.string());
    }
    // All files go to a single run, bounded by 300 seconds.
    const test::CommandResult upload = test::runCommand(command, test::environmentWith({}), 300s);
    EXPECT_NE(upload.exitCode, -1) << "tovelin-upload did not finish";
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
    std::vector<std::string> links;
    std::size_t start = 0;
    // Splits the output on newlines and skips empty lines, so a trailing newline adds no link:
    // "a\nb\n" gives {"a", "b"}.
    while (start < upload.out.size()) {
        std::size_t end = upload.out.find('\n', start);
        if (end == std::string::npos) {
            end = upload.out.size();
        }
        if (end > start) {
            links.push_back(upload.out.substr(start, end - start));
        }
        // After a last line without a newline, end equals out.size() and start moves past it,
        // ending the loop.
        start = end + 1;
    }
    return links;
}

std::vector<std::string> throughCommandLine(const HostUnderTest& host, const Paths& paths)
{
    return throughProgram({TOVELIN_UPLOAD_BINARY}, host, paths);
}

#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
// The Windows build under Wine, given the files by their Linux paths, which Wine maps.
std::vector<std::string> throughWindowsCommandLine(const HostUnderTest& host, const Paths& paths)
{
    return throughProgram({TOVELIN_WINE_RUN, TOVELIN_WINE_PREFIX, TOVELIN_WINDOWS_UPLOAD_BINARY},
                          host, paths);
}
#endif

struct UploaderCase
{
    const char* name;
    Uploader upload;
};

// gtest prints the parameter with this, so messages show the case name instead of the
// std::function's bytes.
void PrintTo(const UploaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class EndToEnd : public testing::TestWithParam<UploaderCase>
{
protected:
    std::vector<std::string> upload(const Paths& paths)
    {
        std::vector<std::string> links = GetParam().upload(m_host, paths);
        EXPECT_EQ(links.size(), paths.size());
        for (const std::string& link : links) {
            EXPECT_EQ(link.rfind(m_host.linkPrefix(), 0), 0u) << link;
            // Each link must start with the host's prefix and have exactly 16 characters after it.
            EXPECT_EQ(link.size(), m_host.linkPrefix().size() + 16) << link;
        }
        // Pads with empty strings when too few links came back, so tests indexing links[0] or
        // links[1] stay in bounds after a failed expectation; surplus links are dropped.
        links.resize(paths.size());
        return links;
    }

    HostUnderTest m_host;
    test::TempDir m_files;
};

TEST_P(EndToEnd, LinkReturnsTheSameBytes)
{
    // 300 * 1024 + 7 = 307,207 bytes, the length the download must report.
    const auto path = test::writeRandomFile(m_files.path() / "photo.jpg", 300 * 1024 + 7, 1);
    const std::vector<std::string> links = upload({path});
    const test::Download download = fetch(m_host, links[0], path);
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.sameAsFile);
    EXPECT_EQ(download.length, 300u * 1024 + 7);
    EXPECT_EQ(download.contentType, "application/octet-stream");
    EXPECT_EQ(download.disposition, "attachment; filename=\"photo.jpg\"");
}

TEST_P(EndToEnd, CyrillicNameComesBackInContentDisposition)
{
    const auto path = test::writeRandomFile(
        m_files.path() / "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 "
                         "\xD0\xBC\xD0\xB0\xD0\xB9.txt",
        1000, 2);
    const std::vector<std::string> links = upload({path});
    const test::Download download = fetch(m_host, links[0], path);
    EXPECT_TRUE(download.sameAsFile);
    // The plain filename parameter is expected to show an underscore for each non-ASCII character,
    // while filename* carries the UTF-8 bytes percent-encoded, with spaces as %20.
    EXPECT_EQ(download.disposition,
              "attachment; filename=\"_____ __ ___.txt\"; filename*=UTF-8''"
              "%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BC%D0%B0%D0%B9.txt");
}

TEST_P(EndToEnd, LargestAllowedFileComesBackWhole)
{
    // 51199 * 1024 = 52,427,776 bytes.
    constexpr std::uint64_t kLargest = 51199ULL * 1024;
    const auto path = test::writeRandomFile(m_files.path() / "largest.bin", kLargest, 3);
    const std::vector<std::string> links = upload({path});
    const test::Download download = fetch(m_host, links[0], path);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.length, kLargest);
    EXPECT_TRUE(download.sameAsFile);
}

TEST_P(EndToEnd, TwoUploadsInOneRunGetDifferentLinks)
{
    // The same name twice: the links still differ and each keeps its own bytes.
    std::filesystem::create_directories(m_files.path() / "a");
    std::filesystem::create_directories(m_files.path() / "b");
    const auto first = test::writeRandomFile(m_files.path() / "a" / "same.dat", 5000, 4);
    const auto second = test::writeRandomFile(m_files.path() / "b" / "same.dat", 6000, 5);
    const std::vector<std::string> links = upload({first, second});
    // Both links are fetched against their own source file, so swapped contents would fail.
    EXPECT_NE(links[0], links[1]);
    EXPECT_TRUE(fetch(m_host, links[0], first).sameAsFile);
    EXPECT_TRUE(fetch(m_host, links[1], second).sameAsFile);
}

// The Windows case is added only when the build defines its binary; the other two cases always
// run.
std::vector<UploaderCase> uploaders()
{
    std::vector<UploaderCase> all = {{"window", throughWindow},
                                     {"command_line", throughCommandLine}};
#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
    all.push_back({"windows_command_line", throughWindowsCommandLine});
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Uploaders, EndToEnd, testing::ValuesIn(uploaders()),
                         [](const testing::TestParamInfo<UploaderCase>& info) {
                             // The case name becomes the test-name suffix, as in
                             // Uploaders/EndToEnd.LinkReturnsTheSameBytes/command_line.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tovelin
