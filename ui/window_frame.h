#pragma once

#include "ui/skin/frame_geometry.h"

#include <optional>

#include <QObject>
#include <QPoint>

class QMenu;
class QMouseEvent;
class QWidget;

namespace tovelin {

class TitleButton;

// The program's own frame on a top-level window, drawn the same on every desktop: the
// window manager's frame is taken off and this one drawn inside the window instead (the
// window's contents margins leave room for it, so a layout stays inside). Dragging the
// title bar moves the window through the window manager; the title buttons act as the
// system's would: minimize minimizes the window, close runs its close path; a right
// click on the title bar opens the window menu.
class WindowFrame : public QObject
{
    Q_OBJECT

public:
    enum class Buttons
    {
        Close,
        MinimizeAndClose
    };

    // Call before the window is first shown.
    WindowFrame(QWidget* window, Buttons buttons);

    // Gives the window a client area of exactly `size` inside the frame: a child widget,
    // transparent so the body shows, for the window's controls. The window's size is fixed.
    QWidget* addClientArea(QSize size);

    // The widget addClientArea made; nullptr before.
    QWidget* clientArea() const { return m_client; }
    FrameGeometry geometry() const;
    TitleButton* closeButton() const { return m_close; }
    TitleButton* minimizeButton() const { return m_minimize; }
    QMenu* windowMenu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    bool mousePressed(const QMouseEvent& event);
    bool mouseMoved(const QMouseEvent& event);

    QWidget* m_window;
    TitleButton* m_close;
    TitleButton* m_minimize = nullptr;
    QMenu* m_menu;
    QWidget* m_client = nullptr;
    // Where the title bar was grabbed, while the window is moved here rather than by the
    // window manager (a platform without system moves).
    std::optional<QPoint> m_grab;
};

} // namespace tovelin
