/*
 * Checks the stall detector for transfers. A rate is started with a time and a byte total, then
 * polled with holds(time, total). Each test expects holds to stay true through the first 20-second
 * window, and after that only while the 20 seconds before the check moved at least 20,480 bytes.
 */
#include "host/transfer_rate.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

using namespace std::chrono_literals;

TEST(TransferRate, HoldsForTheFirstWindowWhateverMoves)
{
    TransferRate rate(20s, 20'480);
    const auto start = TransferRate::Clock::time_point{} + 1h;
    rate.start(start, 500);
    for (int s = 1; s < 20; ++s) {
        EXPECT_TRUE(rate.holds(start + std::chrono::seconds(s), 500)) << s;
    }
    // Nothing moved since the start, so once a full window has passed the transfer is cut.
    EXPECT_FALSE(rate.holds(start + 20s, 500));
}

TEST(TransferRate, AReaderAtTheMinimumSurvivesAndOneBelowIsCut)
{
    struct Case
    {
        std::uint64_t perSecond;
        bool survives;
    };
    // 20,480 bytes over 20 seconds is 1024 a second. At 1000 a second a window gains only 20,000
    // bytes and the reader is cut within 120 seconds, while exactly 1024 meets the minimum.
    for (const Case c : {Case{1024, true}, Case{2048, true}, Case{1000, false}, Case{0, false}}) {
        TransferRate rate(20s, 20'480);
        const auto start = TransferRate::Clock::time_point{} + 1h;
        rate.start(start, 0);
        bool held = true;
        for (int s = 1; s <= 120 && held; ++s) {
            held = rate.holds(start + std::chrono::seconds(s), c.perSecond * s);
        }
        EXPECT_EQ(held, c.survives) << c.perSecond;
    }
}

TEST(TransferRate, ABurstThenAStallIsCutOneWindowAfterTheBurst)
{
    TransferRate rate(20s, 20'480);
    const auto start = TransferRate::Clock::time_point{} + 1h;
    rate.start(start, 0);
    EXPECT_TRUE(rate.holds(start + 1s, 10'000'000));
    for (int s = 2; s <= 20; ++s) {
        EXPECT_TRUE(rate.holds(start + std::chrono::seconds(s), 10'000'000)) << s;
    }
    // At 21 seconds the window reaches back only to 1 second, after the burst, so it holds no
    // progress.
    EXPECT_FALSE(rate.holds(start + 21s, 10'000'000));
}

} // namespace
} // namespace tovelin
