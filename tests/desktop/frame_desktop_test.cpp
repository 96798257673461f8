// The program's own window frames on a real X desktop (openbox, tint2), through the
// running program: the pixels of the border, the title bar and the body; the window
// manager drawing no frame of its own; the title bar and its buttons at work.
#include "tests/desktop/program_on_desktop.h"
#include "tests/desktop/x_session.h"
#include "tests/support/skin_look.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include <QImage>

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;

constexpr QRgb kRings[] = {0x5E5E5E, 0xBEBEBE, 0x878787, 0x0E0E0E};

int greyAt(const QImage& image, int x, int y)
{
    return qGreen(image.pixel(x, y));
}

// Mean of one channel over an area: the texture's average.
double meanGrey(const QImage& image, const QRect& area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += qGreen(image.pixel(x, y));
        }
    }
    return sum / (area.width() * area.height());
}

// Every ring of the border in its colour, `scale` device pixels wide, on all four sides.
::testing::AssertionResult borderDrawn(const QImage& shot, int scale)
{
    const int w = shot.width();
    const int h = shot.height();
    for (int ring = 0; ring < 4; ++ring) {
        for (int d = 0; d < scale; ++d) {
            const int i = ring * scale + d;
            const QPoint points[] = {
                {i, h / 2}, {w - 1 - i, h / 2}, {w / 2, i}, {w / 2, h - 1 - i}};
            for (const QPoint& p : points) {
                const QRgb seen = shot.pixel(p) & 0xFFFFFF;
                if (seen != kRings[ring]) {
                    return ::testing::AssertionFailure()
                           << "ring " << ring << " at " << p.x() << "," << p.y() << " is "
                           << std::hex << seen << ", not " << kRings[ring];
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string xprop(const XSession& x, XWindow w, const char* property)
{
    return x.run({"xprop", "-id", std::to_string(w), property}).out;
}

class FrameDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_program.ok()) << m_program.error(); }

    QImage shot(XWindow w) const { return m_x.grabWindow(w); }

    // The window as it stands once `ready` holds for its pixels (painted, repainted after
    // an activation), or as it is when that does not come within the wait's bound (the
    // checks on it then say what is wrong).
    QImage shotWhen(XWindow w, const std::function<bool(const QImage&)>& ready) const
    {
        QImage image;
        XSession::waitUntil([&] { return ready(image = shot(w)); });
        return image;
    }

    XSession m_x{{.trayHost = true}};
    ProgramOnDesktop m_program{m_x, TOVELIN_DESKTOP_DRIVER};
    TempDir m_dir;
};

TEST_F(FrameDesktopTest, WindowManagerDrawsNoSecondFrame)
{
    const XWindow main = m_program.mainWindow();
    EXPECT_EQ(xprop(m_x, main, "_NET_FRAME_EXTENTS"),
              "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n");
    const std::string allowed = xprop(m_x, main, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(allowed.find("MAXIMIZE"), std::string::npos) << allowed;
    // The window is ours to the edge: just outside it lies the desktop, not a frame.
    ASSERT_TRUE(XSession::waitUntil([&] { return borderDrawn(shot(main), 1); }))
        << "the window was not painted";
    const QRect r = m_x.geometry(main);
    EXPECT_EQ(r.size(), QSize(281, 111));
    const QImage around = m_x.grabScreen(r.adjusted(-1, -1, 1, 1));
    EXPECT_EQ(around.pixel(around.width() / 2, 0), around.pixel(0, around.height() / 2));
    EXPECT_NE(around.pixel(around.width() / 2, 1) & 0xFFFFFF,
              around.pixel(around.width() / 2, 0) & 0xFFFFFF);
}

TEST_F(FrameDesktopTest, MainWindowShowsBorderTitleBarAndBody)
{
    const XWindow main = m_program.mainWindow();
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == main; }));
    const QImage active =
        shotWhen(main, [](const QImage& image) { return greyAt(image, 200, 4 + 2) > 0xB8; });
    EXPECT_TRUE(borderDrawn(active, 1));
    // The rounded corner: the outermost corner pixel is not the border's.
    EXPECT_NE(active.pixel(0, 0) & 0xFFFFFF, kRings[0]);

    // Active title bar: every row, in the columns clear of icon, caption and buttons, as
    // the skin describes it; its top corners dark just inside the border.
    EXPECT_EQ(skin_look::checkFrame(active, true, 100, 230, 3), "");
    // The caption is white with a dark contour, left-aligned after the icon.
    int white = 0;
    for (int y = 6; y < 24; ++y) {
        for (int xx = 27; xx < 90; ++xx) {
            white += (active.pixel(xx, y) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
        }
    }
    EXPECT_GT(white, 20) << "no white caption";

    // The body between the link box and the bar: the texture's grey, averaging #777777.
    const QRect body(4 + 0, 26 + 26, 273, 9);
    EXPECT_NEAR(meanGrey(active, body), 0x77, 6);

    // Inactive once the About window has the focus: the light title bar (#C0C0C0 running
    // to #747576 over the first quarter) with a dark caption; the body stays the same.
    const auto about = m_program.openAboutWindow();
    ASSERT_TRUE(about);
    ASSERT_TRUE(m_x.moveWindow(*about, 20, 500));
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.geometry(*about).top() == 500; }));
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == *about; }));
    const QImage inactive =
        shotWhen(main, [](const QImage& image) { return greyAt(image, 200, 4 + 2) < 0xB8; });
    EXPECT_TRUE(borderDrawn(inactive, 1));
    EXPECT_EQ(skin_look::checkFrame(inactive, false, 100, 230, 3), "");
    EXPECT_NEAR(meanGrey(inactive, body), meanGrey(active, body), 1);
}

TEST_F(FrameDesktopTest, AboutWindowShowsNoCaptionButKeepsTheProgramName)
{
    const auto about = m_program.openAboutWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(m_x.title(*about), "Tovelin");
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == *about; }));
    const QImage image =
        shotWhen(*about, [](const QImage& image) { return greyAt(image, 200, 4 + 2) > 0xB8; });
    EXPECT_TRUE(borderDrawn(image, 1));
    EXPECT_EQ(skin_look::checkFrame(image, true, 28, 380, 3), "");
    // Between the icon and the close button the title bar shows only its bands: each row
    // one colour.
    for (int y = 4; y < 26; ++y) {
        SCOPED_TRACE(y);
        for (int xx = 28; xx < 380; ++xx) {
            ASSERT_EQ(image.pixel(xx, y), image.pixel(28, y)) << "at x " << xx;
        }
    }
    EXPECT_EQ(xprop(m_x, *about, "_NET_FRAME_EXTENTS"),
              "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n");
}

TEST_F(FrameDesktopTest, DraggingTheTitleBarMovesTheWindow)
{
    const XWindow main = m_program.mainWindow();
    const QRect before = m_x.geometry(main);
    const QPoint grab = before.topLeft() + QPoint(120, 14);
    ASSERT_TRUE(m_x.mouseMove(grab.x(), grab.y()));
    ASSERT_TRUE(m_x.mouseDown(1));
    for (int step = 1; step <= 5; ++step) {
        ASSERT_TRUE(m_x.mouseMove(grab.x() + 20 * step, grab.y() + 10 * step));
    }
    ASSERT_TRUE(m_x.mouseUp(1));
    EXPECT_TRUE(XSession::waitUntil([&] {
        return m_x.geometry(main).topLeft() == before.topLeft() + QPoint(100, 50);
    })) << "now at "
        << m_x.geometry(main).x() << "," << m_x.geometry(main).y();
    EXPECT_EQ(m_x.geometry(main).size(), before.size());
}

TEST_F(FrameDesktopTest, MinimizeButtonMinimizesTheProgram)
{
    const XWindow main = m_program.mainWindow();
    const auto about = m_program.openAboutWindow();
    ASSERT_TRUE(about);
    // Out of the way: it opens over the main window.
    ASSERT_TRUE(m_x.moveWindow(*about, 20, 500));
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.geometry(*about).top() == 500; }));
    // The minimize button: 18 × 18, left of the close button at the title bar's right.
    const QPoint at = m_program.onScreen(main, QPoint(237 + 9, 6 + 9));
    ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
    ASSERT_TRUE(m_x.click(1));
    EXPECT_TRUE(XSession::waitUntil([&] {
        return m_x.hasState(main, "_NET_WM_STATE_HIDDEN") &&
               m_x.hasState(*about, "_NET_WM_STATE_HIDDEN");
    }));
    // Its taskbar entry brings it back.
    ASSERT_TRUE(m_x.activateWindow(main));
    EXPECT_TRUE(XSession::waitUntil([&] { return !m_x.hasState(main, "_NET_WM_STATE_HIDDEN"); }));
}

TEST_F(FrameDesktopTest, CloseButtonOfTheAboutWindowHidesItOnly)
{
    const auto about = m_program.openAboutWindow();
    ASSERT_TRUE(about);
    const QPoint at = m_program.onScreen(*about, QPoint(388 + 9, 6 + 9));
    ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
    ASSERT_TRUE(m_x.click(1));
    EXPECT_TRUE(XSession::waitUntil([&] { return !m_program.aboutWindow(); }));
    EXPECT_FALSE(m_program.process().waitForExit(500ms));
}

// Whether the pixel is a progress block's blue rather than the body's grey.
bool blue(QRgb p)
{
    return qBlue(p) - qRed(p) > 100;
}

bool grey(QRgb p)
{
    return std::abs(qBlue(p) - qRed(p)) < 24;
}

TEST_F(FrameDesktopTest, FullBarShowsTwentySixBlocksOverTheBody)
{
    // The empty bar shows the body through its transparent gauge: what the blocks blend with.
    QImage empty;
    ASSERT_TRUE(XSession::waitUntil([&] {
        empty = m_x.grabScreen(m_program.clientArea(m_program.mainWindow()));
        return meanGrey(empty, QRect(5, 37, 263, 15)) > 0x50;
    })) << "the window was not painted";
    m_program.choose(m_dir.write("upload.bin", std::string(std::size_t{300} * 1024, 'x')));
    ASSERT_TRUE(m_program.pressChooseButton());
    // The bar stands at (4, 36) in the client area; inside its 1-pixel edge the blocks are
    // 8 wide with gaps of 2, from x = 5, along the 15 rows from y = 37.
    const QRect client = m_program.clientArea(m_program.mainWindow());
    const auto column = [&](int k) {
        return 5 + 10 * k;
    };
    const int row = 37 + 13;
    QImage image;
    ASSERT_TRUE(XSession::waitUntil([&] {
        image = m_x.grabScreen(client);
        return blue(image.pixel(column(25) + 4, row));
    })) << "the bar did not fill";
    for (int k = 0; k < 26; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(blue(image.pixel(column(k) + 4, row)));
        // The gaps show the body through the transparent gauge.
        EXPECT_TRUE(grey(image.pixel(column(k) + 8, row)));
        EXPECT_TRUE(grey(image.pixel(column(k) + 9, row)));
    }
    // Every row of every block is the described band colour over what lay behind.
    EXPECT_EQ(skin_look::checkFullBar(image, empty, QPoint(5, 37)), "");
    // The 3 pixels left after the last block make no extra block.
    EXPECT_TRUE(grey(image.pixel(column(26) + 1, row)));
}

struct CloseCase
{
    const char* name;
    bool titleButton; // else Alt+F4
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrameCloseTest : public FrameDesktopTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(FrameCloseTest, ClosingTheMainWindowEndsTheProgram)
{
    const XWindow main = m_program.mainWindow();
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == main; }));
    if (GetParam().titleButton) {
        const QPoint at = m_program.onScreen(main, QPoint(257 + 9, 6 + 9));
        ASSERT_TRUE(m_x.mouseMove(at.x(), at.y()));
        ASSERT_TRUE(m_x.click(1));
    } else {
        ASSERT_TRUE(m_x.key("alt+F4"));
    }
    const auto code = m_program.process().waitForExit(5s);
    ASSERT_TRUE(code.has_value()) << "the program kept running";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(m_x.trayIconsOf(m_program.process().pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameCloseTest,
                         ::testing::Values(CloseCase{"CloseButton", true},
                                           CloseCase{"AltF4", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoxCase
{
    const char* name;
    bool emptyFile; // the size box; else a missing file: the failure box
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

class FramedBoxDesktopTest : public FrameDesktopTest, public ::testing::WithParamInterface<BoxCase>
{
};

TEST_P(FramedBoxDesktopTest, BoxWearsTheFrameAndItsCloseButtonClosesIt)
{
    const std::string path = GetParam().emptyFile ? m_dir.write("empty.txt", "")
                                                  : (m_dir.path() / "missing.txt").string();
    m_program.choose(path);
    ASSERT_TRUE(m_program.pressChooseButton());
    const auto box = m_program.waitForBox();
    ASSERT_TRUE(box) << "no box";
    ASSERT_TRUE(XSession::waitUntil([&] { return m_x.activeWindow() == *box; }));
    const QImage image = shotWhen(
        *box, [](const QImage& image) { return greyAt(image, image.width() - 40, 4 + 2) > 0xB8; });
    EXPECT_EQ(xprop(m_x, *box, "_NET_FRAME_EXTENTS"),
              "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n");
    EXPECT_TRUE(borderDrawn(image, 1));
    EXPECT_EQ(skin_look::checkFrame(image, true, 90, image.width() - 30, 3), "");
    // The OK button at rest (the pointer is on the main window), and the text in the
    // global text colour above it.
    EXPECT_EQ(skin_look::checkButtonAtRest(image), "");
    int black = 0;
    for (int y = 30; y < image.height() - 40; ++y) {
        for (int xx = 8; xx < image.width() - 8; ++xx) {
            black += (image.pixel(xx, y) & 0xFFFFFF) == skin_look::kText ? 1 : 0;
        }
    }
    EXPECT_GT(black, 10) << "no black text";

    const QRect r = m_x.geometry(*box);
    const QPoint close = r.topLeft() + QPoint(r.width() - 4 - 2 - 9, 6 + 9);
    ASSERT_TRUE(m_x.mouseMove(close.x(), close.y()));
    ASSERT_TRUE(m_x.click(1));
    EXPECT_TRUE(XSession::waitUntil([&] { return !m_program.box(); }));
    EXPECT_TRUE(m_program.process().running());
}

INSTANTIATE_TEST_SUITE_P(Boxes, FramedBoxDesktopTest,
                         ::testing::Values(BoxCase{"SizeBox", true}, BoxCase{"FailureBox", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameHighDensityTest, ScaleTwoDoublesEveryPixelAndKeepsEdgesCrisp)
{
    XSession x({.trayHost = true});
    ProgramOnDesktop program(x, TOVELIN_DESKTOP_DRIVER, 2);
    ASSERT_TRUE(program.ok()) << program.error();
    const XWindow main = program.mainWindow();
    EXPECT_EQ(program.clientArea(main).size(), QSize(546, 162));
    QImage image;
    // Every ring two device pixels wide in its own colour: no blur between them.
    EXPECT_TRUE(XSession::waitUntil([&] { return borderDrawn(image = x.grabWindow(main), 2); }))
        << borderDrawn(image, 2).message();
}

} // namespace
} // namespace tovelin::test
