// The Windows tovelin.exe under Wine on a private X desktop (Xvfb, openbox, tint2), drawn
// by Wine's X11 driver: its windows, boxes and menus against the skin's described look
// (frame rings, title gradients, the body's texture, the bar's blocks; no text, whose fonts
// are Wine's), an upload chosen in Wine's own open-file dialog and fetched back from the
// reference host, the taskbar rule, the tray icon and the close button during an upload.
// Every shot is also written as a PNG into TOVELIN_WINE_SHOTS for a person to look at.
#include "base/file_handle.h"
#include "tests/desktop/x_session.h"
#include "tests/e2e/host_under_test.h"
#include "tests/support/skin_look.h"
#include "tests/support/temp_dir.h"
#include "ui/skin/frame_geometry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QImage>
#include <QRect>

#ifndef TOVELIN_WINDOWS_APP
#error "TOVELIN_WINDOWS_APP must name tovelin.exe"
#endif

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace look = skin_look;

constexpr QMargins kFrame(4, 26, 4, 4);
constexpr QSize kMainWindow = QSize(273, 81).grownBy(kFrame);
constexpr QSize kAboutWindow = QSize(404, 108).grownBy(kFrame);
// Wine starts its own services on the first run in a prefix: a generous bound.
constexpr auto kStartBound = 120s;

// A Unix path as Wine's Z: drive names it.
std::string windowsPath(const fs::path& path)
{
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// A port on which something listens but never answers: an upload to it stays under way.
class SilentListener
{
public:
    SilentListener() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket.valid() &&
            ::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_socket.get(), 4) == 0 &&
            ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }

    int port() const { return m_port; }

    // Someone has connected (and waits, unanswered, in the backlog).
    bool waitForCaller(std::chrono::milliseconds bound) const
    {
        pollfd waiting{m_socket.get(), POLLIN, 0};
        return m_socket.valid() && ::poll(&waiting, 1, static_cast<int>(bound.count())) == 1;
    }

private:
    FileHandle m_socket;
    int m_port = 0;
};

// The mean grey of `area`, where only a window's body texture lies.
int textureMean(const QImage& shot, const QRect& area)
{
    long sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += qGray(shot.pixel(x, y));
        }
    }
    return static_cast<int>(sum / (static_cast<long>(area.width()) * area.height()));
}

bool isActive(const QImage& shot, int column)
{
    return look::difference(shot.pixel(column, 4 + 2),
                            look::bodyPixel(look::kTitleActive, 2, 22, 0)) <= 3;
}

class WineDesktopTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        m_app.terminate();
        // The prefix's services (Wine's desktop process and the tray with it) belong to this
        // display: they end with it.
        runCommand({TOVELIN_WINESERVER, "-k"}, {"WINEPREFIX=" + std::string(TOVELIN_WINE_PREFIX)},
                   30s);
        runCommand({TOVELIN_WINESERVER, "-w"}, {"WINEPREFIX=" + std::string(TOVELIN_WINE_PREFIX)},
                   30s);
    }

    // Starts tovelin.exe posting to `uploadUrl`, with `file` to upload at once when given,
    // and waits for its main window (painted, when no file is named).
    void start(const std::string& uploadUrl, const std::optional<fs::path>& file = {})
    {
        ASSERT_TRUE(m_x.ok()) << m_x.error();
        std::vector<std::string> argv{TOVELIN_WINE_RUN, "--desktop", TOVELIN_WINE_PREFIX,
                                      TOVELIN_WINDOWS_APP};
        if (file) {
            argv.push_back(windowsPath(*file));
        }
        m_app = m_x.start(argv, {"TOVELIN_UPLOAD_URL=" + uploadUrl, "QT_QPA_PLATFORM"});
        ASSERT_TRUE(m_app.started());
        ASSERT_TRUE(XSession::waitUntil(
            [&] {
                const auto main = windowOfSize(kMainWindow);
                if (!main) {
                    return false;
                }
                m_main = *main;
                // A box opened at once for the named file stands over the main window's
                // edge: then the window being mapped is enough.
                if (file) {
                    return true;
                }
                const QImage shot = m_x.grabWindow(m_main);
                return !shot.isNull() && (shot.pixel(0, shot.height() / 2) & 0xFFFFFF) == 0x5E5E5E;
            },
            kStartBound))
            << "the main window did not come up";
        // The icon docks once the window is drawn. Docking it moves Wine's idea of the active
        // window for a moment, and the program closes any menu open then: the program has
        // settled once its icon is in the tray.
        ASSERT_TRUE(XSession::waitUntil([&] { return !m_x.trayIcons().empty(); }))
            << "no icon in the tray";
    }

    // The program's top-level windows, framed by the window manager or not.
    std::vector<XWindow> windows() const
    {
        std::vector<XWindow> all = m_x.clientsOf(m_app.pid());
        for (XWindow w : m_x.popupsOf(m_app.pid())) {
            if (std::find(all.begin(), all.end(), w) == all.end()) {
                all.push_back(w);
            }
        }
        return all;
    }

    std::optional<XWindow> windowOfSize(QSize size) const
    {
        for (XWindow w : windows()) {
            if (m_x.geometry(w).size() == size && m_x.isViewable(w)) {
                return w;
            }
        }
        return std::nullopt;
    }

    // A viewable window of the program that is neither the main window nor a menu.
    std::optional<XWindow> waitForOtherWindow(std::chrono::milliseconds bound = 20s) const
    {
        std::optional<XWindow> found;
        XSession::waitUntil(
            [&] {
                for (XWindow w : windows()) {
                    if (w != m_main && m_x.isViewable(w) && m_x.geometry(w).height() > 60 &&
                        m_x.geometry(w).width() > 150 && m_x.geometry(w).size() != kMainWindow) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            bound);
        return found;
    }

    // The top-level window that holds the X input focus.
    XWindow inputFocus() const
    {
        const CommandResult focused = m_x.run({"xdotool", "getwindowfocus"});
        return focused.exitCode == 0 ? std::strtoul(focused.out.c_str(), nullptr, 10) : 0;
    }

    // Gives `w` the focus as a click on its taskbar entry does, and waits until the program
    // has it. The window manager names the window active before Wine has taken the X focus
    // for it (Wine takes it itself when asked to), and the program learns of it later
    // still; Wine's tray host, docking the icon, takes the foreground once for itself a
    // moment after. Keys sent in between go astray, and a menu opened in between is closed
    // when the program learns that its active window changed. So where the window is the
    // program's own (`titleColumn`, a column of its title clear of caption and buttons),
    // the focus first goes to the bare desktop until the program has drawn the title
    // inactive; then to the window until Wine holds the X focus for it and the program has
    // drawn its title active. Wine's own dialog is waited for by the X focus alone.
    bool focus(XWindow w, std::optional<int> titleColumn = std::nullopt) const
    {
        const auto titleActive = [&] {
            const QImage shot = m_x.grabWindow(w);
            return !shot.isNull() && isActive(shot, *titleColumn);
        };
        const bool left = !titleColumn || (clickAt(QPoint(900, 700), 1) &&
                                           XSession::waitUntil([&] { return !titleActive(); }));
        const auto focused = [&] {
            return m_x.activeWindow() == w && inputFocus() == w && (!titleColumn || titleActive());
        };
        if (!left || !m_x.activateWindow(w)) {
            return false;
        }
        if (XSession::waitUntil(focused, 3s)) {
            return true;
        }
        // Wine can leave the X focus on its tray's own window while the window manager names
        // this one active; the focus is then handed over directly, as Wine takes it.
        m_x.run({"xdotool", "windowfocus", std::to_string(w)});
        return XSession::waitUntil(focused);
    }

    std::optional<QRect> menu() const
    {
        for (XWindow w : m_x.popupsOf(m_app.pid())) {
            const QRect r = m_x.geometry(w);
            if (r.height() > 40 && r.size() != kMainWindow && r.size() != kAboutWindow) {
                return r;
            }
        }
        return std::nullopt;
    }

    // The program's menu once it is on the screen and drawn in the skin; nothing, and what
    // was wrong with it, when it does not come.
    std::optional<QRect> waitForMenu(std::string& wrong) const
    {
        std::optional<QRect> found;
        wrong = "no menu";
        if (XSession::waitUntil(
                [&] {
                    found = menu();
                    if (found) {
                        wrong = look::checkMenu(m_x.grabScreen(*found), -1);
                    }
                    return found && wrong.empty();
                },
                10s)) {
            return found;
        }
        save(m_x.grabScreen(QRect(0, 0, 1024, 768)), "screen-without-menu");
        return std::nullopt;
    }

    // Puts the pointer on item `item` of the open menu `r` (five items) and waits until the
    // skin shows it selected; returns the menu's shot, checked against the skin.
    QImage selectInMenu(const QRect& r, int item) const
    {
        const int height = (r.height() - 8) / 5;
        QImage shot;
        if (!m_x.mouseMove(r.left() + r.width() / 2, r.top() + 4 + height * item + height / 2)) {
            return shot;
        }
        EXPECT_TRUE(XSession::waitUntil([&] {
            shot = m_x.grabScreen(r);
            return look::checkMenu(shot, item).empty();
        })) << look::checkMenu(shot, item);
        return shot;
    }

    QPoint onMain(QPoint logical) const { return m_x.geometry(m_main).topLeft() + logical; }

    bool clickAt(QPoint at, int button) const
    {
        return m_x.mouseMove(at.x(), at.y()) && m_x.click(button);
    }

    // Presses the choose button once the program takes the pointer on it: the button
    // turns to its hot look only while the window is enabled and gets the mouse (a modal
    // box just closed enables it again a moment later; a press before is lost).
    bool pressChooseButton() const
    {
        // The button stands at (192, 4) and is 75 × 21 in the client area.
        const QPoint middle = onMain(QPoint(kFrame.left() + 192 + 37, kFrame.top() + 4 + 10));
        const QPoint sample(kFrame.left() + 192 + 6, kFrame.top() + 4 + 15);
        const QPoint away = onMain(QPoint(kFrame.left() + 100, kFrame.top() + 30));
        QRgb rest = 0;
        const bool atRest = m_x.mouseMove(away.x(), away.y()) && XSession::waitUntil([&] {
                                const QImage shot = m_x.grabWindow(m_main);
                                rest = shot.isNull() ? 0 : shot.pixel(sample);
                                return !shot.isNull() && look::checkButtonAtRest(shot).empty();
                            });
        const bool hot =
            atRest && m_x.mouseMove(middle.x(), middle.y()) && XSession::waitUntil([&] {
                const QImage shot = m_x.grabWindow(m_main);
                return !shot.isNull() && qGray(shot.pixel(sample)) - qGray(rest) >= 8;
            });
        if (!hot) {
            ADD_FAILURE() << "the choose button did not take the pointer";
            return false;
        }
        return m_x.click(1);
    }

    // Chooses `file` in Wine's open-file dialog, as a person types its name; returns the
    // dialog's shot.
    QImage chooseInDialog(const fs::path& file) const
    {
        if (!pressChooseButton()) {
            return {};
        }
        const auto dialog = waitForOtherWindow();
        if (!dialog) {
            ADD_FAILURE() << "the choose button opened no window";
            return {};
        }
        QImage shot;
        // The dialog is drawn once its window shows more than one colour.
        XSession::waitUntil([&] {
            shot = m_x.grabWindow(*dialog);
            return !shot.isNull() &&
                   shot.pixel(5, 5) != shot.pixel(shot.width() / 2, shot.height() / 2);
        });
        if (!focus(*dialog)) {
            ADD_FAILURE() << "the dialog did not take the focus";
            return {};
        }
        m_x.run({"xdotool", "type", "--delay", "20", windowsPath(file)});
        m_x.key("Return");
        XSession::waitUntil([&] { return !m_x.isViewable(*dialog); });
        return shot;
    }

    void save(const QImage& shot, const std::string& name) const
    {
        fs::create_directories(TOVELIN_WINE_SHOTS);
        shot.save(QString::fromStdString(std::string(TOVELIN_WINE_SHOTS) + "/" + name + ".png"));
    }

    XSession m_x{XSession::Options{.trayHost = true}};
    ChildProcess m_app;
    XWindow m_main = 0;
    TempDir m_files;
};

TEST_F(WineDesktopTest, MainWindowAtRestHasTheSkinsFrameButtonAndTexture)
{
    HostUnderTest host;
    ASSERT_NO_FATAL_FAILURE(start(host.uploadUrl()));
    const QImage shot = m_x.grabWindow(m_main);
    save(shot, "main-window");
    EXPECT_EQ(look::checkFrame(shot, isActive(shot, 150), 100, 230, 3), "");
    EXPECT_EQ(look::checkButtonAtRest(shot), "");
    // Between the link box and the bar only the window's body lies.
    EXPECT_LE(std::abs(textureMean(shot, QRect(kFrame.left() + 8, kFrame.top() + 27, 257, 7)) -
                       qGray(look::kTextureMean)),
              4);
}

TEST_F(WineDesktopTest, UploadChosenInWinesDialogFillsTheBarAndTheHostKeepsTheBytes)
{
    HostUnderTest host;
    ASSERT_NO_FATAL_FAILURE(start(host.uploadUrl()));
    // The bar's blocks start inside its edge at (5, 37) of the client area.
    const QPoint origin(kFrame.left() + 5, kFrame.top() + 37);
    const QImage empty = m_x.grabWindow(m_main);
    const fs::path file =
        writeRandomFile(m_files.path() / "upload.bin", std::uint64_t{300} * 1024, 21);
    const QImage dialog = chooseInDialog(file);
    ASSERT_FALSE(dialog.isNull()) << "no open-file dialog";
    save(dialog, "open-file-dialog");
    QImage full;
    ASSERT_TRUE(XSession::waitUntil(
        [&] {
            full = m_x.grabWindow(m_main);
            const QRgb last = full.pixel(origin + QPoint(10 * 25 + 4, 13));
            return qBlue(last) - qRed(last) > 100;
        },
        30s))
        << "the bar did not fill";
    save(full, "main-window-full-bar");
    EXPECT_EQ(look::checkFullBar(full, empty, origin), "");
    // The link, as the program put it on the clipboard, gives the file back.
    std::optional<std::string> link;
    ASSERT_TRUE(XSession::waitUntil(
        [&] {
            link = m_x.clipboardText();
            return link && link->starts_with(host.linkPrefix());
        },
        20s))
        << link.value_or("(no clipboard)");
    const Download download = fetch(host, *link, file);
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.sameAsFile) << download.length << " bytes";
}

TEST_F(WineDesktopTest, FailureBoxAndSizeBoxAreSkinned)
{
    HostUnderTest host;
    // A file named on the command line that is not there: the open failure's box. Then an
    // empty file chosen in the dialog: the size box.
    ASSERT_NO_FATAL_FAILURE(start(host.uploadUrl(), m_files.path() / "missing.txt"));
    const std::string empty = m_files.write("empty.txt", "");
    for (const char* name : {"failure-box", "size-box"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "size-box") {
            ASSERT_FALSE(chooseInDialog(empty).isNull()) << "no open-file dialog";
        }
        const auto box = waitForOtherWindow();
        ASSERT_TRUE(box) << "no box";
        QImage shot;
        ASSERT_TRUE(XSession::waitUntil([&] {
            shot = m_x.grabWindow(*box);
            return !shot.isNull() && look::checkButtonAtRest(shot).empty();
        })) << "the box was not painted";
        save(shot, name);
        EXPECT_EQ(
            look::checkFrame(shot, isActive(shot, shot.width() / 2), 90, shot.width() - 30, 3), "");
        // Return goes to the box only once it has the focus.
        ASSERT_TRUE(focus(*box, shot.width() / 2)) << "the box did not take the focus";
        m_x.key("Return");
        EXPECT_TRUE(XSession::waitUntil([&] { return !m_x.isViewable(*box); }));
    }
}

TEST_F(WineDesktopTest, MenusAboutWindowAndTheTaskbarRule)
{
    HostUnderTest host;
    ASSERT_NO_FATAL_FAILURE(start(host.uploadUrl()));
    // The window's own menu: the right button on its body. The window is given the focus
    // first: the toolkit closes its open menus when it learns that the program's active
    // window changed, which a click on an inactive window brings about just after it.
    ASSERT_TRUE(focus(m_main, 150)) << "the main window did not take the focus";
    ASSERT_TRUE(clickAt(onMain(QPoint(kFrame.left() + 100, kFrame.top() + 30)), 3));
    std::string wrong;
    const auto windowMenu = waitForMenu(wrong);
    ASSERT_TRUE(windowMenu) << "the window's menu did not open in the skin: " << wrong;
    const QImage menuShot = selectInMenu(*windowMenu, 1);
    save(menuShot, "window-menu");
    // The first item opens the About window.
    ASSERT_FALSE(selectInMenu(*windowMenu, 0).isNull());
    ASSERT_TRUE(m_x.click(1));
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] {
        return (about = windowOfSize(kAboutWindow)).has_value();
    })) << "the About window did not open";
    QImage aboutShot;
    ASSERT_TRUE(XSession::waitUntil([&] {
        aboutShot = m_x.grabWindow(*about);
        return look::checkFrame(aboutShot, isActive(aboutShot, 200), 28, 380, 3).empty();
    })) << look::checkFrame(aboutShot, isActive(aboutShot, 200), 28, 380, 3);
    save(aboutShot, "about-window");
    // Between the second label and the link only the window's body lies.
    EXPECT_LE(std::abs(textureMean(aboutShot, QRect(kFrame.left() + 8, kFrame.top() + 70, 388, 8)) -
                       qGray(look::kTextureMean)),
              4);
    // The taskbar rule: one button for the program, none of the About window's own.
    EXPECT_TRUE(m_x.hasState(*about, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(m_x.taskbarEntriesOf(m_app.pid()).size(), 1U);

    // The tray: Wine docks the program's icon into the X tray; its menu is the same one.
    // Opening it makes the program's hidden icon window the foreground window, and Wine
    // tells the window that had been active only after the menu is open, which the program
    // takes as its active window changing and closes the menu. A click on the bare desktop
    // (where no window lies) first leaves none of the program's windows active.
    ASSERT_TRUE(clickAt(QPoint(900, 700), 1));
    ASSERT_TRUE(XSession::waitUntil([&] {
        const QImage shot = m_x.grabWindow(*about);
        return !shot.isNull() && !isActive(shot, 200);
    })) << "the About window stayed active";
    const QPoint icon = m_x.geometry(m_x.trayIcons().front()).center();
    ASSERT_TRUE(clickAt(icon, 3));
    const auto trayMenu = waitForMenu(wrong);
    ASSERT_TRUE(trayMenu) << "the tray icon's menu did not open in the skin: " << wrong;
    EXPECT_EQ(trayMenu->size(), windowMenu->size());
    save(selectInMenu(*trayMenu, 1), "tray-menu");
}

TEST_F(WineDesktopTest, CloseButtonEndsTheProgramDuringAnUpload)
{
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    ASSERT_NO_FATAL_FAILURE(
        start("http://127.0.0.1:" + std::to_string(silent.port()) + "/upload/"));
    const fs::path file =
        writeRandomFile(m_files.path() / "stalled.bin", std::uint64_t{64} * 1024, 7);
    ASSERT_FALSE(chooseInDialog(file).isNull()) << "no open-file dialog";
    ASSERT_TRUE(silent.waitForCaller(30s)) << "the upload never got under way";
    // The upload waits for an answer that never comes; the program's own close button.
    const QRect close = FrameGeometry::aroundClient(QSize(273, 81), true).closeButtonRect();
    ASSERT_TRUE(clickAt(onMain(close.center()), 1));
    const auto code = m_app.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << "the program kept running";
    EXPECT_EQ(*code, 0);
}

} // namespace
} // namespace tovelin::test
