#include "ui/title_button.h"

#include <QPainter>

namespace tovelin {

TitleButton::TitleButton(TitleGlyph glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(FrameGeometry::kButtonSize, FrameGeometry::kButtonSize);
}

TitleButtonState TitleButton::state() const
{
    if (isDown()) {
        return TitleButtonState::Pressed;
    }
    return underMouse() ? TitleButtonState::Hot : TitleButtonState::Normal;
}

void TitleButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    paintTitleButton(painter, rect(), m_glyph, state());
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
