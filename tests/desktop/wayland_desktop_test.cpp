// The window program on a Wayland desktop (weston, headless): its windows, boxes and menu
// as they stand on the screen, checked against the skin's described look; the corners
// clear, the minimize button, and a desktop without a tray.
#include "tests/desktop/program_on_wayland.h"
#include "tests/desktop/wayland_session.h"
#include "tests/desktop/x_session.h"
#include "tests/support/skin_look.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include <QImage>
#include <QRect>

#ifndef TOVELIN_DESKTOP_DRIVER
#error "TOVELIN_DESKTOP_DRIVER must name the desktop driver"
#endif

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;
namespace look = skin_look;

constexpr QSize kMainSize = ProgramOnWayland::kMainSize;
constexpr QSize kAboutSize = ProgramOnWayland::kAboutSize;

class WaylandDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_w.ok()) << m_w.error();
        ASSERT_TRUE(m_program.ok()) << m_program.error();
    }

    std::optional<QRect> window(QSize size, QImage* screen = nullptr) const
    {
        return m_program.window(size, screen);
    }

    WaylandSession m_w;
    ProgramOnWayland m_program{m_w, TOVELIN_DESKTOP_DRIVER};
    TempDir m_files;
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
    EXPECT_EQ(m_program.log(), "");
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
        m_program.choose(c.file);
        ASSERT_TRUE(m_program.command("press"));
        QImage screen;
        const auto box =
            m_program.windowWhere([](const QRect& r) { return r.size() != kMainSize; }, &screen);
        ASSERT_TRUE(box);
        const QImage shot = screen.copy(*box);
        EXPECT_TRUE(cornersClear(shot));
        EXPECT_EQ(
            look::checkFrame(shot, isActive(shot, box->width() / 2), 90, box->width() - 30, 3), "");
        // The OK button at rest, and the text, black, above it.
        EXPECT_EQ(look::checkButtonAtRest(shot), "");
        EXPECT_TRUE(blackText(shot, QRect(8, 30, box->width() - 16, box->height() - 70)));
        ASSERT_TRUE(m_program.command("ok"));
        EXPECT_TRUE(XSession::waitUntil([&] {
            const auto windows = WaylandSession::framedWindows(m_w.grabScreen());
            return windows.size() == 1;
        }));
    }
}

TEST_F(WaylandDesktopTest, FullBarShowsTheDescribedBlocks)
{
    QImage screen;
    const auto main = window(kMainSize, &screen);
    ASSERT_TRUE(main);
    // The bar's blocks start inside its edge at (5, 37) of the client area.
    const QPoint origin = main->topLeft() + QPoint(4 + 5, 26 + 37);
    const QImage empty = screen;
    m_program.choose(m_files.write("upload.bin", std::string(std::size_t{300} * 1024, 'x')));
    ASSERT_TRUE(m_program.command("press"));
    QImage full;
    ASSERT_TRUE(XSession::waitUntil([&] {
        full = m_w.grabScreen();
        const QRgb last = full.pixel(origin + QPoint(10 * 25 + 4, 13));
        return qBlue(last) - qRed(last) > 100;
    })) << "the bar did not fill";
    EXPECT_EQ(look::checkFullBar(full, empty, origin), "");
}

TEST_F(WaylandDesktopTest, AboutWindowIsSkinnedWithABlackLink)
{
    ASSERT_TRUE(m_program.command("about"));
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
    ASSERT_TRUE(m_program.command("menu"));
    int body = 0;
    EXPECT_TRUE(XSession::waitUntil([&] {
        const QImage screen = m_w.grabScreen();
        body = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                body += (screen.pixel(x, y) & 0xFFFFFFu) == 0xB9B9B9 ? 1 : 0;
            }
        }
        return body > 1000;
    })) << body;
    EXPECT_TRUE(m_program.command("close-menu"));
}

TEST_F(WaylandDesktopTest, MinimizeButtonTakesTheWindowOffTheScreen)
{
    ASSERT_TRUE(m_program.command("minimize"));
    EXPECT_TRUE(XSession::waitUntil(
        [&] { return WaylandSession::framedWindows(m_w.grabScreen()).empty(); }));
    EXPECT_TRUE(m_program.process().running());
}

} // namespace
} // namespace tovelin::test
