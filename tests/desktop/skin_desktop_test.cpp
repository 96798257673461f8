// The skin on a real X desktop (Xvfb, openbox, tint2), through the running program: the
// controls of the main window, the button's hot look under the mouse, the window's menu,
// the tray icon's menu and the link box's edit menu, and the window at twice the density.
#include "tests/desktop/x_session.h"
#include "tests/support/skin_look.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

namespace tovelin::test {
namespace {

using namespace std::chrono_literals;

namespace look = skin_look;
using look::difference;
using look::lerp;

// The selected menu item's described colour at `t` of its height.
QRgb selectedItemAt(double t)
{
    return look::bandColour(look::kSelectedItem.bands, t);
}

// Button body colours at row 15 of 21, normal and hot (pressed too), before blending.
QRgb buttonNormalAtRow15()
{
    return look::bandColour(look::kButtonNormal.bands, 15.5 / 21);
}

QRgb buttonHotAtRow15()
{
    return look::bandColour(look::kButtonHot.bands, 15.5 / 21);
}

// Where the progress bar's top edge starts: the first run of `length` pixels of #2F2F2F,
// `thickness` rows deep. The controls lie at fixed places from it.
std::optional<QPoint> barEdge(const QImage& shot, int length, int thickness)
{
    for (int y = 0; y + thickness < shot.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            run = shot.pixel(x, y) == qRgb(0x2F, 0x2F, 0x2F) ? run + 1 : 0;
            if (run == length) {
                const QPoint start(x - length + 1, y);
                bool deep = true;
                for (int d = 1; d < thickness; ++d) {
                    deep = deep && shot.pixel(start.x() + 5, y + d) == qRgb(0x2F, 0x2F, 0x2F);
                }
                if (deep) {
                    return start;
                }
            }
        }
    }
    return std::nullopt;
}

// Keeps a screenshot for a person to look at when TOVELIN_SCREENSHOT_DIR names a folder.
void keep(const QImage& shot, const std::string& name)
{
    const char* folder = std::getenv("TOVELIN_SCREENSHOT_DIR");
    if (folder != nullptr && *folder != '\0') {
        shot.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

class SkinDesktopTest : public ::testing::Test
{
protected:
    void start(const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(m_x.ok()) << m_x.error();
        m_app = m_x.start({TOVELIN_APP_PATH}, env);
        ASSERT_TRUE(m_app.started());
        ASSERT_TRUE(XSession::waitUntil([&] {
            return mainWindow().has_value() && !m_x.trayIconsOf(m_app.pid()).empty();
        })) << "the main window and the tray icon did not come up";
        m_main = *mainWindow();
        ASSERT_TRUE(XSession::waitUntil([&] { return m_x.isViewable(m_main); }));
        // Settled: the bar's edge is on the screen.
        ASSERT_TRUE(XSession::waitUntil(
            [&] { return barEdge(m_x.grabWindow(m_main), 263, 1).has_value(); }, 5s));
        const QImage shot = m_x.grabWindow(m_main);
        // The bar stands at (4, 36) of the client area.
        m_client = *barEdge(shot, 263, 1) - QPoint(4, 36);
    }

    void TearDown() override { m_app.terminate(); }

    std::optional<XWindow> mainWindow() const
    {
        for (XWindow w : m_x.clientsOf(m_app.pid())) {
            if (m_x.title(w) == "Tovelin" && m_x.isViewable(w)) {
                return w;
            }
        }
        return std::nullopt;
    }

    QPoint onScreen(QPoint client) const
    {
        return m_x.geometry(m_main).topLeft() + m_client + client;
    }

    std::optional<XWindow> openMenu(QPoint at) const
    {
        if (!m_x.mouseMove(at.x(), at.y()) || !m_x.click(3)) {
            return std::nullopt;
        }
        std::optional<XWindow> menu;
        XSession::waitUntil(
            [&] {
                for (XWindow w : m_x.popupsOf(m_app.pid())) {
                    if (m_x.geometry(w).height() > 40) {
                        menu = w;
                        return true;
                    }
                }
                return false;
            },
            5s);
        return menu;
    }

    // The window commands' menu, its second item under the mouse.
    void expectSkinnedWindowMenu(XWindow menu) const
    {
        const QRect r = m_x.geometry(menu);
        const int item = (r.height() - 8) / 5;
        const int middle = item / 2;
        ASSERT_TRUE(m_x.mouseMove(r.left() + r.width() / 2, r.top() + 4 + item + middle));
        QImage shot;
        // Selected once its gradient shows.
        EXPECT_TRUE(XSession::waitUntil(
            [&] {
                shot = m_x.grabWindow(menu);
                return difference(shot.pixel(r.width() - 8, 4 + item + middle),
                                  selectedItemAt((middle + 0.5) / item)) <= 4;
            },
            5s));
        const int firstRow = 4 + middle;
        EXPECT_EQ(shot.pixel(0, firstRow), qRgb(0xF2, 0xF2, 0xF2));
        EXPECT_EQ(shot.pixel(r.width() - 1, firstRow), qRgb(0x3C, 0x3C, 0x3C));
        EXPECT_EQ(shot.pixel(r.width() - 8, firstRow), qRgb(0xB9, 0xB9, 0xB9));
        EXPECT_LE(difference(shot.pixel(4, firstRow), 0x858585), 3);
        for (const int row : {2, item - 3}) {
            EXPECT_LE(difference(shot.pixel(r.width() - 8, 4 + item + row),
                                 selectedItemAt((row + 0.5) / item)),
                      4)
                << row;
        }
        int white = 0;
        int contour = 0;
        for (int y = 4 + item; y < 4 + 2 * item; ++y) {
            for (int x0 = 4; x0 < r.width() - 4; ++x0) {
                white += shot.pixel(x0, y) == qRgb(0xFF, 0xFF, 0xFF);
                contour += shot.pixel(x0, y) == qRgb(0x58, 0x58, 0x58);
            }
        }
        EXPECT_GT(white, 10);
        EXPECT_GT(contour, 10);
        keep(shot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    XSession m_x{{.trayHost = true}};
    ChildProcess m_app;
    XWindow m_main = 0;
    QPoint m_client;
};

TEST_F(SkinDesktopTest, ControlsWearTheSkin)
{
    start();
    const QImage shot = m_x.grabWindow(m_main);
    const auto at = [&](int cx, int cy) {
        return shot.pixel(m_client + QPoint(cx, cy));
    };
    // The bar: sunken edge, transparent body.
    EXPECT_EQ(at(4 + 100, 36 + 16), qRgb(0xDC, 0xDC, 0xDC));
    EXPECT_EQ(at(4, 36 + 8), qRgb(0x2F, 0x2F, 0x2F));
    // The link box: white with its grey border.
    EXPECT_EQ(at(4, 4 + 10), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(at(4 + 92, 4), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(at(4 + 150, 4 + 8), qRgb(0xFF, 0xFF, 0xFF));
    // The label's text is black.
    bool black = false;
    for (int cy = 60; cy < 76; ++cy) {
        for (int cx = 4; cx < 100; ++cx) {
            black = black || at(cx, cy) == qRgb(0, 0, 0);
        }
    }
    EXPECT_TRUE(black);
    keep(shot, "main-window");
}

TEST_F(SkinDesktopTest, ButtonFadesToItsHotLookUnderTheMouse)
{
    start();
    const QPoint sample = m_client + QPoint(192 + 6, 4 + 15);
    const QRgb normal = m_x.grabWindow(m_main).pixel(sample);
    // Normal is the body half over what lies behind; hot is 80 % over the same.
    const QRgb behind = qRgb(std::clamp(2 * qRed(normal) - qRed(buttonNormalAtRow15()), 0, 255),
                             std::clamp(2 * qGreen(normal) - qGreen(buttonNormalAtRow15()), 0, 255),
                             std::clamp(2 * qBlue(normal) - qBlue(buttonNormalAtRow15()), 0, 255));
    const QRgb hot = lerp(behind, buttonHotAtRow15(), 0.8);
    const QPoint over = onScreen(QPoint(192 + 60, 4 + 10));
    ASSERT_TRUE(m_x.mouseMove(over.x(), over.y()));
    EXPECT_TRUE(XSession::waitUntil(
        [&] { return difference(m_x.grabWindow(m_main).pixel(sample), hot) <= 4; }, 5s))
        << "the button did not reach its hot look";
    // Pressed: the same body under the pressed frame. Let go away from the button, which
    // so is not clicked.
    const QPoint innerTop = m_client + QPoint(192 + 30, 4 + 1);
    const int hotTop = qGray(m_x.grabWindow(m_main).pixel(innerTop));
    ASSERT_TRUE(m_x.mouseDown(1));
    // The pressed image's inner shadow replaces the hot one's inner light along the top;
    // the body stays the hot one.
    EXPECT_TRUE(XSession::waitUntil(
        [&] {
            const QImage shot = m_x.grabWindow(m_main);
            return qGray(shot.pixel(innerTop)) < hotTop - 20 &&
                   difference(shot.pixel(sample), hot) <= 4;
        },
        5s))
        << "the button did not take its pressed look";
    const QPoint away = onScreen(QPoint(200, 70));
    ASSERT_TRUE(m_x.mouseMove(away.x(), away.y()));
    ASSERT_TRUE(m_x.mouseUp(1));
    EXPECT_TRUE(XSession::waitUntil(
        [&] { return difference(m_x.grabWindow(m_main).pixel(sample), normal) <= 2; }, 5s))
        << "the button did not fade back";
}

TEST_F(SkinDesktopTest, WindowMenuWearsTheSkin)
{
    start();
    const auto menu = openMenu(onScreen(QPoint(200, 70)));
    ASSERT_TRUE(menu) << "the menu did not open";
    expectSkinnedWindowMenu(*menu);
}

TEST_F(SkinDesktopTest, TrayMenuWearsTheSkin)
{
    start();
    const auto icon = m_x.trayIconsOf(m_app.pid()).front();
    const auto menu = openMenu(m_x.geometry(icon).center());
    ASSERT_TRUE(menu) << "the menu did not open";
    expectSkinnedWindowMenu(*menu);
}

TEST_F(SkinDesktopTest, LinkBoxEditMenuWearsTheSkin)
{
    start();
    const auto menu = openMenu(onScreen(QPoint(60, 14)));
    ASSERT_TRUE(menu) << "the menu did not open";
    // The menu is mapped before it is painted: read it once its frame shows.
    QImage shot;
    int y = 0;
    EXPECT_TRUE(XSession::waitUntil(
        [&] {
            shot = m_x.grabWindow(*menu);
            y = shot.height() / 2;
            return !shot.isNull() && shot.pixel(0, y) == qRgb(0xF2, 0xF2, 0xF2);
        },
        5s));
    EXPECT_EQ(shot.pixel(0, y), qRgb(0xF2, 0xF2, 0xF2));
    EXPECT_EQ(shot.pixel(shot.width() - 6, y), qRgb(0xB9, 0xB9, 0xB9));
    EXPECT_LE(difference(shot.pixel(4, y), 0x858585), 3);
    keep(shot, "edit-menu");
}

TEST_F(SkinDesktopTest, TwiceTheDensityKeepsTheLayoutAndSharpEdges)
{
    start({"QT_SCALE_FACTOR=2"});
    const QImage shot = m_x.grabWindow(m_main);
    // The bar's top edge, 265 - 2 pixels long, is two device rows of #2F2F2F and no more.
    const auto edge = barEdge(shot, 2 * 263, 2);
    ASSERT_TRUE(edge.has_value());
    EXPECT_NE(shot.pixel(edge->x() + 20, edge->y() + 2), qRgb(0x2F, 0x2F, 0x2F));
    // The link box at (4, 4): its border two device pixels wide, then its white body.
    const QPoint box = *edge - QPoint(2 * 4, 2 * 36) + QPoint(2 * 4, 2 * 4);
    EXPECT_EQ(shot.pixel(box + QPoint(0, 20)), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(shot.pixel(box + QPoint(1, 20)), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(shot.pixel(box + QPoint(2, 20)), qRgb(0xFF, 0xFF, 0xFF));
    EXPECT_GE(shot.width(), 546);
    EXPECT_GE(shot.height(), 162);
    keep(shot, "main-window-x2");
}

} // namespace
} // namespace tovelin::test
