/*
 * Paints one title-bar button as a shaded glass ball with a radial-gradient body, a fading
 * highlight cap over the top, a one-pixel outline and a cross or bar glyph. The outline, highlight
 * and glyph colours come by index from the GlobalInfo section's border colours. The body takes its
 * colour from that list only in the normal look.
 */
#include "ui/skin/title_buttons.h"

#include "ui/skin/dark_glass.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tovelin::skin {

namespace {

// Alpha comes only from the argument, because fromRgb ignores the alpha bits of rgb.
QColor colour(QRgb rgb, int alpha = 255)
{
    QColor result = QColor::fromRgb(rgb);
    result.setAlpha(alpha);
    return result;
}

} // namespace

void paintTitleButton(QPainter& painter, const QRectF& rect, TitleGlyph glyph, Look look)
{
    const SectionFrame& frame = section(SectionId::GlobalInfo).bordersMask;
    // An index past the end of the list yields 0, which colour() turns into opaque black.
    const auto at = [&frame](std::size_t i) {
        return i < frame.colours.size() ? frame.colours[i] : QRgb{0};
    };
    // The ball never exceeds kTitleButtonSize and fits the shorter side, so a 30 by 20 rect gives
    // at most 20.
    const double size = std::min({rect.width(), rect.height(), double(kTitleButtonSize)});
    QRectF ball(0, 0, size, size);
    ball.moveCenter(rect.center());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The sphere: lit from above, lighter under the mouse, darker while pressed.
    const QRgb body = look == Look::Hot ? 0xB4B4B4 : look == Look::Pressed ? 0x5E5E5E : at(1);
    QRadialGradient sphere(ball.center() + QPointF(0, size * 0.18), size * 0.62,
                           ball.center() + QPointF(0, size * 0.32));
    sphere.setColorAt(0, colour(look == Look::Pressed ? 0x8A8A8A : 0xD8D8D8));
    sphere.setColorAt(0.55, colour(body));
    sphere.setColorAt(1, colour(0x3A3A3A));
    painter.setBrush(sphere);
    painter.drawEllipse(ball.adjusted(0.5, 0.5, -0.5, -0.5));

    // The glass: a bright cap over the upper half.
    const QRectF cap(ball.left() + size * 0.18, ball.top() + size * 0.08, size * 0.64, size * 0.44);
    QLinearGradient shine(cap.topLeft(), cap.bottomLeft());
    shine.setColorAt(0, colour(at(2), look == Look::Pressed ? 150 : 230));
    shine.setColorAt(1, colour(at(2), 0));
    painter.setBrush(shine);
    painter.drawEllipse(cap);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour(at(0)), 1));
    painter.drawEllipse(ball.adjusted(0.5, 0.5, -0.5, -0.5));

    // The glyph.
    const QPointF c = ball.center();
    // With size 18, each arm reaches 3.42 from the centre and the pen is 2 wide; below size 13.5
    // the width stays at 1.5.
    const double arm = size * 0.19;
    painter.setPen(QPen(colour(at(3)), std::max(1.5, size / 9), Qt::SolidLine, Qt::RoundCap));
    if (glyph == TitleGlyph::Close) {
        painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    } else {
        painter.drawLine(c + QPointF(-arm, arm * 0.9), c + QPointF(arm, arm * 0.9));
    }
    painter.restore();
}

} // namespace tovelin::skin
