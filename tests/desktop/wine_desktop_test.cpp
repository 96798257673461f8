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

    std::optional<QRect> waitForMenu() const
    {
        std::optional<QRect> found;
        XSession::waitUntil([&] { return (found = menu()).has_value(); }, 10s);
        return found;
    }

    QPoint onMain(QPoint logical) const { return m_x.geometry(m_main).topLeft() + logical; }

    bool clickAt(QPoint at, int button) const
    {
        return m_x.mouseMove(at.x(), at.y()) && m_x.click(button);
    }

    bool pressChooseButton() const
    {
        // The middle of the button, which stands at (192, 4) and is 75 × 21 in the client area.
        return clickAt(onMain(QPoint(kFrame.left() + 192 + 37, kFrame.top() + 4 + 10)), 1);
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
            return {};
        }
        QImage shot;
        // The dialog is drawn once its window shows more than one colour.
        XSession::waitUntil([&] {
            shot = m_x.grabWindow(*dialog);
            return !shot.isNull() &&
                   shot.pixel(5, 5) != shot.pixel(shot.width() / 2, shot.height() / 2);
        });
        m_x.activateWindow(*dialog);
        XSession::waitUntil([&] { return m_x.activeWindow() == *dialog; }, 5s);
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
    // Between the link box and the bar only the window's body lies: its texture's mean.
    long sum = 0;
    int count = 0;
    for (int y = kFrame.top() + 27; y <= kFrame.top() + 33; ++y) {
        for (int xx = kFrame.left() + 8; xx < kFrame.left() + 265; ++xx) {
            sum += qGray(shot.pixel(xx, y));
            ++count;
        }
    }
    EXPECT_LE(std::abs(sum / count - qGray(look::kTextureMean)), 4) << sum / count;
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
        m_x.activateWindow(*box);
        ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == *box; }, 10s));
        m_x.key("Return");
        EXPECT_TRUE(XSession::waitUntil([&] { return !m_x.isViewable(*box); }));
    }
}

TEST_F(WineDesktopTest, MenusAboutWindowAndTheTaskbarRule)
{
    HostUnderTest host;
    ASSERT_NO_FATAL_FAILURE(start(host.uploadUrl()));
    // The window's own menu: the right button on its body.
    ASSERT_TRUE(clickAt(onMain(QPoint(kFrame.left() + 100, kFrame.top() + 30)), 3));
    const auto windowMenu = waitForMenu();
    ASSERT_TRUE(windowMenu) << "the window's menu did not open";
    // The pointer on the second item selects it.
    m_x.mouseMove(windowMenu->left() + windowMenu->width() / 2,
                  windowMenu->top() + windowMenu->height() * 3 / 10);
    QImage menuShot;
    EXPECT_TRUE(XSession::waitUntil([&] {
        menuShot = m_x.grabScreen(*windowMenu);
        int strip = 0;
        for (int y = 0; y < menuShot.height(); ++y) {
            for (int xx = 0; xx < menuShot.width(); ++xx) {
                strip += (menuShot.pixel(xx, y) & 0xFFFFFFu) == 0xB9B9B9 ? 1 : 0;
            }
        }
        return strip > 100;
    })) << "the menu is not in the skin";
    save(menuShot, "window-menu");
    // The first item opens the About window.
    ASSERT_TRUE(clickAt(QPoint(windowMenu->left() + windowMenu->width() / 2,
                               windowMenu->top() + windowMenu->height() / 10),
                        1));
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
    // The taskbar rule: one button for the program, none of the About window's own.
    EXPECT_TRUE(m_x.hasState(*about, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(m_x.taskbarEntriesOf(m_app.pid()).size(), 1U);

    // The tray: Wine docks the program's icon into the X tray; its menu is the same one.
    std::vector<XWindow> icons;
    ASSERT_TRUE(XSession::waitUntil([&] { return !(icons = m_x.trayIcons()).empty(); }))
        << "no icon in the tray";
    const QPoint icon = m_x.geometry(icons.front()).center();
    ASSERT_TRUE(clickAt(icon, 3));
    const auto trayMenu = waitForMenu();
    ASSERT_TRUE(trayMenu) << "the tray icon's menu did not open";
    save(m_x.grabScreen(*trayMenu), "tray-menu");
    EXPECT_EQ(trayMenu->size(), windowMenu->size());
    m_x.key("Escape");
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
