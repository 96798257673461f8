#include "ui/tray_icon.h"

#include "ui/app_icons.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tovelin {

namespace {

constexpr int kNotificationMs = 10000;
// The X11 backend settles the focus a fraction of a second after the focused window went;
// should no word of it come, the menu opens after this anyway.
constexpr int kFocusSettleMs = 1500;

// On an X11 tray the toolkit draws the icon in a small widget of its own, recreated when
// the tray host comes back, and reports the right button on press. The menu must open
// on release, so the icon's mouse events are taken before they reach that widget.
bool isEmbeddedIcon(const QObject* object)
{
    return object->isWidgetType() && object->inherits("QSystemTrayIconSys");
}

// The native window of the embedded icon, if the X11 backend drew one.
bool isEmbeddedIconWindow(xcb_window_t window)
{
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (isEmbeddedIcon(widget) && widget->internalWinId() == window) {
            return true;
        }
    }
    return false;
}

// The opcode of the X input extension, through which the toolkit takes the mouse when the
// server has it; 0 off X11 or without it.
std::uint8_t inputExtensionOpcode()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return 0;
    }
    xcb_connection_t* connection = x11->connection();
    static constexpr char kName[] = "XInputExtension";
    const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr),
        &std::free);
    return reply && reply->present != 0 ? reply->major_opcode : 0;
}

struct ButtonEvent
{
    xcb_window_t window;
    std::uint32_t button;
    bool released;
};

// A mouse button pressed or released, as a core event or as one of the input extension.
std::optional<ButtonEvent> buttonEvent(const xcb_generic_event_t* event, std::uint8_t inputOpcode)
{
    const auto type = static_cast<std::uint8_t>(event->response_type & 0x7fU);
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
        return ButtonEvent{button->event, button->detail, type == XCB_BUTTON_RELEASE};
    }
    if (type != XCB_GE_GENERIC || inputOpcode == 0) {
        return std::nullopt;
    }
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != inputOpcode || (generic->event_type != XCB_INPUT_BUTTON_PRESS &&
                                              generic->event_type != XCB_INPUT_BUTTON_RELEASE)) {
        return std::nullopt;
    }
    const auto* button = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
    return ButtonEvent{button->event, button->detail,
                       generic->event_type == XCB_INPUT_BUTTON_RELEASE};
}

} // namespace

TrayIcon::TrayIcon(QMenu* menu, QObject* parent)
    : QSystemTrayIcon(parent), m_menu(menu), m_focusSettle(new QTimer(this))
{
    setObjectName(QStringLiteral("TrayIcon1"));
    setIcon(trayIconImage());
    qApp->installEventFilter(this);
    m_inputOpcode = inputExtensionOpcode();
    qApp->installNativeEventFilter(this);
    // Trays that report clicks as messages (not through the widget above) ask for the
    // menu this way; on the embedded icon the filter has already swallowed the press.
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Context)
            openMenu();
    });
    m_focusSettle->setSingleShot(true);
    m_focusSettle->setInterval(kFocusSettleMs);
    connect(m_focusSettle, &QTimer::timeout, this, &TrayIcon::openPendingMenu);
    // Queued: the toolkit closes open menus in the middle of the focus change.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TrayIcon::openPendingMenu,
            Qt::QueuedConnection);
    show();
}

void TrayIcon::notifyOutcome(const QString& text)
{
    showMessage(QStringLiteral("Tovelin"), text, trayIconImage(), kNotificationMs);
    emit outcomeNotified(text);
}

void TrayIcon::openMenu()
{
    if (m_menu == nullptr)
        return;
    const QPoint at = QCursor::pos();
    // Right after the focused window was hidden (the menu's own "Свернуть"), the program
    // still counts as active; when the toolkit learns that it no longer is, it closes every
    // open menu, and one opened in between would vanish at once. So it opens once the focus
    // has gone elsewhere.
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus != nullptr && !focus->isVisible()) {
        m_pendingAt = at;
        if (!m_menuPending) {
            m_menuPending = true;
            m_focusSettle->start();
        }
        return;
    }
    m_menuPending = false;
    m_menu->popup(at);
}

void TrayIcon::openPendingMenu()
{
    if (!m_menuPending)
        return;
    m_menuPending = false;
    m_focusSettle->stop();
    if (m_menu != nullptr)
        m_menu->popup(m_pendingAt);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return isEmbeddedIcon(watched);
    case QEvent::MouseButtonRelease:
        if (!isEmbeddedIcon(watched))
            return false;
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            openMenu();
        return true;
    default:
        return false;
    }
}

bool TrayIcon::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/)
{
    // While a modal box or dialog is open the toolkit drops the icon's mouse events as
    // input to a blocked window, yet the icon must stay usable for the whole run (the menu
    // itself is a popup, which no modal window blocks). So they are taken here, first.
    if (eventType != "xcb_generic_event_t" || QGuiApplication::modalWindow() == nullptr) {
        return false;
    }
    const std::optional<ButtonEvent> button =
        buttonEvent(static_cast<const xcb_generic_event_t*>(message), m_inputOpcode);
    if (!button || !isEmbeddedIconWindow(button->window)) {
        return false;
    }
    if (button->released && button->button == XCB_BUTTON_INDEX_3) {
        openMenu();
    }
    return true;
}

} // namespace tovelin
