#include "ui/platform/tray_clicks.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

namespace tovelin {

namespace {

// On an X11 tray the toolkit draws the icon in a small widget of its own.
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
    // The toolkit listens to the physical devices as well, so each press comes twice: from
    // the device itself and from the pointer it drives, which names it as the source. Only
    // the pointer's copy counts; the other would open the menu a second time, and once the
    // menu has the pointer that copy lands on the menu and closes it.
    if (button->deviceid == button->sourceid) {
        return std::nullopt;
    }
    return ButtonEvent{button->event, button->detail,
                       generic->event_type == XCB_INPUT_BUTTON_RELEASE};
}

class ModalTrayClicks : public QAbstractNativeEventFilter
{
public:
    explicit ModalTrayClicks(std::function<void()> onRightRelease)
        : m_onRightRelease(std::move(onRightRelease)), m_inputOpcode(inputExtensionOpcode())
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override
    {
        // Without a modal window the toolkit delivers the icon's clicks itself. The menu
        // is a popup, which no modal window blocks, so it works once opened.
        if (eventType != "xcb_generic_event_t" || QGuiApplication::modalWindow() == nullptr) {
            return false;
        }
        const std::optional<ButtonEvent> button =
            buttonEvent(static_cast<const xcb_generic_event_t*>(message), m_inputOpcode);
        if (!button || !isEmbeddedIconWindow(button->window)) {
            return false;
        }
        if (button->released && button->button == XCB_BUTTON_INDEX_3) {
            m_onRightRelease();
        }
        return true;
    }

private:
    std::function<void()> m_onRightRelease;
    std::uint8_t m_inputOpcode;
};

} // namespace

std::unique_ptr<QAbstractNativeEventFilter>
makeModalTrayClickFilter(std::function<void()> onRightRelease)
{
    return std::make_unique<ModalTrayClicks>(std::move(onRightRelease));
}

} // namespace tovelin
