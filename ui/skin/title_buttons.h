#pragma once

#include "ui/skin/skin_metrics.h"
#include "ui/skin/skin_section.h"

#include <QRectF>

class QPainter;

namespace tovelin::skin {

// The title-bar buttons of every window: spherical grey glass buttons with a dark glyph
// (section GLOBALINFO). Windows draw them in their title bars with paintTitleButton.

enum class TitleGlyph
{
    Close,
    Minimize
};

// One button centred in `rect` (kTitleButtonSize square fits it), in its normal, hot
// (mouse over) or pressed look.
void paintTitleButton(QPainter& painter, const QRectF& rect, TitleGlyph glyph, Look look);

} // namespace tovelin::skin
