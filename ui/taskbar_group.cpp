#include "ui/taskbar_group.h"

#include "ui/platform/taskbar.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tovelin {

TaskbarGroup::TaskbarGroup(QWidget* mainWindow, QWidget* aboutWindow, QObject* parent)
    : QObject(parent), m_main(mainWindow), m_about(aboutWindow)
{
    m_main->installEventFilter(this);
    m_about->installEventFilter(this);
    m_main->winId();
    m_main->windowHandle()->installEventFilter(this);
}

bool TaskbarGroup::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous show and hide events come from minimizing and restoring, which change
    // nothing here: a minimized window still counts as shown.
    if (m_main == nullptr || m_about == nullptr) {
        return false;
    }
    if (event->type() == QEvent::Expose && watched == m_main->windowHandle()) {
        // Linked once the window manager has taken the main window on again, so that the
        // About window is minimized with it.
        if (m_relinkPending && m_main->windowHandle()->isExposed()) {
            m_relinkPending = false;
            if (m_about->isVisible()) {
                setTransientFor(m_about->winId(), m_main->winId());
            }
        }
        return false;
    }
    if (event->spontaneous()) {
        return false;
    }
    if (event->type() == QEvent::Show) {
        if (watched == m_about) {
            aboutShowing();
        } else if (watched == m_main) {
            mainShowing();
        }
    } else if (event->type() == QEvent::Hide && watched == m_main) {
        mainHidden();
    }
    return false;
}

void TaskbarGroup::aboutShowing()
{
    // The About window is about to be mapped. The toolkit names its transient parent
    // when it maps it; the main window's taskbar entry stands for both while it is shown.
    if (QWindow* window = (m_about->winId(), m_about->windowHandle())) {
        window->setTransientParent((m_main->winId(), m_main->windowHandle()));
    }
    setSkipTaskbar(m_about->winId(), m_main->isVisible(), false);
}

void TaskbarGroup::mainShowing()
{
    setSkipTaskbar(m_main->winId(), false, false);
    if (m_about->isVisible()) {
        setSkipTaskbar(m_about->winId(), true, true);
        m_relinkPending = true;
    }
}

void TaskbarGroup::mainHidden()
{
    if (m_about->isVisible()) {
        setSkipTaskbar(m_about->winId(), false, true);
    }
}

} // namespace tovelin
