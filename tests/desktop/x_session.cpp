/*
 * Brings up a private X desktop for tests and answers questions about it through one Xlib
 * connection held by Connection. The desktop is an Xvfb server, optionally openbox, and optionally
 * a tint2 tray host. The constructor starts them in order: Xvfb, which reports its display number
 * on a pipe, then the connection, then openbox, whose readiness is a root property its startup
 * command sets, then tint2. The first failure stops that sequence and leaves a message in m_error.
 * Queries read EWMH properties and the window tree directly, while input and window-manager
 * requests run xdotool or wmctrl with the session's environment.
 */
#include "tests/desktop/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#ifndef TOVELIN_TINT2RC
#error "TOVELIN_TINT2RC must name the tray host's configuration"
#endif

namespace tovelin::test {

namespace {

using namespace std::chrono_literals;

// The root property that tells the window manager has started.
constexpr char kWmReady[] = "_TOVELIN_WM_READY";

// Windows come and go under the tests' feet; a vanished window is not a failure.
int ignoreXErrors(::Display*, XErrorEvent*)
{
    // Returning zero lets Xlib carry on after a protocol error, so a request on a destroyed window
    // ends in a failed call or an empty reply rather than ending the test process.
    return 0;
}

// Reads from fd until a newline arrives and returns the text before it; an empty result means the
// deadline passed, poll failed, or every writer closed first. The time left is recomputed each
// round, so partial reads all share the one timeout.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd p{fd, POLLIN, 0};
        // A return of 0 is a timeout and below 0 an error; both end the wait with an empty string.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero means the write end is closed everywhere, for example when Xvfb exited without
        // printing a number.
        if (n <= 0) {
            return {};
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    // Anything after the first newline is dropped; "5\n" gives "5", which the constructor turns
    // into ":5".
    return text.substr(0, text.find('\n'));
}

// /dev/null for the servers' chatter, kept clear of the descriptors a child is given
// (0 to 3): a program that has opened nothing yet would get 3 here, which the display
// number's pipe then overwrites in the child.
int openQuiet()
{
    // O_CLOEXEC keeps this descriptor out of children except where it is explicitly mapped onto
    // their descriptors 1 and 2.
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || fd > 3) {
        return fd;
    }
    // Takes the lowest free descriptor at or above 10; if that fails high is -1, and m_quiet then
    // holds -1.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

} // namespace

// Owns the session's single Xlib connection. Its destructor closes the display, so resetting m_x
// in ~XSession drops the connection at a chosen point in the teardown.
struct XSession::Connection
{
    ::Display* dpy = nullptr;
    ~Connection()
    {
        if (dpy != nullptr) {
            XCloseDisplay(dpy);
        }
    }
    // With False as the only-if-exists flag, a name nobody has interned yet is created, so lookups
    // of properties not yet set still yield a usable atom.
    Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }

    // Reads a property whole and hands its format, item count and data to `use`.
    template <typename Use> void readProperty(XWindow w, const char* name, Atom type, Use use) const
    {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Reads from offset 0 up to 4096 32-bit units without deleting the property; anything
        // beyond that is left unread.
        if (XGetWindowProperty(dpy, w, atom(name), 0, 4096, False, type, &actualType, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            // use runs only when the request succeeded and returned data, so callers otherwise
            // keep the empty value they started with.
            use(format, count, data);
            XFree(data);
        }
    }

    std::vector<unsigned long> property(XWindow w, const char* name, Atom type) const
    {
        std::vector<unsigned long> values;
        readProperty(w, name, type, [&](int format, unsigned long count, unsigned char* data) {
            // Xlib hands format-32 items back as C longs rather than 32-bit words, so the unsigned
            // long view matches on 64-bit builds too; any other format leaves the vector empty.
            if (format == 32) {
                const auto* longs = reinterpret_cast<const unsigned long*>(data);
                values.assign(longs, longs + count);
            }
        });
        return values;
    }

    std::string text(XWindow w, const char* name, Atom type) const
    {
        std::string value;
        readProperty(w, name, type, [&](int format, unsigned long count, unsigned char* data) {
            // Only 8-bit properties count as text, and count bytes are copied without relying on a
            // terminator.
            if (format == 8) {
                value.assign(reinterpret_cast<const char*>(data), count);
            }
        });
        return value;
    }
};

// m_quiet is opened in the initializer list, before any child is started, so every server can have
// it mapped onto stdout and stderr.
XSession::XSession(Options options) : m_quiet(openQuiet()), m_x(std::make_unique<Connection>())
{
    // The handler is process-wide and is installed before the connection exists, so the early
    // requests on this connection are covered too.
    XSetErrorHandler(ignoreXErrors);
    int fds[2];
    // Close-on-exec on both ends keeps the pipe out of every child except Xvfb, which receives the
    // write end mapped as descriptor 3.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    // The default options give "1024x768x24", a 24-bit screen 0.
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    // -displayfd 3 makes Xvfb choose a free display and write its number to descriptor 3, the
    // pipe's write end; -noreset keeps the server up when its last client disconnects.
    m_xvfb = ChildProcess(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
        environmentWith({}), {{fds[1], 3}, {m_quiet, 1}, {m_quiet, 2}});
    // The parent's copy of the write end must be closed, or a read would never see end of file if
    // Xvfb died without writing.
    close(fds[1]);
    const std::string number = readDisplayNumber(fds[0], 15s);
    close(fds[0]);
    // Either failure ends setup here: later steps are skipped, ok() turns false, and the
    // destructor still terminates whatever did start.
    if (!m_xvfb.started() || number.empty()) {
        m_error = "Xvfb did not start";
        return;
    }
    m_display = ":" + number;
    // Every query method uses this connection; a failure to open it is reported and not retried.
    m_x->dpy = XOpenDisplay(m_display.c_str());
    if (m_x->dpy == nullptr) {
        m_error = "cannot connect to " + m_display;
        return;
    }

    if (options.windowManager) {
        // openbox announces itself on the root before it has taken in the windows already
        // there, and a window mapped in between is never managed. The startup command
        // runs once that is over, and marks the root for the wait below.
        m_wm = ChildProcess(
            {"openbox", "--sm-disable", "--startup",
             std::string("xprop -root -f ") + kWmReady + " 32c -set " + kWmReady + " 1"},
            environment(), {{m_quiet, 1}, {m_quiet, 2}});
        const XWindow root = DefaultRootWindow(m_x->dpy);
        // The property is read as CARDINAL to match the "32c" format that xprop sets above;
        // polling lasts up to waitUntil's default ten seconds.
        if (!waitUntil([&] { return !m_x->property(root, kWmReady, XA_CARDINAL).empty(); })) {
            m_error = "openbox did not start";
            return;
        }
    }
    // Kept in a member so a later startTrayHost uses the same configuration file.
    m_tint2rc = TOVELIN_TINT2RC;
    // A tray host failure leaves the rest of the session running but makes ok() false.
    if (options.trayHost && !startTrayHost()) {
        m_error = "tint2 did not start";
    }
}

// The children are stopped before the server they talk to, and the connection is reset explicitly
// so XCloseDisplay runs while Xvfb still exists; m_quiet is closed last because the servers held
// it.
XSession::~XSession()
{
    m_tray.terminate();
    m_wm.terminate();
    m_x.reset();
    m_xvfb.terminate();
    if (m_quiet >= 0) {
        close(m_quiet);
    }
}

std::vector<std::string> XSession::environment(const std::vector<std::string>& extra) const
{
    // All three XDG folders point at the same temporary directory, m_login.
    const std::string login = m_login.path().string();
    // Names with "=" carry a value and bare names carry none; the class comment describes the
    // result as having no session bus and no upload address from outside.
    std::vector<std::string> changes{"DISPLAY=" + m_display,     "DBUS_SESSION_BUS_ADDRESS",
                                     "WAYLAND_DISPLAY",          "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + login, "XDG_DATA_HOME=" + login,
                                     "XDG_CONFIG_HOME=" + login, "TOVELIN_UPLOAD_URL"};
    changes.insert(changes.end(), extra.begin(), extra.end());
    return environmentWith(changes);
}

ChildProcess XSession::start(const std::vector<std::string>& argv,
                             const std::vector<std::string>& extraEnv) const
{
    // Unlike the servers, programs started here get no mapping of their output onto m_quiet.
    return ChildProcess(argv, environment(extraEnv));
}

CommandResult XSession::run(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout) const
{
    return runCommand(argv, environment(), timeout);
}

// done is checked before the deadline is, so a condition that already holds passes even with a
// zero timeout. The wait can overrun by one 20 ms sleep plus one run of done.
bool XSession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool XSession::startTrayHost()
{
    // Readiness is judged by the tray selection being owned, not by the process having started.
    m_tray = ChildProcess({"tint2", "-c", m_tint2rc}, environment({"G_SLICE=always-malloc"}),
                          {{m_quiet, 1}, {m_quiet, 2}});
    return waitUntil([&] { return trayHostRunning(); });
}

void XSession::stopTrayHost()
{
    m_tray.terminate();
    // Waits up to five seconds for the selection to lose its owner; the outcome is ignored, so
    // callers check trayHostRunning themselves.
    waitUntil([&] { return !trayHostRunning(); }, 5s);
}

bool XSession::restartTrayHost()
{
    // Waiting for the old owner to let go first means the wait inside startTrayHost cannot be
    // satisfied by the old tint2 still holding the selection.
    stopTrayHost();
    return startTrayHost();
}

bool XSession::trayHostRunning() const
{
    // The selection name carries the screen number, giving "_NET_SYSTEM_TRAY_S0" for screen 0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_x->dpy));
    return XGetSelectionOwner(m_x->dpy, m_x->atom(name.c_str())) != None;
}

std::vector<XWindow> XSession::clientList() const
{
    return m_x->property(DefaultRootWindow(m_x->dpy), "_NET_CLIENT_LIST", XA_WINDOW);
}

std::vector<XWindow> XSession::clientsOf(long pid) const
{
    std::vector<XWindow> result;
    // A window without _NET_WM_PID reports -1 from pidOf and so never matches a real process id.
    for (XWindow w : clientList()) {
        if (pidOf(w) == pid) {
            result.push_back(w);
        }
    }
    return result;
}

std::vector<std::string> XSession::netWmState(XWindow w) const
{
    std::vector<std::string> names;
    // Each atom is turned back into its name with one request per atom; atoms without a name are
    // skipped.
    for (unsigned long a : m_x->property(w, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(m_x->dpy, a);
        if (name != nullptr) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

bool XSession::hasState(XWindow w, const std::string& atom) const
{
    for (const auto& s : netWmState(w)) {
        if (s == atom) {
            return true;
        }
    }
    return false;
}

std::string XSession::title(XWindow w) const
{
    const std::string net = m_x->text(w, "_NET_WM_NAME", m_x->atom("UTF8_STRING"));
    // Falls back to WM_NAME of any type when _NET_WM_NAME is missing, empty or not 8-bit; text()
    // only accepts 8-bit data.
    return net.empty() ? m_x->text(w, "WM_NAME", AnyPropertyType) : net;
}

long XSession::pidOf(XWindow w) const
{
    const auto values = m_x->property(w, "_NET_WM_PID", XA_CARDINAL);
    // -1 marks a window without a readable _NET_WM_PID; only the first value is used.
    return values.empty() ? -1 : static_cast<long>(values.front());
}

XWindow XSession::transientFor(XWindow w) const
{
    Window parent = None;
    // None when the hint is absent or the window is gone.
    return XGetTransientForHint(m_x->dpy, w, &parent) ? parent : None;
}

bool XSession::isViewable(XWindow w) const
{
    XWindowAttributes attributes;
    // Only IsViewable counts, so a mapped window inside an unmapped parent is reported as not
    // viewable.
    return XGetWindowAttributes(m_x->dpy, w, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

XWindow XSession::activeWindow() const
{
    const auto values = m_x->property(DefaultRootWindow(m_x->dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // None when no window is active or the property is missing.
    return values.empty() ? None : values.front();
}

std::vector<XWindow> XSession::taskbarEntriesOf(long pid) const
{
    std::vector<XWindow> result;
    // Starts from managed windows of the process and drops those that ask to be left off the
    // taskbar.
    for (XWindow w : clientsOf(pid)) {
        if (!hasState(w, "_NET_WM_STATE_SKIP_TASKBAR")) {
            result.push_back(w);
        }
    }
    return result;
}

QRect XSession::geometry(XWindow w) const
{
    XWindowAttributes attributes;
    // A vanished window gives an empty QRect, which grabWindow passes on to grabScreen.
    if (XGetWindowAttributes(m_x->dpy, w, &attributes) == 0) {
        return {};
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // The window's own origin is translated to root coordinates, so the rectangle covers the
    // client area without the frame, using the client's width and height.
    XTranslateCoordinates(m_x->dpy, w, DefaultRootWindow(m_x->dpy), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::vector<XWindow> XSession::popupsOf(long pid) const
{
    std::vector<XWindow> result;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are examined, with no recursion into frames.
    if (!XQueryTree(m_x->dpy, DefaultRootWindow(m_x->dpy), &root, &parent, &children, &count)) {
        return result;
    }
    // Framed windows have been reparented; what stays a child of the root is unframed.
    for (unsigned int i = 0; i < count; ++i) {
        // pidOf costs one property request per child, so the work grows with the number of
        // top-level windows.
        if (pidOf(children[i]) == pid && isViewable(children[i])) {
            result.push_back(children[i]);
        }
    }
    // XQueryTree may return no list at all when the root has no children.
    if (children != nullptr) {
        XFree(children);
    }
    return result;
}

std::vector<XWindow> XSession::trayIconsOf(long pid) const
{
    return embeddedIcons(pid);
}

std::vector<XWindow> XSession::trayIcons() const
{
    return embeddedIcons(std::nullopt);
}

// Walks the whole window tree depth-first from the root and keeps windows that are at least
// grandchildren of the root, belong to pid when one is given, are not window-manager clients,
// carry _XEMBED_INFO and are viewable. The walk continues below every child, matched or not.
std::vector<XWindow> XSession::embeddedIcons(std::optional<long> pid) const
{
    std::vector<XWindow> result;
    const XWindow rootWindow = DefaultRootWindow(m_x->dpy);
    const std::vector<XWindow> clients = clientList();
    // A std::function lets the lambda call itself; each level frees its own children list only
    // after recursing into all of them.
    std::function<void(XWindow, int)> walk = [&](XWindow w, int depth) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_x->dpy, w, &root, &parent, &children, &count)) {
            return;
        }
        for (unsigned int i = 0; i < count; ++i) {
            const XWindow c = children[i];
            // An embedded icon has been reparented into the host: it is no top level, and
            // unlike a framed window no client of the window manager either.
            if (depth > 0 && (!pid || pidOf(c) == *pid) &&
                std::find(clients.begin(), clients.end(), c) == clients.end() &&
                !m_x->property(c, "_XEMBED_INFO", AnyPropertyType).empty() && isViewable(c)) {
                result.push_back(c);
            }
            walk(c, depth + 1);
        }
        if (children != nullptr) {
            XFree(children);
        }
    };
    walk(rootWindow, 0);
    return result;
}

QImage XSession::grabScreen(const QRect& area) const
{
    // If the area is empty or reaches outside the root the request fails, the error is ignored,
    // and a null QImage comes back.
    XImage* image = XGetImage(m_x->dpy, DefaultRootWindow(m_x->dpy), area.x(), area.y(),
                              static_cast<unsigned>(area.width()),
                              static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    QImage result(area.width(), area.height(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            // The raw pixel value from the 24-bit screen is copied as red, green and blue into the
            // QRgb, and OR-ing 0xff000000 makes it opaque.
            result.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
        }
    }
    XDestroyImage(image);
    return result;
}

QImage XSession::grabWindow(XWindow w) const
{
    return grabScreen(geometry(w));
}

bool XSession::mouseMove(int x, int y) const
{
    // --sync makes xdotool wait until the pointer has actually moved, so a pointer() call straight
    // after sees the new position.
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}).exitCode ==
           0;
}

bool XSession::mouseDown(int button) const
{
    return run({"xdotool", "mousedown", std::to_string(button)}).exitCode == 0;
}

bool XSession::mouseUp(int button) const
{
    return run({"xdotool", "mouseup", std::to_string(button)}).exitCode == 0;
}

bool XSession::click(int button, int repeat) const
{
    // Repeats are 80 ms apart; click(1, 2) sends two clicks of button 1.
    return run({"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "80",
                std::to_string(button)})
               .exitCode == 0;
}

bool XSession::key(const std::string& keys) const
{
    // keys is passed as one argument, so a combination such as "ctrl+v" reaches xdotool as
    // written.
    return run({"xdotool", "key", keys}).exitCode == 0;
}

QPoint XSession::pointer() const
{
    Window root = None;
    Window child = None;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    // Only the root coordinates are used; the call's result and its other outputs are ignored.
    XQueryPointer(m_x->dpy, DefaultRootWindow(m_x->dpy), &root, &child, &rootX, &rootY, &winX,
                  &winY, &mask);
    return {rootX, rootY};
}

std::string XSession::hexId(XWindow w)
{
    char text[32];
    // Window 4194311 becomes "0x400007", the form wmctrl -i and xdotool take.
    std::snprintf(text, sizeof text, "0x%lx", w);
    return text;
}

std::optional<std::string> XSession::clipboardText() const
{
    ::Display* dpy = m_x->dpy;
    const Atom clipboard = m_x->atom("CLIPBOARD");
    // With no owner there is nobody to ask, so no window is created.
    if (XGetSelectionOwner(dpy, clipboard) == None) {
        return std::nullopt;
    }
    // A conversion needs a requestor window to receive the property and the SelectionNotify event;
    // this 1x1 window is never mapped.
    const Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom into = m_x->atom("TOVELIN_PASTE");
    // Asks the owner to store UTF8_STRING text in TOVELIN_PASTE on requestor; XFlush sends the
    // request at once.
    XConvertSelection(dpy, clipboard, m_x->atom("UTF8_STRING"), into, requestor, CurrentTime);
    XFlush(dpy);
    std::optional<std::string> text;
    waitUntil(
        [&] {
            XEvent event;
            // SelectionNotify reaches the requestor without any event mask being selected, and
            // events of other kinds stay queued.
            if (!XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &event)) {
                return false;
            }
            // A property of None means the owner refused, and text stays nullopt. A reply that is
            // not 8-bit leaves text engaged but empty.
            if (event.xselection.property != None) {
                text.emplace();
                m_x->readProperty(requestor, "TOVELIN_PASTE", AnyPropertyType,
                                  [&](int format, unsigned long count, unsigned char* data) {
                                      if (format == 8) {
                                          text->assign(reinterpret_cast<const char*>(data), count);
                                      }
                                  });
            }
            return true;
        },
        2s);
    // Reached after both an answer and a two-second timeout, so the requestor window is always
    // destroyed.
    XDestroyWindow(dpy, requestor);
    XFlush(dpy);
    return text;
}

bool XSession::closeWindow(XWindow w) const
{
    // -i makes wmctrl read the argument as a window id instead of a title.
    return run({"wmctrl", "-i", "-c", hexId(w)}).exitCode == 0;
}

bool XSession::minimizeWindow(XWindow w) const
{
    return run({"xdotool", "windowminimize", hexId(w)}).exitCode == 0;
}

bool XSession::activateWindow(XWindow w) const
{
    return run({"wmctrl", "-i", "-a", hexId(w)}).exitCode == 0;
}

bool XSession::moveWindow(XWindow w, int x, int y) const
{
    // The coordinates are passed through unchanged.
    return run({"xdotool", "windowmove", hexId(w), std::to_string(x), std::to_string(y)})
               .exitCode == 0;
}

} // namespace tovelin::test
