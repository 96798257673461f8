#pragma once

#include "ui/skin/skin_metrics.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

namespace tovelin {

// Where the parts of the program's own window frame lie: a border with rounded corners, a
// title bar inside it (icon, caption, buttons at the right) and the client area below, in
// the skin's measures (skin_metrics.h). All in the window's logical pixels; the toolkit
// scales them.
class FrameGeometry
{
public:
    enum class Part
    {
        Outside, // beyond the rounded corners or the window
        Border,
        TitleBar, // drags the window
        MinimizeButton,
        CloseButton,
        Client
    };

    // A window whose outer size is `outer`.
    FrameGeometry(QSize outer, bool hasMinimize);
    // The window around a client area of exactly `client`.
    static FrameGeometry aroundClient(QSize client, bool hasMinimize);
    // What the frame takes from each side of the window.
    static QMargins margins();

    QSize outerSize() const { return m_outer; }
    QRect clientRect() const;
    QRect titleRect() const;
    QRect iconRect() const;
    // Where the caption may run: from the icon to the first button.
    QRect captionRect() const;
    QRect closeButtonRect() const;
    // Empty when the window has no minimize button.
    QRect minimizeButtonRect() const;

    Part hitTest(QPoint at) const;

    // The window's shape with its corners rounded off, and the same shape shrunk by
    // `inset` pixels on every side: ring i of the border is shape(i) - shape(i + 1).
    QRegion shape(int inset = 0) const;

private:
    QSize m_outer;
    bool m_hasMinimize;
};

} // namespace tovelin
