#include "ui/window_font.h"

namespace tovelin {

QFont windowFont(int pixelHeight, bool bold)
{
    // No substitutes: the toolkit asks the font configuration for a stand-in of a missing
    // family in any case, and a substitute list would only add a second such search, for
    // the substitute itself, to each font's first use on the way to the first picture.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace tovelin
