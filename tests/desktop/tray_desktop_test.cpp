// The running program on a real X desktop (openbox, tint2): its tray icon, the window
// commands' menu, the taskbar entry and the About window's link.
#include "tests/desktop/x_session.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The windows as the window manager sees them: the client area inside the program's own
// frame (a 4-pixel border, and a 22-pixel title bar below the top one).
constexpr QMargins kFrame(4, 26, 4, 4);
constexpr QSize kMainWindow = QSize(273, 81).grownBy(kFrame);
constexpr QSize kAboutWindow = QSize(404, 108).grownBy(kFrame);

enum MenuItem
{
    kAbout = 0,
    kHide = 1,
    kShow = 2,
    kExit = 3
};

class TrayDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.ok()) << m_x.error();
        // The desktop's browser opener, replaced by one that notes what it was asked for.
        const std::string opener =
            m_dir.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                        (m_dir.path() / "opened").string() + "'\n");
        fs::permissions(opener, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        std::vector<std::string> environment = {"PATH=" + m_dir.path().string() + ":" +
                                                    (path != nullptr ? path : "/usr/bin"),
                                                "BROWSER"};
        if (m_host) {
            environment.push_back("TOVELIN_UPLOAD_URL=" + m_host->url());
        }
        m_app = m_x.start({TOVELIN_APP_PATH}, environment);
        ASSERT_TRUE(m_app.started());
        ASSERT_TRUE(XSession::waitUntil([&] { return mainWindow() && !icons().empty(); }))
            << "the main window and the tray icon did not come up";
        m_main = *mainWindow();
    }

    void TearDown() override { m_app.terminate(); }

    std::optional<XWindow> clientOfSize(QSize size) const
    {
        for (XWindow w : m_x.clientsOf(m_app.pid())) {
            if (m_x.geometry(w).size() == size) {
                return w;
            }
        }
        return std::nullopt;
    }
    std::optional<XWindow> mainWindow() const { return clientOfSize(kMainWindow); }
    std::optional<XWindow> aboutWindow() const { return clientOfSize(kAboutWindow); }
    std::vector<XWindow> icons() const { return m_x.trayIconsOf(m_app.pid()); }

    std::optional<QRect> menuRect() const
    {
        for (XWindow w : m_x.popupsOf(m_app.pid())) {
            const QRect r = m_x.geometry(w);
            if (r.height() > 40) {
                return r;
            }
        }
        return std::nullopt;
    }

    QPoint iconCentre() const { return m_x.geometry(icons().front()).center(); }

    // Opens the menu the way a person does: the right button released over the icon. One
    // click: while the focus is still moving away from a window just hidden, the program
    // holds the menu back until the move is over rather than lose it.
    std::optional<QRect> openMenuFromIcon() const
    {
        const QPoint at = iconCentre();
        if (!m_x.mouseMove(at.x(), at.y()) || !m_x.click(3)) {
            return std::nullopt;
        }
        std::optional<QRect> menu;
        XSession::waitUntil([&] { return (menu = menuRect()).has_value(); });
        return menu;
    }

    void choose(MenuItem item) const
    {
        const auto menu = openMenuFromIcon();
        ASSERT_TRUE(menu) << "the menu did not open";
        // Five items of one height fill the menu.
        const int y = menu->top() + menu->height() * (2 * item + 1) / 10;
        ASSERT_TRUE(m_x.mouseMove(menu->left() + 20, y));
        ASSERT_TRUE(m_x.click(1));
        ASSERT_TRUE(XSession::waitUntil([&] { return !menuRect(); }));
    }

    bool listed(XWindow w) const
    {
        for (XWindow c : m_x.clientList()) {
            if (c == w) {
                return true;
            }
        }
        return false;
    }

    std::vector<XWindow> taskbar() const { return m_x.taskbarEntriesOf(m_app.pid()); }

    std::string opened() const
    {
        std::ifstream file(m_dir.path() / "opened");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Where the program uploads, for the tests that upload; the others keep the address
    // built in.
    std::optional<LoopbackServer> m_host;
    XSession m_x{{.trayHost = true}};
    ChildProcess m_app;
    XWindow m_main = 0;
    TempDir m_dir;
};

TEST_F(TrayDesktopTest, IconSitsInTheTrayWithoutHoverText)
{
    ASSERT_EQ(icons().size(), 1u);
    // The panel is 30 pixels high at the top of the screen.
    EXPECT_LT(m_x.geometry(icons().front()).bottom(), 30);
    const QPoint at = iconCentre();
    ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
    EXPECT_FALSE(XSession::waitUntil([&] { return !m_x.popupsOf(m_app.pid()).empty(); }, 1500ms))
        << "hovering showed something";
}

TEST_F(TrayDesktopTest, MenuOpensAtThePointerWhenTheRightButtonIsReleased)
{
    const QPoint at = iconCentre();
    ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
    ASSERT_TRUE(m_x.mouseDown(3));
    EXPECT_FALSE(XSession::waitUntil([&] { return menuRect().has_value(); }, 700ms))
        << "the menu opened on the press";
    ASSERT_TRUE(m_x.mouseUp(3));
    std::optional<QRect> menu;
    ASSERT_TRUE(XSession::waitUntil([&] { return (menu = menuRect()).has_value(); }, 5s));
    EXPECT_EQ(menu->topLeft(), at);
    ASSERT_TRUE(m_x.key("Escape"));
    EXPECT_TRUE(XSession::waitUntil([&] { return !menuRect(); }, 5s));
}

TEST_F(TrayDesktopTest, LeftClickAndDoubleClickOnTheIconDoNothing)
{
    const QPoint at = iconCentre();
    ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
    ASSERT_TRUE(m_x.click(1));
    ASSERT_TRUE(m_x.click(1, 2));
    EXPECT_FALSE(XSession::waitUntil(
        [&] {
            return !m_x.popupsOf(m_app.pid()).empty() || aboutWindow() || !m_x.isViewable(m_main);
        },
        1500ms));
    EXPECT_TRUE(listed(m_main));
}

TEST_F(TrayDesktopTest, AboutCommandShowsTheAboutWindowCentredInFrontAndActive)
{
    choose(kAbout);
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == *about; }));
    const QRect r = m_x.geometry(*about);
    // Centred on the screen (1024 × 768), frame and all.
    EXPECT_NEAR(r.center().x(), 512, 1);
    EXPECT_NEAR(r.center().y(), 384, 1);
    // Modeless: the main window stays shown, and one taskbar entry stands for both.
    EXPECT_TRUE(listed(m_main));
    ASSERT_TRUE(XSession::waitUntil([&] { return taskbar() == std::vector<XWindow>{m_main}; }));
    EXPECT_EQ(m_x.transientFor(*about), m_main);

    // Shown again after closing, it stands where it was left.
    ASSERT_TRUE(m_x.moveWindow(*about, 40, 300));
    QRect moved;
    ASSERT_TRUE(XSession::waitUntil([&] {
        moved = m_x.geometry(*about);
        return moved.left() < 200;
    }));
    ASSERT_TRUE(m_x.closeWindow(*about));
    ASSERT_TRUE(XSession::waitUntil([&] { return !aboutWindow(); }));
    choose(kAbout);
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    EXPECT_TRUE(XSession::waitUntil([&] { return m_x.geometry(*about) == moved; }, 3s))
        << "moved to " << moved.x() << "," << moved.y() << " but came back at "
        << m_x.geometry(*about).x() << "," << m_x.geometry(*about).y();
}

TEST_F(TrayDesktopTest, HideAndShowCommandsTakeTheMainWindowAndItsTaskbarEntryAwayAndBack)
{
    const QRect before = m_x.geometry(m_main);
    ASSERT_EQ(taskbar(), std::vector<XWindow>{m_main});

    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return !listed(m_main); }));
    EXPECT_TRUE(taskbar().empty());
    EXPECT_EQ(icons().size(), 1u);
    EXPECT_TRUE(m_app.running());

    // The icon is the way back, with both windows hidden.
    choose(kShow);
    ASSERT_TRUE(XSession::waitUntil([&] { return listed(m_main) && m_x.isViewable(m_main); }));
    EXPECT_EQ(m_x.geometry(m_main), before);
    EXPECT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == m_main; }));
    EXPECT_EQ(taskbar(), std::vector<XWindow>{m_main});
}

class TrayUploadTest : public TrayDesktopTest
{
protected:
    void SetUp() override
    {
        m_host.emplace(
            std::vector<Script>{{Step::readRequest(),
                                 Step::send("HTTP/1.1 302 Found\r\nLocation: /upload/pasted\r\n"
                                            "Content-Length: 0\r\n\r\n"),
                                 Step::close()}});
        TrayDesktopTest::SetUp();
    }
};

// A second start hands its file to the hidden window, which comes up and uploads it; the
// link pastes from the clipboard, also once the window is hidden again.
TEST_F(TrayUploadTest, HandedFileLinkPastesWhileTheWindowIsHidden)
{
    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return !listed(m_main); }));
    ChildProcess second = m_x.start({TOVELIN_APP_PATH, m_dir.write("paste.txt", "p")});
    EXPECT_EQ(second.waitForExit(20s), 0);
    EXPECT_TRUE(XSession::waitUntil([&] { return listed(m_main) && m_x.isViewable(m_main); }));
    const std::string link = "http://127.0.0.1:" + std::to_string(m_host->port()) + "/pasted";
    EXPECT_TRUE(XSession::waitUntil([&] { return m_x.clipboardText() == link; }, 20s));
    // One program, one icon.
    EXPECT_EQ(icons().size(), 1u);

    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return !listed(m_main); }));
    EXPECT_EQ(m_x.clipboardText(), link);
}

TEST_F(TrayDesktopTest, AboutWindowCarriesTheTaskbarEntryWhileTheMainWindowIsHidden)
{
    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return !listed(m_main); }));
    choose(kAbout);
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    EXPECT_TRUE(XSession::waitUntil([&] { return taskbar() == std::vector<XWindow>{*about}; }));

    // Showing the main window hands the entry back to it.
    choose(kShow);
    ASSERT_TRUE(XSession::waitUntil([&] { return listed(m_main); }));
    EXPECT_TRUE(XSession::waitUntil([&] { return taskbar() == std::vector<XWindow>{m_main}; }));

    // Hidden again, and the About window closed: no entry, the program still runs.
    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return taskbar() == std::vector<XWindow>{*about}; }));
    ASSERT_TRUE(m_x.closeWindow(*about));
    ASSERT_TRUE(XSession::waitUntil([&] { return !aboutWindow(); }));
    EXPECT_TRUE(taskbar().empty());
    EXPECT_FALSE(m_app.waitForExit(1s)) << "closing the About window ended the program";
    EXPECT_EQ(icons().size(), 1u);
    choose(kShow);
    EXPECT_TRUE(XSession::waitUntil([&] { return listed(m_main); }));
}

TEST_F(TrayDesktopTest, MinimizingTakesBothWindowsAwayAndTheyComeBackTogether)
{
    choose(kAbout);
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    const auto hidden = [&](XWindow w) {
        return m_x.hasState(w, "_NET_WM_STATE_HIDDEN");
    };

    // The minimize button of the main window; the entry stays on the taskbar.
    ASSERT_TRUE(m_x.minimizeWindow(m_main));
    ASSERT_TRUE(XSession::waitUntil([&] { return hidden(m_main) && hidden(*about); }));
    EXPECT_EQ(taskbar(), std::vector<XWindow>{m_main});

    // The taskbar entry restores both.
    ASSERT_TRUE(m_x.activateWindow(m_main));
    ASSERT_TRUE(XSession::waitUntil([&] { return !hidden(m_main) && !hidden(*about); }));

    // "Развернуть" restores a minimized program as well.
    ASSERT_TRUE(m_x.minimizeWindow(m_main));
    ASSERT_TRUE(XSession::waitUntil([&] { return hidden(m_main) && hidden(*about); }));
    choose(kShow);
    EXPECT_TRUE(XSession::waitUntil([&] { return !hidden(m_main) && m_x.isViewable(m_main); }));
    EXPECT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == m_main; }));
}

TEST_F(TrayDesktopTest, AboutOpenedWhileTheMainWindowWasHiddenIsMinimizedWithItLater)
{
    choose(kHide);
    ASSERT_TRUE(XSession::waitUntil([&] { return !listed(m_main); }));
    choose(kAbout);
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    choose(kShow);
    ASSERT_TRUE(XSession::waitUntil([&] { return listed(m_main) && m_x.isViewable(m_main); }));
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.transientFor(*about) == m_main; }));

    ASSERT_TRUE(m_x.minimizeWindow(m_main));
    EXPECT_TRUE(XSession::waitUntil([&] {
        return m_x.hasState(m_main, "_NET_WM_STATE_HIDDEN") &&
               m_x.hasState(*about, "_NET_WM_STATE_HIDDEN");
    }));
    EXPECT_EQ(taskbar(), std::vector<XWindow>{m_main});
}

TEST_F(TrayDesktopTest, ExitTakesTheIconOutOfTheTrayAndEndsTheProgram)
{
    choose(kAbout); // an open About window goes with it
    ASSERT_TRUE(XSession::waitUntil([&] { return aboutWindow().has_value(); }));
    choose(kExit);
    const auto code = m_app.waitForExit(5s);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(icons().empty());
    EXPECT_TRUE(m_x.clientsOf(m_app.pid()).empty());
}

TEST_F(TrayDesktopTest, IconComesBackWhenTheTrayHostRestarts)
{
    m_x.stopTrayHost();
    ASSERT_TRUE(m_x.startTrayHost());
    ASSERT_TRUE(XSession::waitUntil([&] { return icons().size() == 1; }))
        << "the icon did not return to the new tray";
    choose(kAbout);
    EXPECT_TRUE(XSession::waitUntil([&] { return aboutWindow().has_value(); }));
}

TEST_F(TrayDesktopTest, LinkOpensTheWebsiteOnADoubleClickOnly)
{
    choose(kAbout);
    std::optional<XWindow> about;
    ASSERT_TRUE(XSession::waitUntil([&] { return (about = aboutWindow()).has_value(); }));
    const QRect r = m_x.geometry(*about).marginsRemoved(kFrame);
    // Inside the link's text, which starts at (120, 80) of the client area.
    ASSERT_TRUE(m_x.mouseMove(r.left() + 140, r.top() + 88));
    ASSERT_TRUE(m_x.click(1));
    EXPECT_FALSE(XSession::waitUntil([&] { return !opened().empty(); }, 1500ms))
        << "a single click opened " << opened();
    // Far enough from the first click not to pair with it.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(m_x.click(1, 2));
    ASSERT_TRUE(XSession::waitUntil([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::string(TOVELIN_ABOUT_URL) + "\n");
}

// The box or dialog the choose button leads to, left open while the icon is used.
enum class OpenBox
{
    FileDialog,
    SizeBox,
    FailureBox
};

class TrayDuringBoxTest : public TrayDesktopTest, public ::testing::WithParamInterface<OpenBox>
{
protected:
    // A window of the program that is neither the main window nor the About window.
    std::optional<XWindow> otherWindow(std::optional<XWindow> besides = std::nullopt) const
    {
        for (XWindow w : m_x.clientsOf(m_app.pid())) {
            if (w != m_main && w != besides && m_x.geometry(w).size() != kAboutWindow &&
                m_x.isViewable(w)) {
                return w;
            }
        }
        return std::nullopt;
    }

    // Presses the choose button and, for a box, answers the dialog with a file that brings it.
    XWindow openTheBox()
    {
        const QRect main = m_x.geometry(m_main).marginsRemoved(kFrame);
        EXPECT_TRUE(m_x.mouseMove(main.left() + 229, main.top() + 14));
        EXPECT_TRUE(m_x.click(1));
        std::optional<XWindow> dialog;
        EXPECT_TRUE(XSession::waitUntil([&] { return (dialog = otherWindow()).has_value(); }))
            << "the file dialog did not open";
        if (!dialog || GetParam() == OpenBox::FileDialog) {
            return dialog.value_or(0);
        }
        std::string path = (m_dir.path() / "missing.txt").string();
        if (GetParam() == OpenBox::SizeBox) {
            path = m_dir.write("empty.txt", "");
        }
        EXPECT_EQ(m_x.run({"xdotool", "type", "--delay", "15", path}).exitCode, 0);
        EXPECT_TRUE(m_x.key("Return"));
        std::optional<XWindow> box;
        EXPECT_TRUE(XSession::waitUntil([&] {
            box = otherWindow(dialog);
            return box.has_value() && !m_x.isViewable(*dialog);
        })) << "no box came";
        return box.value_or(0);
    }
};

TEST_P(TrayDuringBoxTest, IconCommandsActWhileTheBoxStaysOpen)
{
    const XWindow box = openTheBox();
    ASSERT_NE(box, 0u);

    choose(kAbout);
    EXPECT_TRUE(XSession::waitUntil([&] { return aboutWindow().has_value(); }))
        << "О программе did nothing";
    EXPECT_TRUE(m_x.isViewable(box));

    choose(kHide);
    EXPECT_TRUE(XSession::waitUntil([&] { return !m_x.isViewable(m_main); }))
        << "Свернуть did nothing";
    EXPECT_TRUE(m_x.isViewable(box));

    // The focus settles on the box before the icon is used again, as a person would see.
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == box; }))
        << "the focus did not go to the box";
    choose(kShow);
    EXPECT_TRUE(XSession::waitUntil([&] { return m_x.isViewable(m_main); }))
        << "Развернуть did nothing";
    EXPECT_TRUE(m_x.isViewable(box));

    choose(kExit);
    const auto code = m_app.waitForExit(5s);
    ASSERT_TRUE(code.has_value()) << "Выход did not end the program";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(icons().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryBox, TrayDuringBoxTest,
                         ::testing::Values(OpenBox::FileDialog, OpenBox::SizeBox,
                                           OpenBox::FailureBox),
                         [](const ::testing::TestParamInfo<OpenBox>& info) {
                             switch (info.param) {
                             case OpenBox::FileDialog:
                                 return "FileDialog";
                             case OpenBox::SizeBox:
                                 return "SizeBox";
                             case OpenBox::FailureBox:
                                 return "FailureBox";
                             }
                             return "";
                         });

} // namespace
} // namespace tovelin::test
