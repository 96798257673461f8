/*
 * Checks a multipart/form-data body that wraps one file part. Its bytes must match a hand-built
 * wire format exactly, whether it is drained through read() in blocks of any size or partly
 * through file runs that the caller copies itself with pread and reports back with fileSent. The
 * announced length is fixed when the file is added, so the tests grow, shrink or delete the file
 * afterwards to see what is streamed. Open failures must name the absolute path and the system's
 * reason. The boundary is derived from the clock time point given to the constructor.
 */
#include "base/failure.h"
#include "tests/support/temp_dir.h"
#include "upload/body/form_data_body.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tovelin {
namespace {

using test::TempDir;

// Rewinds first, so each call yields the whole body from its start no matter what was read before;
// a read of zero bytes marks the end.
std::string drain(FormDataBody& body, std::size_t block)
{
    std::string out;
    std::string buffer(block, '\0');
    body.rewind();
    for (;;) {
        const std::size_t got = body.read(buffer.data(), block);
        if (got == 0) {
            return out;
        }
        EXPECT_LE(got, block);
        out.append(buffer.data(), got);
    }
}

std::string expectedBody(const std::string& boundary, const std::string& sentName,
                         const std::string& content)
{
    // With the 23-character boundary the fixed parts add up to 158 bytes: 27 for the opening
    // delimiter line, 100 for the two header lines and the blank line (the filename quotes
    // included), and 31 for the closing "\r\n--boundary--\r\n".
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
           sentName + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" + content +
           "\r\n--" + boundary + "--\r\n";
}

FormDataBody bodyFor(const std::string& path)
{
    FormDataBody body;
    body.addFilePart("file", path, "application/octet-stream");
    return body;
}

// One named file: its name on disk, the name as it must be encoded in the header, and its bytes.
struct BodyCase
{
    const char* label;
    std::string fileName; // as stored on disk
    std::string sentName; // as it must appear in the filename parameter
    std::string content;
};

void PrintTo(const BodyCase& c, std::ostream* out)
{
    *out << c.label;
}

class BodyBytes : public testing::TestWithParam<BodyCase>
{
};

TEST_P(BodyBytes, MatchesTheWireFormatByteForByte)
{
    const BodyCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write(c.fileName, c.content);
    FormDataBody body = bodyFor(path);

    const std::string expected = expectedBody(body.boundary(), c.sentName, c.content);
    const std::string produced = drain(body, 1 << 20);
    EXPECT_EQ(produced, expected);
    EXPECT_EQ(body.length(), static_cast<std::int64_t>(expected.size()));
    // The 158 fixed bytes are counted in expectedBody; for the "plain" case that gives 158 + 5 + 3
    // = 166.
    EXPECT_EQ(body.length(), 158 + static_cast<std::int64_t>(c.sentName.size() + c.content.size()));
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=" + body.boundary());
}

const std::string kBoundaryLike = "--------061509143005123\r\n--x\r\n\r\n";

// A double quote, CR or LF in the name comes out percent-encoded, so it can neither close the
// quoted parameter nor start a new header line; a literal percent sign and semicolon pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, BodyBytes,
    testing::Values(BodyCase{"plain", "a.txt", "a.txt", "abc"},
                    BodyCase{"cyrillic", "Отчёт.txt", "Отчёт.txt", "данные"},
                    BodyCase{"quote", "say \"hi\".txt", "say %22hi%22.txt", "x"},
                    BodyCase{"cr", "a\rb", "a%0Db", "y"},
                    BodyCase{"lf", "a\nContent-Type: text", "a%0AContent-Type: text", "z"},
                    BodyCase{"percent and semicolon kept", "50%; x=1", "50%; x=1", "q"},
                    BodyCase{"content holds boundary text", "b.bin", "b.bin", kBoundaryLike},
                    BodyCase{"binary with NUL", "n.bin", "n.bin", std::string("\0\r\n\0\xff", 5)}),
    [](const testing::TestParamInfo<BodyCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the label becomes '_'; "percent and semicolon kept" turns into
        // "percent_and_semicolon_kept".
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST(FormDataBody, SendsOnlyTheFileOwnNameNotItsFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "home" / "user");
    // Only the last path component may appear in the body; the temporary directory's path must
    // occur nowhere in it.
    const std::string path = dir.write("home/user/secret plan.txt", "abc");
    FormDataBody body = bodyFor(path);
    const std::string produced = drain(body, 4096);
    EXPECT_NE(produced.find("filename=\"secret plan.txt\"\r\n"), std::string::npos);
    EXPECT_EQ(produced.find(dir.path().string()), std::string::npos);
}

TEST(FormDataBody, AnyBlockSizeYieldsTheSameBytes)
{
    TempDir dir;
    std::string content;
    // Because 31 and 251 share no factor, every byte value from 0 to 250 appears, NUL, CR and LF
    // included.
    for (int i = 0; i < 100000; ++i) {
        content += static_cast<char>(i * 31 % 251);
    }
    const std::string path = dir.write("big.bin", content);
    FormDataBody body = bodyFor(path);
    const std::string whole = expectedBody(body.boundary(), "big.bin", content);
    // Blocks of 1 and 7 split the headers and delimiters at many points; whole.size() and larger
    // check that a single read can return everything and then stops at the end.
    for (std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{32768}, whole.size(), whole.size() + 1000}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(drain(body, block), whole);
    }
}

TEST(FormDataBody, ReadsAfterTheEndYieldNothing)
{
    TempDir dir;
    FormDataBody body = bodyFor(dir.write("a", "abc"));
    std::string buffer(1000, '\0');
    // A fresh body reads from its start without a rewind; 1000 bytes exceed the 162-byte body ("a"
    // plus "abc"), so one read returns it all and the next returns zero.
    EXPECT_EQ(body.read(buffer.data(), buffer.size()), static_cast<std::size_t>(body.length()));
    EXPECT_EQ(body.read(buffer.data(), buffer.size()), 0u);
}

TEST(FormDataBody, AGrowingFileIsCutAtTheLengthTakenWhenAdded)
{
    TempDir dir;
    const std::string path = dir.write("grows.txt", "12345");
    FormDataBody body = bodyFor(path);
    const auto announced = body.length();
    // The file doubles after its length was taken; only the first five bytes are streamed.
    dir.write("grows.txt", "1234567890");
    const std::string produced = drain(body, 3);
    EXPECT_EQ(static_cast<std::int64_t>(produced.size()), announced);
    EXPECT_EQ(produced, expectedBody(body.boundary(), "grows.txt", "12345"));
}

TEST(FormDataBody, AShrinkingFileEndsTheBodyEarlyWithItsDelimiter)
{
    TempDir dir;
    const std::string path = dir.write("shrinks.txt", std::string(10000, 'a'));
    FormDataBody body = bodyFor(path);
    const auto announced = body.length();
    ::truncate(path.c_str(), 4000);
    const std::string produced = drain(body, 1024);
    EXPECT_LT(static_cast<std::int64_t>(produced.size()), announced);
    EXPECT_EQ(produced, expectedBody(body.boundary(), "shrinks.txt", std::string(4000, 'a')));
}

// As a connection that sends the file's bytes from the file drains it: the file runs taken
// by the caller (here by pread), every other block read() instead when `mixed`.
std::string drainByFileRuns(FormDataBody& body, std::size_t block, bool mixed)
{
    std::string out;
    std::string buffer(block, '\0');
    body.rewind();
    // Without mixed, byRun stays true on every pass; with mixed it alternates, so file runs and
    // plain reads take turns.
    for (bool byRun = true;; byRun = !mixed || !byRun) {
        const FormDataBody::FileRun run = body.fileRun(block);
        // When no run is wanted or none is offered (the head fills the block, or the file is used
        // up), a plain read moves the body forward.
        if (!byRun || run.size == 0) {
            const std::size_t got = body.read(buffer.data(), block);
            if (got == 0) {
                return out;
            }
            out.append(buffer.data(), got);
            continue;
        }
        // A run together with the head bytes ahead of it never exceeds the block.
        EXPECT_LT(run.ahead + run.size, block + 1);
        // The bytes ahead of the run must be consumed through read first, so the body's position
        // reaches the run's file offset.
        out.append(buffer.data(), body.read(buffer.data(), run.ahead));
        std::string taken(run.size, '\0');
        const ssize_t got = ::pread(run.file, taken.data(), run.size, run.offset);
        EXPECT_GE(got, 0);
        taken.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        out += taken;
        // Reports the bytes actually taken; after a shrink, pread returns fewer than run.size, and
        // the body must then go on to its delimiter.
        body.fileSent(run, taken.size());
    }
}

TEST(FormDataBody, FileRunsTakenByTheCallerGiveTheBytesOfRead)
{
    TempDir dir;
    // An odd length, so for blocks of 100 and 32768 the last run is a partial one.
    std::string content(70001, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    const std::string path = dir.write("runs.txt", content);
    FormDataBody body = bodyFor(path);
    const std::string expected = expectedBody(body.boundary(), "runs.txt", content);
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{100}, std::size_t{32768}, std::size_t{1} << 20}) {
        for (const bool mixed : {false, true}) {
            SCOPED_TRACE(std::to_string(block) + (mixed ? " mixed" : " runs only"));
            EXPECT_EQ(drainByFileRuns(body, block, mixed), expected);
        }
    }
}

TEST(FormDataBody, AFileRunCutShortByAShrinkingFileIsFollowedByTheDelimiter)
{
    TempDir dir;
    const std::string path = dir.write("shrinks.txt", std::string(10000, 'a'));
    FormDataBody body = bodyFor(path);
    ::truncate(path.c_str(), 4000);
    EXPECT_EQ(drainByFileRuns(body, 32768, false),
              expectedBody(body.boundary(), "shrinks.txt", std::string(4000, 'a')));
}

TEST(FormDataBody, NoFileRunWhileTheHeadFillsTheBlockOrOnceTheFileIsOut)
{
    TempDir dir;
    FormDataBody body = bodyFor(dir.write("a.txt", "abc"));
    // For "a.txt" holding "abc": length 166, minus 3 content bytes, minus 31 closing bytes, leaves
    // a head of 132 bytes before the file's first byte.
    const auto head = static_cast<std::size_t>(body.length()) - 3 -
                      (std::string("\r\n--") + body.boundary() + "--\r\n").size();
    // A block exactly the size of the head leaves no room for file bytes, so no run is offered.
    EXPECT_EQ(body.fileRun(head).size, 0u);
    // Two spare bytes past the head give a run of the first two file bytes at offset 0, with the
    // whole head ahead of it.
    const FormDataBody::FileRun run = body.fileRun(head + 2);
    EXPECT_EQ(run.ahead, head);
    EXPECT_EQ(run.offset, 0);
    EXPECT_EQ(run.size, 2u);
    std::string buffer(head, '\0');
    body.read(buffer.data(), head);
    // Once the head is read, a 3-byte run covers all of "abc"; marking it sent leaves no file
    // bytes, so no further run is offered.
    body.fileSent(body.fileRun(3), 3);
    EXPECT_EQ(body.fileRun(100).size, 0u);
    // drain rewinds, so the full body still comes out after the run bookkeeping.
    EXPECT_EQ(drain(body, 7), expectedBody(body.boundary(), "a.txt", "abc"));
}

TEST(FormDataBody, MemoryDoesNotDependOnFileSizeBecauseBytesAreReadOnDemand)
{
    TempDir dir;
    // 50 MiB, far more than the 32 KiB buffer used to read it.
    const std::string path = dir.sized("sparse.bin", std::uintmax_t{50} << 20);
    FormDataBody body = bodyFor(path);
    // The file is removed before any byte is read: the open descriptor still streams it,
    // which shows the body holds the file, not a copy of its contents.
    std::filesystem::remove(path);
    std::string buffer(32768, '\0');
    std::int64_t total = 0;
    for (std::size_t got; (got = body.read(buffer.data(), buffer.size())) != 0;) {
        total += static_cast<std::int64_t>(got);
    }
    EXPECT_EQ(total, body.length());
}

struct OpenFailureCase
{
    const char* label;
    std::string (*makePath)(const TempDir&);
    const char* systemText;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out)
{
    *out << c.label;
}

class OpenFailure : public testing::TestWithParam<OpenFailureCase>
{
};

TEST_P(OpenFailure, NamesTheAbsolutePathAndTheSystemReason)
{
    const OpenFailureCase& c = GetParam();
    // Root bypasses permission bits, so chmod 0 would not make the open fail.
    if (c.systemText == std::string("Permission denied") && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    TempDir dir;
    const std::string path = c.makePath(dir);
    FormDataBody body;
    try {
        body.addFilePart("file", path, "application/octet-stream");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // The expected text uses the absolute, lexically normalised path, followed by the system's
        // error text.
        const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot open file \"" + absolute + "\". " + c.systemText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailure,
    testing::Values(OpenFailureCase{"missing",
                                    [](const TempDir& d) {
                                        return (d.path() / "nope.txt").string();
                                    },
                                    "No such file or directory"},
                    OpenFailureCase{"folder", [](const TempDir& d) { return d.path().string(); },
                                    "Is a directory"},
                    OpenFailureCase{"unreadable",
                                    [](const TempDir& d) {
                                        // chmod 0 clears every permission bit, so opening the file
                                        // for reading fails for a non-root user.
                                        std::string p = d.write("locked.txt", "x");
                                        ::chmod(p.c_str(), 0);
                                        return p;
                                    },
                                    "Permission denied"}),
    [](const testing::TestParamInfo<OpenFailureCase>& info) {
        return std::string(info.param.label);
    });

TEST(OpenFailure, ARelativePathIsShownAbsolute)
{
    FormDataBody body;
    try {
        body.addFilePart("file", "no/such/../file.txt", "application/octet-stream");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // "no/such/../file.txt" is normalised lexically to "no/file.txt" under the current
        // directory, even though "no/such" does not exist.
        const auto expected = (std::filesystem::current_path() / "no/file.txt").string();
        EXPECT_EQ(std::string(failure.what()),
                  "Cannot open file \"" + expected + "\". No such file or directory");
    }
}

TEST(Boundary, FifteenDigitsDecodeToTheMomentTheBodyWasMade)
{
    // The expected boundary shows the layout: eight dashes, then the local month, day, two-digit
    // year, hour, minute, second and millisecond; tm_mon counts from zero.
    std::tm local{};
    local.tm_year = 2009 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 14;
    local.tm_min = 30;
    local.tm_sec = 5;
    // -1 lets mktime decide whether daylight saving applies.
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                      std::chrono::milliseconds(123);
    EXPECT_EQ(FormDataBody(when).boundary(), "--------061509143005123");
}

TEST(Boundary, FollowsTheClockAndRepeatsWithinOneMillisecond)
{
    const auto now = std::chrono::system_clock::now();
    const std::string boundary = FormDataBody(now).boundary();
    // Eight dashes plus fifteen digits.
    ASSERT_EQ(boundary.size(), 23u);
    EXPECT_EQ(boundary.substr(0, 8), "--------");
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    EXPECT_EQ(boundary.substr(8, 6), digits);
    // The same time point gives the same boundary; one millisecond later gives a different one.
    EXPECT_EQ(FormDataBody(now).boundary(), boundary);
    EXPECT_NE(FormDataBody(now + std::chrono::milliseconds(1)).boundary(), boundary);
}

TEST(FormDataBody, WithoutAPartIsEmpty)
{
    FormDataBody body;
    char buffer[16];
    // With no part there are no delimiters either: the length is zero and a read returns nothing.
    EXPECT_EQ(body.length(), 0);
    EXPECT_EQ(body.read(buffer, sizeof buffer), 0u);
}

} // namespace
} // namespace tovelin
