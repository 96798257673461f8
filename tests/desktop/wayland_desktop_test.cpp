// The window program on a Wayland desktop (weston, headless): its windows, boxes and menu
// as they stand on the screen, checked against the skin's described look; the corners
// clear, the minimize button, and a desktop without a tray.
#include "tests/desktop/wayland_session.h"
#include "tests/desktop/x_session.h"
#include "tests/support/skin_look.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include <QImage>
#include <QRect>

#ifndef TOVELIN_DESKTOP_DRIVER
#error "TOVELIN_DESKTOP_DRIVER must name the desktop driver"
#endif

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;
namespace look = skin_look;

constexpr QSize kMainSize{281, 111};
constexpr QSize kAboutSize{412, 138};

class WaylandDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.ok()) << w.error();
        int commands[2];
        ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
        m_commands = commands[1];
        const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(log, 0);
        m_program = w.start({TOVELIN_DESKTOP_DRIVER, m_choice, "--commands"}, {},
                            {{commands[0], 0}, {log, 1}, {log, 2}});
        close(commands[0]);
        close(log);
        ASSERT_TRUE(m_program.started());
        ASSERT_TRUE(window(kMainSize)) << "the main window did not come up";
    }

    void TearDown() override
    {
        if (m_commands >= 0) {
            close(m_commands);
        }
    }

    void command(const std::string& line) const
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(m_commands, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The program's framed window for which `pick` holds, as it stands on the screen once
    // it does; with `screen` what the screen showed then.
    std::optional<QRect> windowWhere(const std::function<bool(const QRect&)>& pick,
                                     QImage* screen = nullptr) const
    {
        std::optional<QRect> found;
        XSession::waitUntil(
            [&] {
                QImage shot = w.grabScreen();
                for (const QRect& r : WaylandSession::framedWindows(shot)) {
                    if (pick(r)) {
                        found = r;
                        if (screen != nullptr) {
                            *screen = shot;
                        }
                        return true;
                    }
                }
                return false;
            },
            15s);
        return found;
    }

    std::optional<QRect> window(QSize size, QImage* screen = nullptr) const
    {
        return windowWhere([size](const QRect& r) { return r.size() == size; }, screen);
    }

    std::string log() const
    {
        std::ifstream in(m_log);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    WaylandSession w;
    TempDir m_files;
    std::string m_choice = m_files.write("choice", "");
    std::string m_log = (m_files.path() / "log").string();
    int m_commands = -1;
    ChildProcess m_program;
};

// The three pixels cut off each corner show the desktop behind the window.
::testing::AssertionResult cornersClear(const QImage& shot)
{
    const int r = shot.width() - 1;
    const int b = shot.height() - 1;
    for (const QPoint at : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(r, 0),
                            QPoint(r - 1, 0), QPoint(r, 1), QPoint(0, b), QPoint(1, b),
                            QPoint(0, b - 1), QPoint(r, b), QPoint(r - 1, b), QPoint(r, b - 1)}) {
        if ((shot.pixel(at) & 0xFFFFFFu) != WaylandSession::kBackground) {
            return ::testing::AssertionFailure() << "corner pixel " << at.x() << "," << at.y()
                                                 << " is " << look::hex(shot.pixel(at));
        }
    }
    return ::testing::AssertionSuccess();
}

// Text in `area` is drawn in the global text colour: its darkest pixels are black, and
// none is coloured.
::testing::AssertionResult blackText(const QImage& shot, const QRect& area)
{
    int black = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            black += (p & 0xFFFFFFu) == look::kText ? 1 : 0;
            if (qBlue(p) > qRed(p) + 40) {
                return ::testing::AssertionFailure() << "blue pixel at " << x << "," << y;
            }
        }
    }
    if (black < 10) {
        return ::testing::AssertionFailure() << "only " << black << " black pixels";
    }
    return ::testing::AssertionSuccess();
}

bool isActive(const QImage& shot, int column)
{
    return look::difference(shot.pixel(column, 4 + 2),
                            look::bodyPixel(look::kTitleActive, 2, 22, 0)) <= 3;
}

TEST_F(WaylandDesktopTest, MainWindowHasClearCornersAndTheSkinsFrameAndNothingIsLogged)
{
    QImage screen;
    const auto main = window(kMainSize, &screen);
    ASSERT_TRUE(main);
    const QImage shot = screen.copy(*main);
    EXPECT_TRUE(cornersClear(shot));
    EXPECT_EQ(look::checkFrame(shot, isActive(shot, 150), 100, 230, 3), "");
    // The size label's caption, in the client area below the bar.
    EXPECT_TRUE(blackText(shot, QRect(4 + 4, 26 + 60, 113, 16)));
    // The choose button at rest.
    EXPECT_EQ(look::checkButtonAtRest(shot), "");
    // No tray on this desktop: the program says nothing about it, or anything else.
    EXPECT_EQ(log(), "");
}

TEST_F(WaylandDesktopTest, SizeBoxAndFailureBoxAreSkinned)
{
    const struct
    {
        const char* name;
        std::string file;
    } boxes[] = {{"size box", m_files.write("empty.txt", "")},
                 {"failure box", (m_files.path() / "missing.txt").string()}};
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_choice, std::ios::trunc) << c.file << "\n";
        command("press");
        QImage screen;
        const auto box = windowWhere([](const QRect& r) { return r.size() != kMainSize; }, &screen);
        ASSERT_TRUE(box);
        const QImage shot = screen.copy(*box);
        EXPECT_TRUE(cornersClear(shot));
        EXPECT_EQ(
            look::checkFrame(shot, isActive(shot, box->width() / 2), 90, box->width() - 30, 3), "");
        // The OK button at rest, and the text, black, above it.
        EXPECT_EQ(look::checkButtonAtRest(shot), "");
        EXPECT_TRUE(blackText(shot, QRect(8, 30, box->width() - 16, box->height() - 70)));
        command("ok");
        EXPECT_TRUE(XSession::waitUntil([&] {
            const auto windows = WaylandSession::framedWindows(w.grabScreen());
            return windows.size() == 1;
        }));
    }
}

TEST_F(WaylandDesktopTest, AboutWindowIsSkinnedWithABlackLink)
{
    command("about");
    QImage screen;
    const auto about = window(kAboutSize, &screen);
    ASSERT_TRUE(about);
    const QImage shot = screen.copy(*about);
    EXPECT_TRUE(cornersClear(shot));
    EXPECT_EQ(look::checkFrame(shot, isActive(shot, 200), 28, 380, 3), "");
    EXPECT_TRUE(blackText(shot, QRect(4, 26, 404, 108)));
}

TEST_F(WaylandDesktopTest, MenuOpensInTheSkin)
{
    command("menu");
    int body = 0;
    EXPECT_TRUE(XSession::waitUntil([&] {
        const QImage screen = w.grabScreen();
        body = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                body += (screen.pixel(x, y) & 0xFFFFFFu) == 0xB9B9B9 ? 1 : 0;
            }
        }
        return body > 1000;
    })) << body;
    command("close-menu");
}

TEST_F(WaylandDesktopTest, MinimizeButtonTakesTheWindowOffTheScreen)
{
    command("minimize");
    EXPECT_TRUE(
        XSession::waitUntil([&] { return WaylandSession::framedWindows(w.grabScreen()).empty(); }));
    EXPECT_TRUE(m_program.running());
}

} // namespace
} // namespace tovelin::test
