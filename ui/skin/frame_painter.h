#pragma once

#include "ui/skin/frame_geometry.h"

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

// Draws a window's border, title bar (bands, outline, icon, caption) and textured body in
// the skin. The title buttons are widgets of their own (TitleButton).
void paintWindowFrame(QPainter& painter, const FrameGeometry& geometry, const FrameLook& look);

} // namespace tovelin
