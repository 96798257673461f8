// The taskbar rule's requests on Windows. The shell gives a button to every shown window
// that has no owner, and to an owned one only with WS_EX_APPWINDOW; the style counts when
// the window is shown, so a window already on screen is added to or removed from the
// taskbar through ITaskbarList as well. The owner is the window a window is minimized with.
#include "ui/platform/taskbar.h"

#include <shobjidl.h>
#include <windows.h>

namespace tovelin {
namespace {

HWND handleOf(std::uintptr_t window)
{
    return reinterpret_cast<HWND>(window);
}

// Adds or deletes the window's taskbar button now. COM is up on the GUI thread: the
// toolkit starts it there for drag and drop.
void updateButton(HWND window, bool shown)
{
    ITaskbarList* taskbar = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskbarList, reinterpret_cast<void**>(&taskbar)))) {
        return;
    }
    if (SUCCEEDED(taskbar->HrInit())) {
        if (shown) {
            taskbar->AddTab(window);
        } else {
            taskbar->DeleteTab(window);
        }
    }
    taskbar->Release();
}

} // namespace

void setSkipTaskbar(std::uintptr_t id, bool skip, bool mapped)
{
    const HWND window = handleOf(id);
    if (window == nullptr) {
        return;
    }
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE,
                        skip ? (style & ~LONG_PTR{WS_EX_APPWINDOW}) : (style | WS_EX_APPWINDOW));
    if (mapped) {
        updateButton(window, !skip);
    }
}

void setTransientFor(std::uintptr_t window, std::uintptr_t owner)
{
    if (window != 0) {
        ::SetWindowLongPtrW(handleOf(window), GWLP_HWNDPARENT, static_cast<LONG_PTR>(owner));
    }
}

} // namespace tovelin
