#pragma once

#include <memory>

#include <QPoint>
#include <QSystemTrayIcon>

class QAbstractNativeEventFilter;
class QMenu;
class QTimer;

namespace tovelin {

// The program's notification-area icon: its picture, no hover text; releasing the right
// button over it opens the window commands' menu at the pointer. Clicks and double
// clicks do nothing. It appears once the program's first window has been drawn, and
// returns by itself when the tray host is restarted. It keeps working while a modal box or
// dialog is open.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit TrayIcon(QMenu* menu, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Tells the outcome of an upload that ended while no window showed it.
    void notifyOutcome(const QString& text);

    // The menu at the pointer, as on a right-button release over the icon.
    void openMenu();

    // Whether the icon shows, or will once a window is drawn: a window may hide into it.
    bool isPresent() const;

signals:
    void outcomeNotified(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openPendingMenu();

    QMenu* m_menu;
    // Where a menu asked for while the program was losing the focus is to open.
    QPoint m_pendingAt;
    bool m_menuPending = false;
    QTimer* m_focusSettle;
    // Shows the icon once a window is first drawn; cleared once shown, or where no tray is.
    bool m_showWhenDrawn = false;
    // A window has been drawn: the picture is set, or about to be.
    bool m_windowDrawn = false;
    // Keeps the icon's clicks coming while a modal window is open; null where not needed.
    std::unique_ptr<QAbstractNativeEventFilter> m_modalClicks;
};

} // namespace tovelin
