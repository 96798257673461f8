#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace tovelin {

// How wide a label is made: as laid out, or never narrower than its text, so that where a
// wider face stands in for the named one the text still shows whole.
enum class LabelWidth
{
    AsLaidOut,
    AtLeastText
};

// A text label of the program's windows, named `name`, at `rect` in `parent`: top-left
// aligned, in the skin's text colour even where the skin is not installed.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& rect,
                  const QFont& font, LabelWidth width = LabelWidth::AsLaidOut);

} // namespace tovelin
