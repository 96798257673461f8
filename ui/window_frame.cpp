/*
 * Turns a plain widget into a frameless window with its own painted frame, title buttons and
 * title-bar menu, by filtering the window's own events. Every geometry question goes through
 * FrameGeometry, rebuilt from the window's current size and whether a minimize button exists, so a
 * resize only has to reposition the buttons. A left press on the title bar asks the platform to
 * move the window; where that fails, m_grab holds an offset that mouse moves follow until release.
 * addClientArea fixes the window's size around a content size and returns the widget to fill.
 */
#include "ui/window_frame.h"

#include "ui/platform/system_move.h"
#include "ui/skin/frame_painter.h"
#include "ui/title_button.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace tovelin {

// Parented to the window, so the frame, buttons and menu go with it.
WindowFrame::WindowFrame(QWidget* window, Buttons buttons)
    : QObject(window), m_window(window), m_close(new TitleButton(skin::TitleGlyph::Close, window)),
      m_menu(new QMenu(window))
{
    // The title and menu hints would have the window manager decorate the window after
    // all; the button hints still tell it which of its actions the window allows.
    m_window->setWindowFlags(
        (m_window->windowFlags() & ~(Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint)) |
        Qt::FramelessWindowHint);
    // The rounded corners are cut by leaving them unpainted on a translucent window, which
    // every window system honours (Wayland has no window masks).
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setContentsMargins(FrameGeometry::margins());
    m_close->setObjectName(QStringLiteral("closeButton"));
    // Queued: the button finishes its click before the window goes.
    connect(m_close, &TitleButton::clicked, m_window, &QWidget::close, Qt::QueuedConnection);
    m_menu->setObjectName(QStringLiteral("windowMenu"));
    // Otherwise m_minimize stays null, which geometry() and layOut() read as a frame with only the
    // close button.
    if (buttons == Buttons::MinimizeAndClose) {
        m_minimize = new TitleButton(skin::TitleGlyph::Minimize, window);
        m_minimize->setObjectName(QStringLiteral("minimizeButton"));
        connect(m_minimize, &TitleButton::clicked, m_window, &QWidget::showMinimized);
        m_menu->addAction(QStringLiteral("Свернуть"), m_window, &QWidget::showMinimized);
    }
    m_menu->addAction(QStringLiteral("Закрыть"), m_window, &QWidget::close);
    m_window->installEventFilter(this);
    layOut();
}

QWidget* WindowFrame::addClientArea(QSize size)
{
    // The window gets exactly the outer size the frame needs around the requested client size, and
    // can no longer be resized.
    const FrameGeometry frame = FrameGeometry::aroundClient(size, m_minimize != nullptr);
    m_window->setFixedSize(frame.outerSize());
    m_client = new QWidget(m_window);
    m_client->setObjectName(QStringLiteral("clientArea"));
    m_client->setGeometry(frame.clientRect());
    // Lowered below its siblings, so the title buttons created earlier stay on top of it.
    m_client->lower();
    return m_client;
}

FrameGeometry WindowFrame::geometry() const
{
    return {m_window->size(), m_minimize != nullptr};
}

void WindowFrame::layOut()
{
    const FrameGeometry frame = geometry();
    m_close->move(frame.closeButtonRect().topLeft());
    if (m_minimize != nullptr) {
        m_minimize->move(frame.minimizeButtonRect().topLeft());
    }
    // An X server without a compositing manager shows a translucent window's empty pixels
    // black; there the window's shape cuts the same corners off.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_window->setMask(frame.shape());
    }
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(m_window);
        // Returning false lets the window's own paint handler run after the frame is drawn.
        paintWindowFrame(
            painter, geometry(),
            {m_window->isActiveWindow(), m_window->windowTitle(), m_window->windowIcon()});
        return false;
    }
    case QEvent::Resize:
        layOut();
        return false;
    case QEvent::ActivationChange:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
        // Only the title bar shows activation, title and icon, so only it is repainted.
        m_window->update(geometry().titleRect());
        return false;
    case QEvent::MouseButtonPress:
        return mousePressed(static_cast<const QMouseEvent&>(*event));
    case QEvent::MouseMove:
        return mouseMoved(static_cast<const QMouseEvent&>(*event));
    case QEvent::MouseButtonRelease:
        if (m_grab) {
            m_grab.reset();
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick:
        // No maximize: a double click on the frame does nothing.
        return geometry().hitTest(static_cast<const QMouseEvent*>(event)->position().toPoint()) !=
               FrameGeometry::Part::Client;
    case QEvent::ContextMenu: {
        const auto& menuEvent = static_cast<const QContextMenuEvent&>(*event);
        // Border parts and any other non-client part swallow the event without opening a menu.
        switch (geometry().hitTest(menuEvent.pos())) {
        case FrameGeometry::Part::Client:
            return false;
        case FrameGeometry::Part::TitleBar:
        case FrameGeometry::Part::MinimizeButton:
        case FrameGeometry::Part::CloseButton:
            m_menu->popup(menuEvent.globalPos());
            return true;
        default:
            return true;
        }
    }
    default:
        return false;
    }
}

bool WindowFrame::mousePressed(const QMouseEvent& event)
{
    const FrameGeometry::Part part = geometry().hitTest(event.position().toPoint());
    if (part == FrameGeometry::Part::Client) {
        return false;
    }
    if (part == FrameGeometry::Part::TitleBar && event.button() == Qt::LeftButton) {
        // Where the platform cannot move the window, m_grab keeps the pointer's offset from the
        // window's corner. A pointer at (500, 300) with the window at (450, 280) gives (50, 20),
        // and a move to (600, 350) then puts the window at (550, 330).
        if (!startSystemMove(m_window->windowHandle())) {
            m_grab = event.globalPosition().toPoint() - m_window->pos();
        }
    }
    // Any press outside the client area is consumed, so it never reaches the window's own
    // handlers.
    return true;
}

bool WindowFrame::mouseMoved(const QMouseEvent& event)
{
    if (!m_grab) {
        // Without a drag, moves over the frame are swallowed and moves over the client pass on.
        return geometry().hitTest(event.position().toPoint()) != FrameGeometry::Part::Client;
    }
    m_window->move(event.globalPosition().toPoint() - *m_grab);
    return true;
}

} // namespace tovelin
