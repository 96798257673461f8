#pragma once

#include "ui/frame_geometry.h"

#include <QIcon>
#include <QString>

class QPainter;

namespace tovelin {

// What the frame shows besides its geometry.
struct FrameLook
{
    bool active = false;
    QString caption;
    QIcon icon;
};

// Draws a window's border, title bar (band, icon, caption) and textured body. The title
// buttons are widgets of their own and draw themselves with paintTitleButton.
void paintWindowFrame(QPainter& painter, const FrameGeometry& geometry, const FrameLook& look);

enum class TitleGlyph
{
    Minimize,
    Close
};

enum class TitleButtonState
{
    Normal,
    Hot,
    Pressed
};

// One 18 × 18 glass title button with its glyph.
void paintTitleButton(QPainter& painter, const QRect& rect, TitleGlyph glyph,
                      TitleButtonState state);

} // namespace tovelin
