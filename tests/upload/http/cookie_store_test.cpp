/*
 * Tests CookieStore and parseCookieDate. storeFromHeaderBlock takes a reply's raw header lines,
 * picks out the Set-Cookie and Set-Cookie2 fields for the replying host, and stores those that
 * pass the rules. cookieLine later builds the Cookie value for a host, a path, a time and a
 * channel. Each test feeds a store header lines and reads the line back, so domain, path, expiry,
 * ordering, replacement and the per-domain cap are all checked through that pair of calls.
 */
#include "upload/http/cookie_date.h"
#include "upload/http/cookie_store.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using Clock = CookieStore::Clock;

// A fixed present moment, so expires and max-age results never depend on the real clock.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1700000000));

// Turns bare cookie values into full header lines, as they would arrive in a reply.
std::vector<std::string> setCookies(std::initializer_list<std::string> values)
{
    std::vector<std::string> lines;
    for (const std::string& value : values) {
        lines.push_back("Set-Cookie: " + value);
    }
    return lines;
}

// Each case uses a fresh store for host files.example.com and asks for path /upload/ on the
// default channel, which sends no secure cookie. A cookie without a path is never sent, and a path
// matches as a letter-case sensitive prefix. A domain must be the host itself or a dot-led tail of
// it, compared with letter case. An expires date in the past wins over a max-age that would keep
// the cookie.
TEST(CookieStore, SendsByTheRules)
{
    const struct
    {
        const char* name;
        std::string setCookie;
        bool sent;
    } cases[] = {
        {"root_path", "a=1; path=/", true},
        {"no_path_never_sent", "a=1", false},
        {"upload_path", "a=1; Path=/upload/", true},
        {"quoted_path", "a=1; path=\"/upload\"", true},
        {"other_path", "a=1; path=/other", false},
        {"path_letter_case_counts", "a=1; path=/UPLOAD", false},
        {"secure", "a=1; path=/; secure", false},
        {"empty_value", "a=; path=/", false},
        {"no_equals_sign", "a; path=/", false},
        {"expired", "a=1; path=/; expires=Thu, 01-Jan-1998 00:00:00 GMT", false},
        {"not_yet_expired", "a=1; path=/; expires=Fri, 31 Dec 2100 23:59:59 GMT", true},
        {"max_age_zero", "a=1; path=/; max-age=0", true},
        {"max_age_future", "a=1; path=/; max-age=60", true},
        {"expires_wins_over_max_age",
         "a=1; path=/; max-age=60; expires=Thu, 01 Jan 1998 00:00:00 GMT", false},
        {"own_domain", "a=1; path=/; domain=files.example.com", true},
        {"dotted_tail", "a=1; path=/; domain=.example.com", true},
        {"dotted_tail_letter_case", "a=1; path=/; domain=.EXAMPLE.com", false},
        {"foreign_domain", "a=1; path=/; domain=other.com", false},
        {"parent_without_dot", "a=1; path=/; domain=example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieStore store;
        store.storeFromHeaderBlock(setCookies({c.setCookie}), "files.example.com", kNow);
        EXPECT_EQ(store.cookieLine("files.example.com", "/upload/", kNow), c.sent ? "a=1" : "");
    }
}

// A host must not reach the next request's head through a cookie: a Set-Cookie line that
// holds a control character (the tab aside) anywhere, attributes and the ends its value is
// trimmed of included, is ignored whole and replaces nothing.
TEST(CookieStore, IgnoresCookiesHoldingControlCharacters)
{
    const struct
    {
        const char* name;
        std::string setCookie;
        bool stored;
    } cases[] = {
        {"cr_in_value", "a=1\rX-Injected: yes; path=/", false},
        {"lf_in_value", "a=1\nX-Injected: yes; path=/", false},
        {"nul_in_value", std::string("a=1\0b; path=/", 13), false},
        {"esc_in_value", "a=\x1b[2J; path=/", false},
        {"del_in_value", "a=1\x7f; path=/", false},
        {"unit_separator_in_name", "a\x1f=1; path=/", false},
        {"cr_in_name", "a\rb=1; path=/", false},
        {"tab_in_value_is_allowed", "a=1\t2; path=/", true},
        {"control_in_an_attribute_only", "a=1; path=/; comment=x\x01y", false},
        {"control_in_an_attribute_name", "a=1; pa\x02th=/", false},
        {"control_ending_the_line", "a=1; path=/\x01", false},
        {"control_opening_the_value", "\x01a=1; path=/", false},
        {"tab_in_an_attribute_is_allowed", "a=1;\tpath=/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieStore store;
        // This cookie has the same name as every case, so a stored case cookie replaces it and
        // changes the line, while an ignored one leaves a=kept.
        store.storeFromHeaderBlock(setCookies({"a=kept; path=/"}), "h", kNow);
        store.storeFromHeaderBlock(setCookies({c.setCookie}), "h", kNow);
        const std::string line = store.cookieLine("h", "/upload/", kNow);
        EXPECT_EQ(line == "a=kept", !c.stored) << line;
        // Whatever is sent, no byte of the line may be a control character other than the tab.
        for (const char ch : line) {
            const auto u = static_cast<unsigned char>(ch);
            EXPECT_TRUE((u >= 0x20 && u != 0x7f) || u == '\t') << static_cast<int>(u);
        }
    }
}

// nopath=3 is missing from both lines because a cookie without a path is never sent. sec=2 appears
// only on the Secure channel, after plain=1, which was set first and has the same path.
TEST(CookieStore, SecureCookiesGoOnlyOverASecureChannel)
{
    CookieStore store;
    store.storeFromHeaderBlock(
        setCookies({"plain=1; path=/", "sec=2; path=/; Secure", "nopath=3; secure"}), "h", kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow, CookieStore::Channel::Plain), "plain=1");
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow, CookieStore::Channel::Secure),
              "plain=1; sec=2");
}

// At kNow a max-age of 0 is still sent, as SendsByTheRules shows; one second later it is not, and
// after eleven seconds b's ten seconds are up too. The size of 0 shows that expired cookies leave
// the store, not only the line.
TEST(CookieStore, MaxAgeZeroIsGoneOnceTimeMoves)
{
    CookieStore store;
    store.storeFromHeaderBlock(setCookies({"a=1; path=/; max-age=0", "b=2; path=/; max-age=10"}),
                               "h", kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow + 1s), "b=2");
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow + 11s), "");
    EXPECT_EQ(store.size(), 0u);
}

// Longer paths come first: /upload/ (8 characters), then /up, then /. Paths match with letter
// case, so /Up fits only /Upload/ and /up fits only /upload/.
TEST(CookieStore, OrderedByPathFromTheGreatest)
{
    CookieStore store;
    store.storeFromHeaderBlock(setCookies({"root=1; path=/", "deep=2; path=/upload/",
                                           "mid=3; path=/Up", "mid2=4; path=/up"}),
                               "h", kNow);
    // "/Up" and "/up" are equal ignoring case: they keep the order they were set in.
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow), "deep=2; mid2=4; root=1");
    EXPECT_EQ(store.cookieLine("h", "/Upload/", kNow), "mid=3; root=1");
}

// The stored cookie takes the name spelling of the newest Set-Cookie, and the count stays at one.
TEST(CookieStore, SameNameReplacesIgnoringCase)
{
    CookieStore store;
    store.storeFromHeaderBlock(setCookies({"Sid=old; path=/"}), "h", kNow);
    store.storeFromHeaderBlock(setCookies({"SID=new; path=/"}), "h", kNow);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow), "SID=new");
    // Replacing with a secure one stops it being sent.
    store.storeFromHeaderBlock(setCookies({"sid=x; path=/; secure"}), "h", kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow), "");
}

TEST(CookieStore, IpAddressHostsNeedTheExactDomain)
{
    CookieStore store;
    store.storeFromHeaderBlock(setCookies({"a=1; path=/; domain=.0.0.1", "b=2; path=/"}),
                               "127.0.0.1", kNow);
    EXPECT_EQ(store.cookieLine("127.0.0.1", "/upload/", kNow), "b=2");
}

// Header names match ignoring case, and Set-Cookie2 lines are stored after every Set-Cookie line
// of the block. So a=two replaces a=one although it comes first, and since it is set last it
// follows b=1 on the same path.
TEST(CookieStore, SetCookieTwoLinesComeAfterTheOthers)
{
    CookieStore store;
    store.storeFromHeaderBlock(
        {"Set-Cookie2: a=two; path=/", "set-cookie: a=one; path=/", "Set-Cookie: b=1; path=/"}, "h",
        kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow), "b=1; a=two");
}

// A line starting with a space continues the field before it, so the path attribute on it is
// found.
TEST(CookieStore, FoldedSetCookieIsOneField)
{
    CookieStore store;
    store.storeFromHeaderBlock({"Set-Cookie: a=1;", " path=/"}, "h", kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow), "a=1");
}

// Sixty distinct names on one host leave fifty, c10 to c59. Among equal paths the oldest comes
// first, so the line starts with c10. Renewing c10 and then adding fresh makes 51 cookies and
// evicts c11, which is now the oldest.
TEST(CookieStore, KeepsFiftyPerDomainDroppingTheOldest)
{
    CookieStore store;
    for (int i = 0; i < 60; ++i) {
        store.storeFromHeaderBlock(setCookies({"c" + std::to_string(i) + "=v; path=/"}), "h", kNow);
    }
    EXPECT_EQ(store.size(), 50u);
    const std::string line = store.cookieLine("h", "/upload/", kNow);
    EXPECT_EQ(line.find("c9="), std::string::npos);
    EXPECT_EQ(line.rfind("c10=v", 0), 0u);
    EXPECT_NE(line.find("c59=v"), std::string::npos);

    // Setting an old name again makes it the newest, so it survives the next eviction.
    store.storeFromHeaderBlock(setCookies({"c10=again; path=/"}), "h", kNow);
    store.storeFromHeaderBlock(setCookies({"fresh=1; path=/"}), "h", kNow);
    const std::string after = store.cookieLine("h", "/upload/", kNow);
    EXPECT_NE(after.find("c10=again"), std::string::npos);
    EXPECT_EQ(after.find("c11="), std::string::npos);
}

// The limit counts the whole line, the Set-Cookie: prefix included. A 4096-byte line is kept and a
// 4097-byte one is ignored, so no w from the longer line is ever sent.
TEST(CookieStore, IgnoresOverlongSetCookieLines)
{
    const std::string prefix = "Set-Cookie: big=";
    const std::string suffix = "; path=/";
    const std::string fits =
        prefix + std::string(4096 - prefix.size() - suffix.size(), 'v') + suffix;
    ASSERT_EQ(fits.size(), 4096u);
    const std::string over =
        prefix + std::string(4097 - prefix.size() - suffix.size(), 'w') + suffix;

    CookieStore store;
    store.storeFromHeaderBlock({fits}, "h", kNow);
    EXPECT_EQ(store.size(), 1u);
    store.storeFromHeaderBlock({over}, "h", kNow);
    EXPECT_EQ(store.cookieLine("h", "/upload/", kNow).find('w'), std::string::npos);
}

// The three accepted forms are the RFC 1123, RFC 850 (two-digit year) and asctime layouts. A date
// without a time, or with an impossible day, gives no value. Years 9999 and 1601 still compare
// correctly with kNow.
TEST(CookieDate, CommonForms)
{
    const auto expected = Clock::time_point(std::chrono::seconds(784111777)); // 1994-11-06 08:49:37
    EXPECT_EQ(parseCookieDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
    EXPECT_EQ(parseCookieDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
    EXPECT_EQ(parseCookieDate("Sun Nov  6 08:49:37 1994"), expected);
    EXPECT_EQ(parseCookieDate("garbage"), std::nullopt);
    EXPECT_EQ(parseCookieDate("Sun, 06 Nov 1994"), std::nullopt);
    EXPECT_EQ(parseCookieDate("Sun, 32 Nov 1994 08:49:37 GMT"), std::nullopt);
    // Far dates stay in the clock's range.
    EXPECT_GT(parseCookieDate("Fri, 31 Dec 9999 23:59:59 GMT"), kNow);
    EXPECT_LT(parseCookieDate("Mon, 01 Jan 1601 00:00:00 GMT"), kNow);
}

} // namespace
} // namespace tovelin
