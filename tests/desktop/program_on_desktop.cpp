/*
 * Drives the program under test on an X desktop through XSession. The constructor writes an empty
 * choice file, starts the driver with that file's path and waits for a viewable window of the main
 * window's framed size, plus a tray icon whenever a tray host runs. Later calls find the program's
 * windows by their framed size or by leaving out the main and About windows, and map logical
 * points to screen points through a window's top-left corner and the scale. Menu helpers click the
 * pointer and then poll the program's popups until a menu shows.
 */
#include "tests/desktop/program_on_desktop.h"

#include <chrono>
#include <fstream>

namespace tovelin::test {

using namespace std::chrono_literals;

ProgramOnDesktop::ProgramOnDesktop(XSession& x, const std::string& driver, int scale)
    : m_x(x), m_scale(scale), m_choiceFile((m_dir.path() / "choice").string())
{
    if (!m_x.ok()) {
        m_error = m_x.error();
        return;
    }
    // The choice file is written before the driver starts, so the file exists from its first read.
    choose({});
    std::vector<std::string> env;
    if (scale != 1) {
        env.push_back("QT_SCALE_FACTOR=" + std::to_string(scale));
    }
    m_process = m_x.start({driver, m_choiceFile}, env);
    // The frame adds 8 to the width and 30 to the height: 281 × 111 at scale 1, 562 × 222 at scale
    // 2.
    const QSize mainSize = kMainClient.grownBy(kFrame) * scale;
    const bool up = XSession::waitUntil([&] {
        for (XWindow w : m_x.clientsOf(m_process.pid())) {
            if (m_x.geometry(w).size() == mainSize && m_x.isViewable(w)) {
                m_main = w;
                // Finding the main window is not enough while a tray host runs; the wait goes on
                // until the tray icon also shows.
                return !m_x.trayIconsOf(m_process.pid()).empty() || !m_x.trayHostRunning();
            }
        }
        return false;
    });
    if (!up) {
        m_error = "the main window did not come up";
    }
}

std::optional<XWindow> ProgramOnDesktop::aboutWindow() const
{
    const QSize size = kAboutClient.grownBy(kFrame) * m_scale;
    for (XWindow w : m_x.clientsOf(m_process.pid())) {
        if (m_x.geometry(w).size() == size && m_x.isViewable(w)) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<XWindow> ProgramOnDesktop::box() const
{
    const std::optional<XWindow> about = aboutWindow();
    for (XWindow w : m_x.clientsOf(m_process.pid())) {
        // The first viewable window left after excluding the main and About windows, in the order
        // clientsOf gives them.
        if (w != m_main && (!about || w != *about) && m_x.isViewable(w)) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<XWindow> ProgramOnDesktop::waitForBox() const
{
    std::optional<XWindow> found;
    XSession::waitUntil([&] { return (found = box()).has_value(); });
    return found;
}

QRect ProgramOnDesktop::clientArea(XWindow w) const
{
    // The margins scale too: at scale 2 they are 8, 52, 8 and 8 screen pixels.
    return m_x.geometry(w).marginsRemoved(kFrame * m_scale);
}

QPoint ProgramOnDesktop::onScreen(XWindow w, QPoint logical) const
{
    return m_x.geometry(w).topLeft() + logical * m_scale;
}

void ProgramOnDesktop::choose(const std::string& path) const
{
    std::ofstream(m_choiceFile, std::ios::trunc) << path << '\n';
}

bool ProgramOnDesktop::pressChooseButton() const
{
    // The middle of the button, which stands at (192, 4) and is 75 × 21 in the client area.
    const QPoint at = onScreen(m_main, QPoint(kFrame.left() + 192 + 37, kFrame.top() + 4 + 10));
    // At scale 1 this is (233, 40) from the window's top-left corner.
    return m_x.mouseMove(at.x(), at.y()) && m_x.click(1);
}

std::optional<QRect> ProgramOnDesktop::menu() const
{
    for (XWindow w : m_x.popupsOf(m_process.pid())) {
        const QRect r = m_x.geometry(w);
        // Popups no taller than 40 logical pixels are passed over.
        if (r.height() > 40 * m_scale) {
            return r;
        }
    }
    return std::nullopt;
}

namespace {

std::optional<QRect> waitForMenu(const ProgramOnDesktop& program)
{
    std::optional<QRect> found;
    // Gives up after 5 s and returns nullopt when no menu showed.
    XSession::waitUntil([&] { return (found = program.menu()).has_value(); }, 5s);
    return found;
}

} // namespace

std::optional<QRect> ProgramOnDesktop::openTrayMenu() const
{
    const std::vector<XWindow> icons = m_x.trayIconsOf(m_process.pid());
    if (icons.empty()) {
        return std::nullopt;
    }
    // The right button on the centre of the first tray icon.
    const QPoint at = m_x.geometry(icons.front()).center();
    if (!m_x.mouseMove(at.x(), at.y()) || !m_x.click(3)) {
        return std::nullopt;
    }
    return waitForMenu(*this);
}

std::optional<QRect> ProgramOnDesktop::openWindowMenu() const
{
    // Between the link box and the bar, where only the window's body lies.
    const QPoint at = onScreen(m_main, QPoint(kFrame.left() + 100, kFrame.top() + 30));
    if (!m_x.mouseMove(at.x(), at.y()) || !m_x.click(3)) {
        return std::nullopt;
    }
    return waitForMenu(*this);
}

// Item i sits at height × (2i + 1) / 10: for a 100-pixel menu, item 0 is at 10 and item 4 at 90.
bool ProgramOnDesktop::pointAtMenuItem(const QRect& menu, int index) const
{
    // Five items of one height fill the menu.
    return m_x.mouseMove(menu.left() + menu.width() / 2,
                         menu.top() + menu.height() * (2 * index + 1) / 10);
}

bool ProgramOnDesktop::chooseMenuItem(int index) const
{
    const std::optional<QRect> open = openTrayMenu();
    if (!open || !pointAtMenuItem(*open, index) || !m_x.click(1)) {
        return false;
    }
    // Success only once the menu has closed within 5 s after the click.
    return XSession::waitUntil([&] { return !menu(); }, 5s);
}

std::optional<XWindow> ProgramOnDesktop::openAboutWindow() const
{
    // The About window is reached through the tray menu's first item.
    if (!chooseMenuItem(0)) {
        return std::nullopt;
    }
    std::optional<XWindow> about;
    XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); });
    return about;
}

} // namespace tovelin::test
