/*
 * A focusless button of fixed kTitleButtonSize square that hands its painting to paintTitleButton
 * with a look picked from its state. Entering and leaving repaint it, so the hot look follows the
 * mouse.
 */
#include "ui/title_button.h"

#include "ui/skin/frame_geometry.h"

#include <QPainter>

namespace tovelin {

TitleButton::TitleButton(skin::TitleGlyph glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(skin::kTitleButtonSize, skin::kTitleButtonSize);
}

skin::Look TitleButton::look() const
{
    // Being held outranks the mouse being over it.
    if (isDown()) {
        return skin::Look::Pressed;
    }
    return underMouse() ? skin::Look::Hot : skin::Look::Normal;
}

void TitleButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    skin::paintTitleButton(painter, rect(), m_glyph, look());
}

void TitleButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void TitleButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

} // namespace tovelin
