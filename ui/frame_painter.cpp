/*
 * Paints the window's own frame: paintWindowFrame fills the border ring by ring, then the title
 * bar's colour bands, its two-line bottom edge, the icon and the caption, and last the body behind
 * the client area. The title and body are clipped to the region inside the innermost ring, so
 * their corners follow the frame's shape. paintTitleButton draws one round glass button on its
 * own, for the button widgets. Both functions save and restore the painter, so the caller's clip,
 * font, pen and brush are unchanged afterwards.
 */
#include "ui/frame_painter.h"

#include "ui/window_font.h"

#include <array>
#include <initializer_list>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tovelin {

namespace {

// The border's rings from the outside in.
constexpr std::array<QRgb, FrameGeometry::kBorder> kBorderRings{0x5E5E5E, 0xBEBEBE, 0x878787,
                                                                0x0E0E0E};

struct Band
{
    QRgb from;
    QRgb to;
    int percent; // of the height; the last band fills the rest
};

// The title bar's bands, top down, for an inactive and an active window.
constexpr std::array<Band, 3> kTitleBands{
    {{0xC0C0C0, 0x747576, 25}, {0x747576, 0xC3C3C3, 74}, {0xC3C3C3, 0xC3C3C3, 100}}};
constexpr std::array<Band, 4> kActiveTitleBands{{{0xFFFFFF, 0x696969, 36},
                                                 {0x696969, 0x3F3F3F, 7},
                                                 {0x3F3F3F, 0xA6A6A6, 66},
                                                 {0xA6A6A6, 0xA6A6A6, 100}}};

// The caption's two colours: the contour shows only at the glyphs' left and top edges, because the
// text itself is drawn over it last.
struct CaptionColours
{
    QRgb text;
    QRgb contour; // drawn one pixel to the left and one up
};

constexpr CaptionColours kCaption{0x373737, 0xC0C0C0};
constexpr CaptionColours kActiveCaption{0xFFFFFF, 0x454545};

// Vertical bands over `rect`: each starts where the previous ended and runs through its
// whole colour range; a band reaching past the end is cut short, the last fills the rest.
template <std::size_t N>
void paintBands(QPainter& painter, const QRect& rect, const std::array<Band, N>& bands)
{
    const double height = rect.height();
    QLinearGradient gradient(0, rect.top(), 0, rect.top() + height);
    double start = 0;
    // The loop stops once a band reaches the bottom, so later bands are skipped; with a zero
    // height no stop is set and nothing is divided by zero.
    for (std::size_t i = 0; i < N && start < height; ++i) {
        const bool last = i + 1 == N;
        // A percent is a share of the whole height, not of what is left. On a 20-pixel title the
        // active bands end at 7.2, 8.6 and 21.8, cut to 20, so the fourth band never starts. The
        // inactive bands end at 25% and 99%, and the last fills the remaining 1%.
        const double end =
            last ? height : std::min(height, start + height * bands[i].percent / 100);
        gradient.setColorAt(start / height, QColor(bands[i].from));
        gradient.setColorAt(end / height, QColor(bands[i].to));
        start = end;
    }
    painter.fillRect(rect, gradient);
}

// The window body behind the client area.
void paintBody(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, QColor(0x777777));
}

void paintCaption(QPainter& painter, const QRect& rect, const QString& caption, bool active)
{
    // An empty caption draws nothing and leaves the font and pen as they were.
    if (caption.isEmpty()) {
        return;
    }
    const CaptionColours colours = active ? kActiveCaption : kCaption;
    painter.setFont(windowFont(11, true));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const QString text =
        painter.fontMetrics().elidedText(caption, Qt::ElideRight, rect.width() - 1);
    painter.setPen(QColor(colours.contour));
    // The contour is the text drawn twice in the contour colour, once shifted a pixel left and
    // once a pixel up.
    painter.drawText(rect.translated(-1, 0), flags, text);
    painter.drawText(rect.translated(0, -1), flags, text);
    painter.setPen(QColor(colours.text));
    painter.drawText(rect, flags, text);
}

} // namespace

void paintWindowFrame(QPainter& painter, const FrameGeometry& geometry, const FrameLook& look)
{
    // The save here and the restore at the end undo the clip regions that each step below sets.
    painter.save();
    for (int ring = 0; ring < FrameGeometry::kBorder; ++ring) {
        // The difference between two neighbouring shapes is one ring, so filling the whole outer
        // rectangle under this clip paints just that ring; kBorderRings holds one colour for each
        // of the kBorder rings.
        painter.setClipRegion(geometry.shape(ring) - geometry.shape(ring + 1));
        painter.fillRect(QRect(QPoint(0, 0), geometry.outerSize()), QColor(kBorderRings[ring]));
    }
    const QRegion inside = geometry.shape(FrameGeometry::kBorder);

    const QRect title = geometry.titleRect();
    painter.setClipRegion(inside & title);
    if (look.active) {
        paintBands(painter, title, kActiveTitleBands);
    } else {
        paintBands(painter, title, kTitleBands);
    }
    // The title bar's own edge: a dark line with a light one beneath it.
    painter.fillRect(QRect(title.left(), title.bottom() - 1, title.width(), 1), QColor(0x2A2A2A));
    // QRect::bottom() is the last row, so the two edge lines take the title rect's last two rows,
    // drawn over the bands.
    painter.fillRect(QRect(title.left(), title.bottom(), title.width(), 1), QColor(0xD0D0D0));

    // The icon and the caption are still under the title's clip.
    look.icon.paint(&painter, geometry.iconRect());
    paintCaption(painter, geometry.captionRect(), look.caption, look.active);

    const QRect client = geometry.clientRect();
    painter.setClipRegion(inside & client);
    paintBody(painter, client);
    painter.restore();
}

void paintTitleButton(QPainter& painter, const QRect& rect, TitleGlyph glyph,
                      TitleButtonState state)
{
    struct Glass
    {
        QRgb light;
        QRgb middle;
        QRgb dark;
    };
    // Any state other than Hot or Pressed draws the normal glass.
    const Glass glass = state == TitleButtonState::Hot       ? Glass{0xFFFFFF, 0xB4B4B4, 0x767676}
                        : state == TitleButtonState::Pressed ? Glass{0xC4C4C4, 0x6E6E6E, 0x404040}
                                                             : Glass{0xF2F2F2, 0x959595, 0x5C5C5C};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased one-pixel outline inside `rect`: an 18-pixel
    // button gives a 17-pixel ball from 0.5 to 17.5.
    const QRectF ball = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The highlight sits up and to the left of the centre. For a 17-pixel ball it is 2.55 left and
    // 3.4 up, with a radius of 12.75.
    QRadialGradient body(ball.center() + QPointF(-ball.width() * 0.15, -ball.height() * 0.2),
                         ball.width() * 0.75);
    body.setColorAt(0, QColor(glass.light));
    body.setColorAt(0.55, QColor(glass.middle));
    body.setColorAt(1, QColor(glass.dark));
    painter.setPen(QPen(QColor(0x2E2E2E), 1));
    painter.setBrush(body);
    painter.drawEllipse(ball);

    // The glass's shine on its upper half.
    QLinearGradient shine(0, ball.top(), 0, ball.center().y());
    shine.setColorAt(0, QColor(255, 255, 255, 200));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    // The shine is an ellipse 60% of the ball's width and 45% of its height, starting 1.5 pixels
    // below its top, fading from alpha 200 to clear by the ball's middle.
    painter.drawEllipse(QRectF(ball.left() + ball.width() * 0.2, ball.top() + 1.5,
                               ball.width() * 0.6, ball.height() * 0.45));

    const QPointF c = ball.center();
    painter.setPen(QPen(QColor(0x1E1E1E), 2, Qt::SolidLine, Qt::RoundCap));
    // Close is an X of two diagonals 7 pixels across; every other glyph is an 8-pixel bar 3 pixels
    // below the centre.
    if (glyph == TitleGlyph::Close) {
        painter.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
        painter.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
    } else {
        painter.drawLine(c + QPointF(-4, 3), c + QPointF(4, 3));
    }
    painter.restore();
}

} // namespace tovelin
