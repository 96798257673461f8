#pragma once

#include <vector>

#include <QRect>

namespace tovelin::skin {

// Where the filled part of a progress bar is drawn: separate blocks (section PROGRESSH)
// laid from the left of the bar's inner area, the bar itself inset by 1 pixel. A block is
// as high as the inner area and 0.66 of that, less 2, wide; the blocks that fit share the
// width with even gaps; the count drawn is the position's share of them, halves rounded to
// even; a full bar with more than 3 pixels left over gets one narrower block in them.
// Nothing is drawn when min is not below max, max or position is 0, or fewer than 2 blocks
// fit. Rectangles are in the bar's coordinates.
std::vector<QRect> progressBlocks(const QRect& bar, int min, int max, int position);

} // namespace tovelin::skin
