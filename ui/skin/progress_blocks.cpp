/*
 * Lays out the filled blocks of a progress bar. roundedShare works out the position's share of the
 * blocks in exact 64-bit integer arithmetic, so no floating-point rounding affects the count.
 * progressBlocks sizes a block from the inner height, counts how many fit with 2 pixels each to
 * spare, spreads the leftover into even gaps, and places the share from the left.
 */
#include "ui/skin/progress_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tovelin::skin {

namespace {

// a * b / c rounded to the nearest whole number, halves to even; c > 0.
std::int64_t roundedShare(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // Int operands widened to 64 bits cannot overflow here.
    const std::int64_t product = a * b;
    std::int64_t quotient = product / c;
    std::int64_t remainder = product % c;
    // Division truncates towards zero; this turns it into floor division so the half test below
    // sees a non-negative remainder.
    if (remainder < 0) {
        remainder += c;
        --quotient;
    }
    // Ties go to even: 15 / 2 gives quotient 7, remainder 1, and since 7 is odd the result becomes
    // 8.
    if (2 * remainder > c || (2 * remainder == c && quotient % 2 != 0)) {
        ++quotient;
    }
    return quotient;
}

} // namespace

std::vector<QRect> progressBlocks(const QRect& bar, int min, int max, int position)
{
    std::vector<QRect> blocks;
    if (min >= max || max == 0 || position == 0) {
        return blocks;
    }
    const QRect inner = bar.adjusted(1, 1, -1, -1);
    const int height = inner.height();
    // An inner height of 20 gives lround(13.2) - 2 = 11.
    const int width = static_cast<int>(std::lround(0.66 * height)) - 2;
    const int w = inner.width() - 2;
    if (height <= 0 || width <= 0 || w <= 0) {
        return blocks;
    }
    const int fit = w / (width + 2);
    if (fit < 2) {
        return blocks;
    }
    // With w = 100 and width 11: fit = 100 / 13 = 7, gap = (100 - 77) / 6 = 3, and the remainder
    // below is 100 - 95 = 5.
    const int gap = (w - fit * width) / (fit - 1);
    const std::int64_t share =
        roundedShare(std::int64_t{position} - min, fit, std::int64_t{max} - min);
    // A position outside min..max is clamped to no blocks or all of them.
    const int count = static_cast<int>(std::clamp<std::int64_t>(share, 0, fit));
    for (int i = 0; i < count; ++i) {
        blocks.emplace_back(inner.left() + i * (width + gap), inner.top(), width, height);
    }
    const int remainder = w - (fit * width + (fit - 1) * gap);
    // The extra block appears only for a full bar and only when more than 3 pixels are left over.
    if (position == max && remainder > 3) {
        // Kept inside the inner area, where wide gaps would push it past the edge.
        const QRect extra(inner.left() + fit * (width + gap), inner.top(), remainder, height);
        blocks.push_back(extra.intersected(inner));
    }
    return blocks;
}

} // namespace tovelin::skin
