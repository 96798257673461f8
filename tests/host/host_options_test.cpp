/*
 * Tests the host's command-line reading. parseHostOptions turns arguments into HostOptions or
 * throws Failure. defaultDataDir picks the data folder from two directory values, and parseSize
 * reads sizes with binary suffixes. Each test either compares fields after parsing or expects
 * Failure for every bad input.
 */
#include "base/failure.h"
#include "host/host_options.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {
namespace {

// The vector is taken by value so each test can pass a braced list of literals.
HostOptions parse(std::vector<std::string_view> args)
{
    return parseHostOptions(args);
}

TEST(HostOptions, DefaultsToLocalhost8080)
{
    const HostOptions options = parse({});
    EXPECT_EQ(options.listenHost, "localhost");
    EXPECT_EQ(options.listenPort, 8080);
    EXPECT_TRUE(options.dataDir.empty());
    EXPECT_FALSE(options.showHelp);
}

struct ListenCase
{
    std::vector<std::string_view> args;
    std::string host;
    int port;
};

TEST(HostOptions, ReadsEveryListenForm)
{
    // Brackets around an IPv6 address are removed, and ports 0 and 65535 are accepted. With two
    // --listen options the later one wins.
    const ListenCase cases[] = {
        {{"--listen", "127.0.0.1:9000"}, "127.0.0.1", 9000},
        {{"--listen=0.0.0.0:80"}, "0.0.0.0", 80},
        {{"--listen", "[::1]:0"}, "::1", 0},
        {{"--listen", "example.org:65535"}, "example.org", 65535},
        {{"--listen", "a:1", "--listen", "b:2"}, "b", 2},
    };
    for (const ListenCase& c : cases) {
        const HostOptions options = parse(c.args);
        EXPECT_EQ(options.listenHost, c.host) << c.args.back();
        EXPECT_EQ(options.listenPort, c.port) << c.args.back();
    }
}

TEST(HostOptions, ReadsDataAndHelp)
{
    EXPECT_EQ(parse({"--data", "/srv/files"}).dataDir, "/srv/files");
    EXPECT_EQ(parse({"--data=rel/dir"}).dataDir, "rel/dir");
    EXPECT_TRUE(parse({"--help"}).showHelp);
    EXPECT_TRUE(parse({"-h"}).showHelp);
}

TEST(HostOptions, RefusesBadArguments)
{
    const std::vector<std::vector<std::string_view>> bad = {
        {"--listen"},
        {"--listen", "8080"},
        {"--listen", "localhost:"},
        {"--listen", ":8080"},
        {"--listen", "localhost:65536"},
        {"--listen", "localhost:-1"},
        {"--listen", "localhost:80x"},
        {"--listen", "::1:8080"},
        {"--listen", "[::1]8080"},
        {"--listen", "[::1"},
        {"--data"},
        {"--data="},
        {"--port", "80"},
        {"--listening=a:1"},
        {"--max-per-address", "many"},
        {"--max-per-address", "-1"},
        {"--max-connections", "0"},
        {"--max-connections", "10k"},
        {"extra"},
        {"--store", "/srv/files", "--s3-endpoint", "http://h"},
        {"--store", "s3://Bad/x", "--s3-endpoint", "http://h"},
        {"--store", "s3://files/x"},
        {"--store", "s3://files/x", "--s3-endpoint", "ftp://h"},
        {"--store", "s3://files/x", "--s3-endpoint", "http://h", "--data", "/srv"},
        {"--store", "s3://files/x", "--s3-endpoint", "http://h", "--s3-region="},
        {"--store", "s3://files/x", "--s3-endpoint", "http://h", "--s3-credentials="},
        {"--s3-endpoint", "http://h"},
        {"--s3-virtual-host"},
    };
    for (const auto& args : bad) {
        // Prints the first two arguments, reading args[1] only when there is one.
        EXPECT_THROW(parse(args), Failure) << args[0] << (args.size() > 1 ? args[1] : "");
    }
}

TEST(HostOptions, ReadsTheObjectStore)
{
    EXPECT_FALSE(parse({"--data", "/srv/files"}).s3Store);
    const HostOptions options =
        parse({"--store", "s3://files/up", "--s3-endpoint=https://s3.example.com", "--s3-region",
               "eu-west-1", "--s3-credentials", "/etc/keys", "--s3-virtual-host"});
    ASSERT_TRUE(options.s3Store);
    EXPECT_EQ(options.s3Store->location, "s3://files/up");
    EXPECT_EQ(options.s3Store->endpoint, "https://s3.example.com");
    EXPECT_EQ(options.s3Store->region, "eu-west-1");
    EXPECT_EQ(options.s3Store->credentialsFile, "/etc/keys");
    EXPECT_TRUE(options.s3Store->virtualHost);
    // With only a store and an endpoint, the region defaults to us-east-1 and no credentials file
    // or virtual-host mode is set.
    const HostOptions plain = parse({"--store", "s3://files", "--s3-endpoint", "http://h:9000"});
    ASSERT_TRUE(plain.s3Store);
    EXPECT_EQ(plain.s3Store->region, "us-east-1");
    EXPECT_TRUE(plain.s3Store->credentialsFile.empty());
    EXPECT_FALSE(plain.s3Store->virtualHost);
}

TEST(HostOptions, FailureSaysWhatIsWrong)
{
    try {
        parse({"--bogus"});
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("--bogus"), std::string::npos);
    }
}

TEST(DefaultDataDir, FollowsTheBaseDirectoryRules)
{
    // An absolute first argument gets tovelin-host appended. A null, empty or relative one falls
    // back to .local/share under the second argument, and with no usable second argument it
    // throws.
    EXPECT_EQ(defaultDataDir("/xdg", "/home/a"), "/xdg/tovelin-host");
    EXPECT_EQ(defaultDataDir(nullptr, "/home/a"), "/home/a/.local/share/tovelin-host");
    EXPECT_EQ(defaultDataDir("", "/home/a"), "/home/a/.local/share/tovelin-host");
    EXPECT_EQ(defaultDataDir("relative", "/home/a"), "/home/a/.local/share/tovelin-host");
    EXPECT_THROW(defaultDataDir(nullptr, nullptr), Failure);
    EXPECT_THROW(defaultDataDir("relative", ""), Failure);
}

TEST(HostOptions, ReadsSizesAndDays)
{
    const HostOptions options =
        parse({"--max-store", "20G", "--max-upload-per-hour=500M", "--keep-days", "30"});
    // Suffixes are powers of two: 20G is 20 × 2^30 = 21,474,836,480 bytes and 500M is 500 × 2^20 =
    // 524,288,000.
    EXPECT_EQ(options.maxStore, std::uint64_t{20} << 30);
    EXPECT_EQ(options.maxUploadPerHour, std::uint64_t{500} << 20);
    EXPECT_EQ(options.keepDays, 30u);
    const HostOptions defaults = parse({});
    EXPECT_EQ(defaults.maxStore, 0u);
    EXPECT_EQ(defaults.maxUploadPerHour, 0u);
    EXPECT_EQ(defaults.keepDays, 0u);
}

TEST(HostOptions, ReadsConnectionCaps)
{
    // 0 is accepted for the per-address cap, though --max-connections 0 is refused; the defaults
    // are 64 and 16,384.
    const HostOptions options = parse({"--max-per-address", "0", "--max-connections=500"});
    EXPECT_EQ(options.maxPerAddress, 0u);
    EXPECT_EQ(options.maxConnections, 500u);
    const HostOptions defaults = parse({});
    EXPECT_EQ(defaults.maxPerAddress, 64u);
    EXPECT_EQ(defaults.maxConnections, 16'384u);
}

TEST(HostOptions, SizeSuffixesAreBinaryAndBadSizesAreRefused)
{
    EXPECT_EQ(parseSize("500", "--x"), 500u);
    EXPECT_EQ(parseSize("64K", "--x"), 65536u);
    EXPECT_EQ(parseSize("1T", "--x"), std::uint64_t{1} << 40);
    // 99999999999T would be about 1.1 × 10^23 bytes, beyond 64 bits, so it is refused along with
    // the malformed forms.
    for (const std::string_view bad : {"", "K", "5X", "5KB", "-5", "99999999999T"}) {
        EXPECT_THROW(parseSize(bad, "--x"), Failure) << bad;
    }
    EXPECT_THROW(parse({"--keep-days", "soon"}), Failure);
}

} // namespace
} // namespace tovelin
