#include "ui/skin/frame_painter.h"

#include "ui/skin/dark_glass.h"
#include "ui/skin/section_painter.h"
#include "ui/window_font.h"

#include <QPainter>

namespace tovelin {

namespace {

// The border's rings, one pixel each on the exact pixels of the window's rounded shape,
// so the edges stay crisp at every scale. Nothing is drawn outside the shape: the window
// is translucent, and its corners show what lies behind it.
void paintBorder(QPainter& painter, const FrameGeometry& geometry)
{
    const skin::SectionFrame& border = skin::section(skin::SectionId::Form).bordersMask;
    const QRect all(QPoint(0, 0), geometry.outerSize());
    for (int ring = 0; ring < skin::kFrameBorder; ++ring) {
        if (static_cast<std::size_t>(ring) >= border.colours.size()) {
            break;
        }
        painter.setClipRegion(geometry.shape(ring) - geometry.shape(ring + 1));
        painter.fillRect(all, QColor::fromRgb(border.colours[static_cast<std::size_t>(ring)]));
    }
}

} // namespace

void paintWindowFrame(QPainter& painter, const FrameGeometry& geometry, const FrameLook& look)
{
    painter.save();
    paintBorder(painter, geometry);
    const QRegion inside = geometry.shape(skin::kFrameBorder);

    // The active window's title bar is the section's hot look.
    const skin::Look titleLook = look.active ? skin::Look::Hot : skin::Look::Normal;
    const skin::SkinSection& title = skin::section(skin::SectionId::FormTitle);
    const QRect titleRect = geometry.titleRect();
    painter.setClipRegion(inside & titleRect);
    // The title's rounded top corners leave pixels of the rectangle inside the border; the
    // border's inner ring fills them, so the border rounds into the title's outline.
    const skin::SectionFrame& border = skin::section(skin::SectionId::Form).bordersMask;
    if (!border.colours.empty()) {
        painter.fillRect(titleRect, QColor::fromRgb(border.colours.back()));
    }
    skin::paintSection(painter, titleRect, title, titleLook);
    look.icon.paint(&painter, geometry.iconRect());
    if (!look.caption.isEmpty()) {
        painter.setFont(windowFont(11, true));
        const QRect caption = geometry.captionRect();
        const QString text =
            painter.fontMetrics().elidedText(look.caption, Qt::ElideRight, caption.width() - 1);
        skin::paintText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        text, title, titleLook);
    }

    const QRect client = geometry.clientRect();
    painter.setClipRegion(inside & client);
    skin::paintBody(painter, client, skin::section(skin::SectionId::Form), skin::Look::Normal,
                    QPointF(client.topLeft()));
    painter.restore();
}

} // namespace tovelin
