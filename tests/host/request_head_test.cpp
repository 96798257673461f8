/*
 * Checks three pure functions of the host's request handling with fixed inputs and exact outputs,
 * with no server or socket involved. requestPath turns a request target into a decoded path or
 * refuses it. RequestHead finds header fields regardless of case and counts repeats. accessLogLine
 * renders one AccessEntry as a log line.
 */
#include "host/access_log.h"
#include "host/request_head.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(RequestPath, DecodesEscapesDropsTheQueryAndRefusesOtherForms)
{
    const struct
    {
        const char* target;
        // nullopt marks a target that must be refused: a cut-off or non-hex escape, the asterisk
        // form, an absolute URL, or an empty target.
        std::optional<std::string> path;
    } cases[] = {
        {"/", "/"},
        {"/upload/abc?x=1", "/upload/abc"},
        {"/..%2F..%2Fetc%2Fpasswd", "/../../etc/passwd"},
        {"/%e2%9c%93", "/\xE2\x9C\x93"},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"*", std::nullopt},
        {"http://example.invalid/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestPath(c.target), c.path) << c.target;
    }
}

TEST(RequestHead, FieldsAreFoundWithoutRegardToCase)
{
    RequestHead head;
    head.fields = {{"content-length", "5"}, {"Content-Length", "5"}, {"Range", "bytes=0-1"}};
    // Both spellings are counted, so a length field repeated under another case is seen as two.
    EXPECT_EQ(head.count("Content-Length"), 2u);
    EXPECT_EQ(head.value("RANGE"), "bytes=0-1");
    EXPECT_EQ(head.value("Expect"), "");
}

TEST(AccessLog, CommonLogFormatWithTheDurationAndEscapedRequest)
{
    AccessEntry entry;
    entry.when = std::chrono::system_clock::from_time_t(1'797'125'147);
    entry.address = "2001:db8::1";
    entry.method = "GET";
    entry.target = "/a\"b\r\n";
    // Version 10 comes out as HTTP/1.0 in the request part of the line.
    entry.version = 10;
    entry.status = 206;
    entry.bytes = 10;
    // The duration is printed in seconds with three decimals, so 1234 ms gives the trailing 1.234.
    entry.duration = std::chrono::milliseconds(1234);
    EXPECT_EQ(accessLogLine(entry), "2001:db8::1 - - [13/Dec/2026:01:25:47 +0000] "
                                    "\"GET /a\\x22b\\x0D\\x0A HTTP/1.0\" 206 10 1.234");
    // With method "-" the expected line drops target and version and quotes only the dash.
    entry.method = "-";
    entry.status = 408;
    entry.bytes = 0;
    EXPECT_EQ(accessLogLine(entry),
              "2001:db8::1 - - [13/Dec/2026:01:25:47 +0000] \"-\" 408 0 1.234");
}

} // namespace
} // namespace tovelin
