/*
 * Checks addressKey, which turns a binary IPv4 or IPv6 address into the text key a
 * ConnectionRegistry counts connections under, and the registry's admission verdicts. keyOf parses
 * text with inet_pton, taking IPv6 whenever a colon appears, and keys the resulting 4- or 16-byte
 * array. The registry tests then drive admit, beginRequest, stopAccepting, cutAll, release and
 * waitUntilEmpty in order and watch which cut callbacks run.
 */
#include "host/address_key.h"
#include "host/connection_registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

// A parse failure is reported but the zeroed array is still keyed, so the test goes on.
std::string keyOf(const std::string& text)
{
    if (text.find(':') == std::string::npos) {
        std::array<std::uint8_t, 4> v4{};
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), v4.data()), 1) << text;
        return addressKey(v4);
    }
    std::array<std::uint8_t, 16> v6{};
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), v6.data()), 1) << text;
    return addressKey(v6);
}

// An IPv4 address is its own key, an IPv4-mapped IPv6 address gets the same key as the plain IPv4
// one, and any other IPv6 address keeps only its first 64 bits, written as a /64 prefix; ::1 falls
// in ::/64.
TEST(AddressKey, IPv4CountsAloneAndIPv6ByItsSlash64)
{
    const struct
    {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"192.0.2.8", "192.0.2.8"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyOf(c.address), c.key) << c.address;
    }
}

TEST(AddressKey, OneSlash64HoldsOnlyOneShareOfConnections)
{
    // With these limits one /64 takes two connections: the third from 2001:db8:1:2::/64 is
    // AddressFull while another /64 is still admitted, and releasing id 0, the first admitted one,
    // lets the refused address in.
    ConnectionRegistry registry(2, 100);
    std::uint64_t id = 0;
    const auto admit = [&](const char* address) {
        return registry.admit(
            keyOf(address), [] {}, id);
    };
    EXPECT_EQ(admit("2001:db8:1:2::1"), ConnectionRegistry::Verdict::Admitted);
    EXPECT_EQ(admit("2001:db8:1:2::2"), ConnectionRegistry::Verdict::Admitted);
    EXPECT_EQ(admit("2001:db8:1:2:abcd::9"), ConnectionRegistry::Verdict::AddressFull);
    // Another /64 has its own share.
    EXPECT_EQ(admit("2001:db8:1:3::1"), ConnectionRegistry::Verdict::Admitted);
    registry.release(0);
    EXPECT_EQ(admit("2001:db8:1:2:abcd::9"), ConnectionRegistry::Verdict::Admitted);
}

// With 0 and 2, two connections are admitted even under the same key and a third is ServerFull.
// stopAccepting runs the cut callback of the connection not inside a request only; after that
// admit answers Stopping, cutAll cuts the busy one too, and waitUntilEmpty with an already passed
// deadline stays false until that last one is released.
TEST(ConnectionRegistry, RefusesPastTheTotalAndWhileStoppingAndCutsWaitingOnes)
{
    ConnectionRegistry registry(0, 2);
    int cutWaiting = 0;
    int cutBusy = 0;
    std::uint64_t waiting = 0;
    std::uint64_t busy = 0;
    std::uint64_t extra = 0;
    ASSERT_EQ(registry.admit(
                  "a", [&] { ++cutWaiting; }, waiting),
              ConnectionRegistry::Verdict::Admitted);
    ASSERT_EQ(registry.admit(
                  "a", [&] { ++cutBusy; }, busy),
              ConnectionRegistry::Verdict::Admitted);
    EXPECT_EQ(registry.admit(
                  "b", [] {}, extra),
              ConnectionRegistry::Verdict::ServerFull);
    ASSERT_TRUE(registry.beginRequest(busy));
    registry.stopAccepting();
    EXPECT_EQ(cutWaiting, 1);
    EXPECT_EQ(cutBusy, 0);
    registry.release(waiting);
    EXPECT_EQ(registry.admit(
                  "b", [] {}, extra),
              ConnectionRegistry::Verdict::Stopping);
    registry.cutAll();
    EXPECT_EQ(cutBusy, 1);
    EXPECT_FALSE(registry.waitUntilEmpty(std::chrono::steady_clock::now()));
    registry.release(busy);
    EXPECT_TRUE(registry.waitUntilEmpty(std::chrono::steady_clock::now()));
}

} // namespace
} // namespace tovelin
