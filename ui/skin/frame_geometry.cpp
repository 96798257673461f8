/*
 * Derives the rectangles of the program's own window frame from the outer size alone and the
 * skin's fixed measures, so a FrameGeometry stores only that size and whether a minimize button
 * exists. The title bar sits inside the border at the top and the client area lies below it.
 * Buttons are laid out from the right, the close button first and the minimize button to its left.
 * hitTest checks the parts in order of priority, and shape() trims the rounded corners for the
 * outline and for each inner ring of the border.
 */
#include "ui/skin/frame_geometry.h"

#include <array>

namespace tovelin {

namespace {

using skin::kFrameBorder;
using skin::kTitleButtonSize;
using skin::kTitleHeight;
using skin::kTitleIconSize;

// Pixels between the minimize and close buttons.
constexpr int kButtonGap = 2;
// Columns cut off each corner, row by row from the edge, for the window's outline and the
// next two rings in: round corners that tighten inwards, so the rings stay one pixel wide
// and the client area inside them keeps its full rectangle.
constexpr std::array<std::array<int, 2>, 3> kCornerCuts{{{2, 1}, {1, 0}, {1, 0}}};

} // namespace

FrameGeometry::FrameGeometry(QSize outer, bool hasMinimize)
    : m_outer(outer), m_hasMinimize(hasMinimize)
{
}

FrameGeometry FrameGeometry::aroundClient(QSize client, bool hasMinimize)
{
    const QMargins m = margins();
    // The same margins that clientRect removes, so clientRect returns `client` again.
    return {client.grownBy(m), hasMinimize};
}

QMargins FrameGeometry::margins()
{
    return {kFrameBorder, kFrameBorder + kTitleHeight, kFrameBorder, kFrameBorder};
}

QRect FrameGeometry::clientRect() const
{
    return QRect(QPoint(0, 0), m_outer).marginsRemoved(margins());
}

QRect FrameGeometry::titleRect() const
{
    return {kFrameBorder, kFrameBorder, m_outer.width() - 2 * kFrameBorder, kTitleHeight};
}

QRect FrameGeometry::iconRect() const
{
    // Centres the icon vertically; with an odd difference the spare pixel goes below it.
    const int inset = (kTitleHeight - kTitleIconSize) / 2;
    return {kFrameBorder + inset, kFrameBorder + inset, kTitleIconSize, kTitleIconSize};
}

QRect FrameGeometry::closeButtonRect() const
{
    const int inset = (kTitleHeight - kTitleButtonSize) / 2;
    const QRect title = titleRect();
    // QRect::right() is the last pixel column, hence the +1, which leaves exactly `inset` pixels
    // right of the button.
    return {title.right() - inset - kTitleButtonSize + 1, title.top() + inset, kTitleButtonSize,
            kTitleButtonSize};
}

QRect FrameGeometry::minimizeButtonRect() const
{
    if (!m_hasMinimize) {
        return {};
    }
    // One button and one gap further left.
    return closeButtonRect().translated(-(kTitleButtonSize + kButtonGap), 0);
}

QRect FrameGeometry::captionRect() const
{
    const QRect title = titleRect();
    const int left = iconRect().right() + 1 + 4;
    const QRect firstButton = m_hasMinimize ? minimizeButtonRect() : closeButtonRect();
    // A 4-pixel pad after the icon and before the first button; the width becomes 0 when the title
    // is too narrow.
    return {left, title.top(), std::max(0, firstButton.left() - 4 - left), title.height()};
}

FrameGeometry::Part FrameGeometry::hitTest(QPoint at) const
{
    // The order matters. Pixels cut from the corners count as Outside. Buttons come before the
    // title because they lie inside it, and an empty minimize rect contains nothing.
    if (!shape().contains(at)) {
        return Part::Outside;
    }
    if (closeButtonRect().contains(at)) {
        return Part::CloseButton;
    }
    if (minimizeButtonRect().contains(at)) {
        return Part::MinimizeButton;
    }
    if (titleRect().contains(at)) {
        return Part::TitleBar;
    }
    if (clientRect().contains(at)) {
        return Part::Client;
    }
    return Part::Border;
}

QRegion FrameGeometry::shape(int inset) const
{
    const QRect r = QRect(QPoint(0, 0), m_outer).adjusted(inset, inset, -inset, -inset);
    if (r.isEmpty()) {
        // An inset of half the size or more leaves no shape.
        return {};
    }
    QRegion region(r);
    // Negative insets and insets past the cut table give a plain rectangle.
    if (inset < 0 || inset >= static_cast<int>(kCornerCuts.size())) {
        return region;
    }
    const auto& cuts = kCornerCuts[static_cast<std::size_t>(inset)];
    for (std::size_t row = 0; row < cuts.size(); ++row) {
        const int cut = cuts[row];
        const int top = r.top() + static_cast<int>(row);
        const int bottom = r.bottom() - static_cast<int>(row);
        // Each row removes `cut` pixels at both ends, at the top and mirrored at the bottom.
        region -= QRect(r.left(), top, cut, 1);
        region -= QRect(r.right() - cut + 1, top, cut, 1);
        region -= QRect(r.left(), bottom, cut, 1);
        region -= QRect(r.right() - cut + 1, bottom, cut, 1);
    }
    return region;
}

} // namespace tovelin
