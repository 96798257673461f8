#include "ui/skin/progress_blocks.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace tovelin::skin {
namespace {

struct BlockCase
{
    std::string name;
    QSize bar;
    int min;
    int max;
    int position;
    int count;
    // The last block drawn, when there is one.
    QRect last;
};

void PrintTo(const BlockCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgressBlocksTest : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(ProgressBlocksTest, LaysOutTheBlocks)
{
    const BlockCase& c = GetParam();
    const auto blocks = progressBlocks(QRect(QPoint(0, 0), c.bar), c.min, c.max, c.position);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.count);
    if (c.count > 0) {
        EXPECT_EQ(blocks.back(), c.last);
        EXPECT_EQ(blocks.front().topLeft(), QPoint(1, 1));
    }
    const QRect inner = QRect(QPoint(0, 0), c.bar).adjusted(1, 1, -1, -1);
    for (const QRect& block : blocks) {
        EXPECT_TRUE(inner.contains(block)) << block.x() << "," << block.width();
    }
}

// The program's bar is 265 x 17: blocks 15 high and 8 wide, 26 fit with gaps of 2 and 3
// pixels are left over.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressBlocksTest,
    ::testing::Values(
        BlockCase{"Full", {265, 17}, 0, 100, 100, 26, {251, 1, 8, 15}},
        BlockCase{"Half", {265, 17}, 0, 100, 50, 13, {121, 1, 8, 15}},
        BlockCase{"OneBlock", {265, 17}, 0, 100, 4, 1, {1, 1, 8, 15}},
        BlockCase{"BelowHalfABlock", {265, 17}, 0, 100, 1, 0, {}},
        BlockCase{"HalfRoundsDownToEven", {265, 17}, 0, 52, 1, 0, {}},
        BlockCase{"HalfRoundsUpToEven", {265, 17}, 0, 52, 3, 2, {11, 1, 8, 15}},
        BlockCase{"HalfRoundsDownToEvenAgain", {265, 17}, 0, 52, 5, 2, {11, 1, 8, 15}},
        BlockCase{"PositionZero", {265, 17}, 0, 100, 0, 0, {}},
        BlockCase{"MaxZero", {265, 17}, -10, 0, -5, 0, {}},
        BlockCase{"MinEqualsMax", {265, 17}, 50, 50, 50, 0, {}},
        BlockCase{"MinAboveMax", {265, 17}, 60, 50, 55, 0, {}},
        BlockCase{"PositionBelowMin", {265, 17}, 10, 20, 5, 0, {}},
        BlockCase{"OffsetRange", {265, 17}, 10, 20, 15, 13, {121, 1, 8, 15}},
        BlockCase{"HugeValues", {265, 17}, 0, 2147483647, 2147483647, 26, {251, 1, 8, 15}},
        // More than 3 pixels left over: a full bar gets one block that wide.
        BlockCase{"ExtraBlockOf4", {266, 17}, 0, 100, 100, 27, {261, 1, 4, 15}},
        BlockCase{"ExtraBlockOf6", {268, 17}, 0, 100, 100, 27, {261, 1, 6, 15}},
        BlockCase{"NoExtraBlockShortOfFull", {268, 17}, 0, 100, 99, 26, {251, 1, 8, 15}},
        // Wider gaps when few blocks fit; the extra block stays inside the bar.
        BlockCase{"TwoFit", {24, 17}, 0, 10, 10, 2, {13, 1, 8, 15}},
        // Gaps of 3 push the extra block one pixel past the inner area: it is cut there.
        BlockCase{"ExtraBlockKeptInsideTheBar", {71, 17}, 0, 10, 10, 7, {67, 1, 3, 15}},
        BlockCase{"OneFitsNoneDrawn", {23, 17}, 0, 10, 10, 0, {}},
        BlockCase{"TallerBar", {200, 30}, 0, 100, 100, 10, {181, 1, 16, 28}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(ProgressBlocks, FullBarHasEvenGapsOfTwo)
{
    const auto blocks = progressBlocks(QRect(0, 0, 265, 17), 0, 100, 100);
    ASSERT_EQ(blocks.size(), 26U);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].left() - blocks[i - 1].right() - 1, 2) << i;
    }
}

TEST(ProgressBlocks, FollowsTheBarsPlace)
{
    const auto blocks = progressBlocks(QRect(4, 36, 265, 17), 0, 100, 100);
    ASSERT_EQ(blocks.size(), 26U);
    EXPECT_EQ(blocks.front(), QRect(5, 37, 8, 15));
}

} // namespace
} // namespace tovelin::skin
