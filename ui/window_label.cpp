/*
 * Creates a QLabel child of parent with the given name, text and font, places it at rect, aligns
 * it top-left and sets its text colour from the skin through the palette.
 */
#include "ui/window_label.h"

#include "ui/skin/dark_glass.h"

#include <algorithm>

#include <QLabel>
#include <QPalette>

namespace tovelin {

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& rect,
                  const QFont& font, LabelWidth width)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    // With AtLeastText, a rect 80 wide and a text whose size hint is 95 wide give a label 95 wide;
    // AsLaidOut keeps 80.
    const int wide = width == LabelWidth::AtLeastText
                         ? std::max(rect.width(), label->sizeHint().width())
                         : rect.width();
    label->setGeometry(rect.x(), rect.y(), wide, rect.height());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(skin::globalTextColor()));
    label->setPalette(palette);
    return label;
}

} // namespace tovelin
