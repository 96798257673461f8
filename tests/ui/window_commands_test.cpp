/*
 * Drives the main form's menu items, tray icon and upload notice against real windows and checks
 * visibility, focus and position. WindowCommandsTest builds a main form and an About form, links
 * them through setAboutWindow, shows the main window and waits until the platform makes it active.
 * Showing, hiding and activation complete asynchronously, so each check waits through settle(),
 * which spins the event loop. CommandEffectTest runs one table of starting states through the
 * first three items. OutcomeNotificationTest uploads to a loopback server with the main window
 * shown or hidden, and the last test runs the whole program loop.
 */
#include "app/window_program.h"
#include "tests/support/loopback_server.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/tray_icon.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tovelin {
namespace {

using namespace std::chrono_literals;

enum class Active
{
    Main,
    About,
    Neither
};

// Runs the event loop until `done` holds or the time is up.
bool settle(const std::function<bool()>& done, int timeoutMs = 5000)
{
    // Processes events until done returns true or the timeout passes, and returns whether done
    // became true.
    return QTest::qWaitFor(done, timeoutMs);
}

class WindowCommandsTest : public ::testing::Test
{
protected:
    // Port 9 is used where no server answers; the outcome test rebuilds the forms with its own
    // server's port.
    void SetUp() override { makeWindows(9); }

    void makeWindows(std::uint16_t port)
    {
        // The old forms are destroyed before new ones are built, so a test can call makeWindows
        // again.
        m_about.reset();
        m_main.reset();
        m_main = std::make_unique<TForm1>(
            *Endpoint::parse("http://127.0.0.1:" + std::to_string(port) + "/upload/"));
        m_about = std::make_unique<TForm2>();
        m_main->setAboutWindow([this] { return m_about.get(); });
        // Made at once: the cases show and hide it directly, as if N1 had shown it before.
        ASSERT_EQ(m_main->aboutWindow(), m_about.get());
        // A fixed position lets the command cases check that no command moves the window.
        m_main->move(100, 120);
        m_main->show();
        // A failed ASSERT here ends only makeWindows, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    }

    // The window with the keyboard focus, as the platform reports it.
    Active active() const
    {
        const QWindow* w = QGuiApplication::focusWindow();
        if (w != nullptr && w == m_main->windowHandle()) {
            return Active::Main;
        }
        if (w != nullptr && w == m_about->windowHandle()) {
            return Active::About;
        }
        return Active::Neither;
    }

    std::unique_ptr<TForm1> m_main;
    std::unique_ptr<TForm2> m_about;
};

struct CommandCase
{
    const char* name;
    bool mainShown;  // before
    bool aboutShown; // before
    int item;        // 1 to 4: N1 to N4
    bool expectMain;
    bool expectAbout;
    Active expectActive;
};

// gtest uses this to print only the case name when a parameterised case fails.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandEffectTest : public WindowCommandsTest,
                          public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(CommandEffectTest, ActsOnBothWindowsWithoutMovingThem)
{
    const CommandCase& c = GetParam();
    // The About window has been shown once and moved by the user.
    m_about->show();
    m_about->move(300, 260);
    const QPoint aboutAt = m_about->pos();
    const QPoint mainAt = m_main->pos();
    if (!c.aboutShown) {
        m_about->hide();
    }
    if (!c.mainShown) {
        m_main->hide();
    }
    // Only a shown main window can be activated.
    if (c.mainShown) {
        m_main->activateWindow();
    }
    QAction* items[] = {m_main->N1, m_main->N2, m_main->N3, m_main->N4};
    // Item 1 to 4 picks N1 to N4 through the zero-based array.
    items[c.item - 1]->trigger();

    EXPECT_TRUE(settle([&] {
        return m_main->isVisible() == c.expectMain && m_about->isVisible() == c.expectAbout;
    })) << "main "
        << m_main->isVisible() << " about " << m_about->isVisible();
    // Neither means focus is not checked, because which window gets the focus is left to the
    // platform.
    if (c.expectActive != Active::Neither) {
        EXPECT_TRUE(settle([&] { return active() == c.expectActive; }));
    }
    // No command may move either window or minimize the main window.
    EXPECT_EQ(m_main->pos(), mainAt);
    EXPECT_EQ(m_about->pos(), aboutAt);
    EXPECT_FALSE(m_main->isMinimized());
}

// Each row gives the visibilities before the command, the item, and the expected visibilities and
// focus. For example, hide_hidden_main_changes_nothing starts with only the About window shown,
// triggers item 2, and expects the same visibilities. The lambda turns each case's name into the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandEffectTest,
    ::testing::Values(
        CommandCase{"about_beside_main", true, false, 1, true, true, Active::About},
        CommandCase{"about_while_main_hidden", false, false, 1, false, true, Active::About},
        CommandCase{"about_again_comes_to_front", true, true, 1, true, true, Active::About},
        CommandCase{"hide_main", true, false, 2, false, false, Active::Neither},
        CommandCase{"hide_main_leaves_about", true, true, 2, false, true, Active::About},
        CommandCase{"hide_hidden_main_changes_nothing", false, true, 2, false, true,
                    Active::Neither},
        CommandCase{"show_hidden_main", false, false, 3, true, false, Active::Main},
        CommandCase{"show_main_beside_about", false, true, 3, true, true, Active::Main},
        CommandCase{"show_shown_main_comes_to_front", true, true, 3, true, true, Active::Main}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowCommandsTest, AboutIsCentredOnItsFirstShowing)
{
    // Nothing has shown the About window in this test, so this is its first showing.
    m_main->N1->trigger();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(m_about->geometry().center(), screen.center());
}

TEST_F(WindowCommandsTest, ShowRestoresAMinimizedMainWindow)
{
    // Item 3 must restore a minimized main window and give it the focus.
    m_main->showMinimized();
    ASSERT_TRUE(settle([&] { return m_main->isMinimized(); }));
    m_main->N3->trigger();
    EXPECT_TRUE(settle([&] { return !m_main->isMinimized() && m_main->isVisible(); }));
    EXPECT_TRUE(settle([&] { return active() == Active::Main; }));
}

// A desktop without a tray (GNOME on Wayland): the icon stays off, and "Свернуть" puts the
// window on the taskbar, since nothing could bring a hidden one back.
TEST_F(WindowCommandsTest, WithoutATrayIconHideMinimizesInstead)
{
    // The icon is given time to appear before it is hidden, which mimics a desktop whose tray
    // cannot show it.
    ASSERT_TRUE(settle([&] { return m_main->TrayIcon1->isVisible(); }));
    m_main->TrayIcon1->hide();
    m_main->N2->trigger();
    EXPECT_TRUE(settle([&] { return m_main->isMinimized(); }));
    EXPECT_TRUE(m_main->isVisible());
    m_main->N3->trigger();
    EXPECT_TRUE(settle([&] { return m_main->isVisible() && !m_main->isMinimized(); }));
}

TEST_F(WindowCommandsTest, HideThenShowOfAMinimizedWindowShowsItNormal)
{
    m_main->showMinimized();
    ASSERT_TRUE(settle([&] { return m_main->isMinimized(); }));
    // Hiding takes effect at once, so it is checked without waiting.
    m_main->N2->trigger();
    EXPECT_FALSE(m_main->isVisible());
    m_main->N3->trigger();
    EXPECT_TRUE(settle([&] { return m_main->isVisible() && !m_main->isMinimized(); }));
}

TEST_F(WindowCommandsTest, TrayIconHasItsPictureNoHoverTextAndOpensTheMenuAtThePointer)
{
    TrayIcon* icon = m_main->TrayIcon1;
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->toolTip().isEmpty());
    // It appears, with its picture, once the window has been drawn.
    EXPECT_TRUE(settle([&] { return icon->isVisible(); }));
    EXPECT_FALSE(icon->icon().isNull());
    EXPECT_TRUE(icon->icon().availableSizes().contains(QSize(48, 48)));
    // The menu is opened by the icon itself on the right-button release, never also by the
    // toolkit on the press.
    EXPECT_EQ(icon->contextMenu(), nullptr);

    // Also while both windows are hidden.
    m_main->hide();
    // The menu must open at the pointer even though the main window is hidden.
    const QPoint at(200, 150);
    QCursor::setPos(at);
    icon->openMenu();
    ASSERT_TRUE(settle([&] { return m_main->PopupMenu1->isVisible(); }));
    EXPECT_EQ(m_main->PopupMenu1->pos(), at);
    const QList<QAction*> items = m_main->PopupMenu1->actions();
    // Exactly five items in this order, with the last opening PopupMenu2.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), QStringLiteral("О программе"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Свернуть"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("Развернуть"));
    EXPECT_EQ(items[3]->text(), QStringLiteral("Выход"));
    EXPECT_EQ(items[4]->text(), QStringLiteral("Последние ссылки"));
    EXPECT_EQ(items[4]->menu(), m_main->PopupMenu2);
    m_main->PopupMenu1->close();
}

TEST_F(WindowCommandsTest, ContextActivationFromATrayHostOpensTheMenu)
{
    // Trays that report clicks by message rather than through the embedded icon.
    QCursor::setPos(QPoint(220, 170));
    // Emitting the signal directly stands in for a tray host's message.
    emit m_main->TrayIcon1->activated(QSystemTrayIcon::Context);
    ASSERT_TRUE(settle([&] { return m_main->PopupMenu1->isVisible(); }));
    EXPECT_EQ(m_main->PopupMenu1->pos(), QPoint(220, 170));
    m_main->PopupMenu1->close();
    // A click or a double click asks for nothing.
    emit m_main->TrayIcon1->activated(QSystemTrayIcon::Trigger);
    emit m_main->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    // A fixed short wait, because settle() cannot wait for something not to happen.
    QTest::qWait(50);
    EXPECT_FALSE(m_main->PopupMenu1->isVisible());
    EXPECT_FALSE(m_about->isVisible());
}

class OutcomeNotificationTest : public WindowCommandsTest,
                                public ::testing::WithParamInterface<bool>
{
};

TEST_P(OutcomeNotificationTest, TellsTheOutcomeOnlyWhileTheMainWindowIsHidden)
{
    const bool hidden = GetParam();
    // The server reads one request, answers with a redirect to /upload/xyz, and closes the
    // connection.
    test::LoopbackServer server(
        {{test::Step::readRequest(),
          test::Step::send(test::reply("HTTP/1.1 302 Found", "Location: /upload/xyz\r\n")),
          test::Step::close()}});
    makeWindows(server.port());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The 2000-byte file gives the upload some content.
        ASSERT_TRUE(file.resize(2000));
    }
    m_main->OpenDialog1.setRunner([&](QFileDialog&) -> std::optional<QString> { return path; });
    // The spies are created before the click so that no emission is missed.
    QSignalSpy notified(m_main->TrayIcon1, &TrayIcon::outcomeNotified);
    QSignalSpy ended(m_main.get(), &TForm1::uploadEnded);
    m_main->sButton1->click();
    // Item 2 hides the main window while the upload is still running.
    if (hidden) {
        m_main->N2->trigger();
    }
    ASSERT_TRUE(settle([&] { return ended.count() == 1; }, 10000));
    // The expected link is the server's host and port with the path /xyz.
    const QString link =
        QStringLiteral("http://127.0.0.1:%1/xyz").arg(static_cast<int>(server.port()));
    EXPECT_EQ(m_main->Edit1->text(), link);
    if (!hidden) {
        EXPECT_EQ(notified.count(), 0);
        return;
    }
    ASSERT_EQ(notified.count(), 1);
    // The first argument of the single emission is the link.
    EXPECT_EQ(notified.front().front().toString(), link);
    // Choosing the notification brings the window back.
    emit m_main->TrayIcon1->messageClicked();
    EXPECT_TRUE(settle([&] { return m_main->isVisible() && active() == Active::Main; }));
}

INSTANTIATE_TEST_SUITE_P(MainWindow, OutcomeNotificationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "hidden" : "shown"; });

TEST(WindowProgramCommandsTest, ClosingTheAboutWindowWhileTheMainWindowIsHiddenKeepsRunning)
{
    bool stillRunning = false;
    bool finished = false;
    // runWindowProgram passes the main form to the callback and returns the program's exit code.
    const int code =
        runWindowProgram(*Endpoint::parse("http://127.0.0.1:9/upload/"), [&](TForm1& main) {
            // Hide the main window, then show the About window, so the About window is the only
            // one on screen.
            main.N2->trigger();
            main.N1->trigger();
            QWidget* about = main.aboutWindow();
            ASSERT_NE(about, nullptr);
            // The About window is closed on the next turn of the event loop, after the program is
            // running.
            QTimer::singleShot(0, about, [about] { about->close(); });
            // After 500 ms both windows must be hidden with the program still running; then item 4
            // ends it.
            QTimer::singleShot(500, &main, [&main, about, &stillRunning] {
                stillRunning = !about->isVisible() && !main.isVisible();
                main.N4->trigger();
            });
            // A bound in case the program never ends on its own.
            QTimer::singleShot(10000, qApp, [&] {
                finished = true;
                QCoreApplication::exit(99);
            });
        });
    EXPECT_TRUE(stillRunning) << "the program ended when the About window closed";
    EXPECT_FALSE(finished) << "\"Выход\" did not end the program";
    // Item 4 ends the program with code 0, while the timeout would end it with 99.
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace tovelin
