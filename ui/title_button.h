#pragma once

#include "ui/skin/skin_section.h"
#include "ui/skin/title_buttons.h"

#include <QAbstractButton>

namespace tovelin {

// A glass button of the program's own title bar: normal, hot while the mouse is over
// it, pressed while held. It takes no focus, as the system's title buttons do not.
class TitleButton : public QAbstractButton
{
    Q_OBJECT

public:
    TitleButton(skin::TitleGlyph glyph, QWidget* parent);

    skin::Look look() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    skin::TitleGlyph m_glyph;
};

} // namespace tovelin
