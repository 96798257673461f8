#include "tests/support/qt_test_support.h"
#include "tests/support/skin_look.h"
#include "ui/message_box.h"
#include "ui/skin/frame_geometry.h"
#include "ui/title_button.h"
#include "ui/window_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace tovelin {
namespace {

using Part = FrameGeometry::Part;

struct LayoutCase
{
    const char* window;
    QSize client;
    bool minimize;
    QSize outer;
    QRect close;
    QRect minimizeButton;
};

class FrameLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(FrameLayoutTest, ClientAreaKeepsItsExactSizeInsideTheFrame)
{
    const LayoutCase& c = GetParam();
    const FrameGeometry frame = FrameGeometry::aroundClient(c.client, c.minimize);
    EXPECT_EQ(frame.outerSize(), c.outer);
    EXPECT_EQ(frame.clientRect(), QRect(QPoint(4, 26), c.client));
    EXPECT_EQ(frame.titleRect(), QRect(4, 4, c.client.width(), 22));
    EXPECT_EQ(frame.closeButtonRect(), c.close);
    EXPECT_EQ(frame.minimizeButtonRect(), c.minimizeButton);
    EXPECT_EQ(frame.iconRect(), QRect(7, 7, 16, 16));
    // The caption runs from the icon to the first button.
    const QRect firstButton = c.minimize ? c.minimizeButton : c.close;
    EXPECT_GT(frame.captionRect().left(), frame.iconRect().right());
    EXPECT_LT(frame.captionRect().right(), firstButton.left());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FrameLayoutTest,
    ::testing::Values(
        LayoutCase{"main", {273, 81}, true, {281, 111}, {257, 6, 18, 18}, {237, 6, 18, 18}},
        LayoutCase{"about", {404, 108}, false, {412, 138}, {388, 6, 18, 18}, {}}),
    [](const auto& info) { return std::string(info.param.window); });

TEST(FrameHitTest, EveryPointFindsItsPart)
{
    const FrameGeometry frame = FrameGeometry::aroundClient({273, 81}, true);
    const struct
    {
        QPoint at;
        Part part;
    } cases[] = {
        {{0, 0}, Part::Outside},
        {{1, 0}, Part::Outside},
        {{2, 0}, Part::Border},
        {{0, 1}, Part::Outside},
        {{0, 2}, Part::Border},
        {{280, 110}, Part::Outside},
        {{3, 50}, Part::Border},
        {{277, 50}, Part::Border},
        {{100, 3}, Part::Border},
        {{100, 107}, Part::Border},
        {{4, 4}, Part::TitleBar},
        {{100, 15}, Part::TitleBar},
        {{10, 10}, Part::TitleBar},
        {{257, 6}, Part::CloseButton},
        {{274, 23}, Part::CloseButton},
        {{256, 10}, Part::TitleBar},
        {{240, 10}, Part::MinimizeButton},
        {{4, 26}, Part::Client},
        {{276, 106}, Part::Client},
        {{281, 50}, Part::Outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(frame.hitTest(c.at), c.part);
    }
}

TEST(FrameShapeTest, EachRingIsOnePixelAndFollowsTheRoundCorners)
{
    const FrameGeometry frame = FrameGeometry::aroundClient({40, 20}, false);
    for (int ring = 0; ring < skin::kFrameBorder; ++ring) {
        SCOPED_TRACE(ring);
        const QRegion band = frame.shape(ring) - frame.shape(ring + 1);
        // Along the straight edges the ring is exactly one pixel wide.
        EXPECT_TRUE(band.contains(QPoint(ring, 30)));
        EXPECT_FALSE(band.contains(QPoint(ring + 1, 30)));
        EXPECT_TRUE(band.contains(QPoint(20, ring)));
        EXPECT_FALSE(band.contains(QPoint(20, ring + 1)));
        // The outer rings leave their corner pixel out: the corners are rounded.
        EXPECT_EQ(band.contains(QPoint(ring, ring)), ring == 3);
    }
    // Inside the border the body is a full rectangle.
    EXPECT_EQ(frame.shape(skin::kFrameBorder), QRegion(4, 4, 40, 42));
}

// A plain window in the frame, as the program's windows have it.
class WindowFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.setWindowTitle(QStringLiteral("Tovelin"));
        m_frame = new WindowFrame(&m_window, WindowFrame::Buttons::MinimizeAndClose);
        m_frame->addClientArea({273, 81});
        m_window.move(100, 100);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    void press(QPoint at, QEvent::Type type = QEvent::MouseButtonPress)
    {
        QMouseEvent event(type, at, m_window.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&m_window, &event);
    }

    void moveTo(QPoint at, QPoint global)
    {
        QMouseEvent event(QEvent::MouseMove, at, global, Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&m_window, &event);
    }

    QWidget m_window;
    WindowFrame* m_frame = nullptr;
};

TEST_F(WindowFrameTest, WindowManagerFrameIsOffAndButtonsStandAtTheirPlaces)
{
    EXPECT_TRUE(m_window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(m_window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(m_window.size(), QSize(281, 111));
    EXPECT_EQ(m_frame->closeButton()->geometry(), QRect(257, 6, 18, 18));
    ASSERT_NE(m_frame->minimizeButton(), nullptr);
    EXPECT_EQ(m_frame->minimizeButton()->geometry(), QRect(237, 6, 18, 18));
    EXPECT_EQ(m_frame->closeButton()->focusPolicy(), Qt::NoFocus);
}

// The corners are cut by painting: the window is translucent and its own drawing leaves
// them empty, the same on every platform (only X11 adds its shape, for servers without a
// compositing manager; Wayland has none).
TEST_F(WindowFrameTest, CornersAreLeftClearOnATranslucentWindow)
{
    EXPECT_TRUE(m_window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(m_window.mask().isEmpty());
    const QImage shot = m_window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const FrameGeometry frame = m_frame->geometry();
    const QRect all(QPoint(0, 0), frame.outerSize());
    for (int y = 0; y < all.height(); ++y) {
        for (int x = 0; x < all.width(); ++x) {
            const bool inside = frame.shape().contains(QPoint(x, y));
            ASSERT_EQ(qAlpha(shot.pixel(x, y)), inside ? 255 : 0) << x << "," << y;
        }
    }
    // What is painted is the skin's frame; the title inactive here (nothing is active
    // offscreen until asked), clear of the caption between x 100 and the minimize button.
    EXPECT_EQ(test::skin_look::checkFrame(shot, m_window.isActiveWindow(), 100, 230, 3), "");
}

TEST_F(WindowFrameTest, DraggingTheTitleBarMovesTheWindow)
{
    // Offscreen there is no window manager to move it: the frame moves it itself.
    const QPoint start = m_window.pos();
    const QPoint grab(60, 12);
    press(grab);
    moveTo(grab + QPoint(30, 20), m_window.mapToGlobal(grab) + QPoint(30, 20));
    press(grab + QPoint(30, 20), QEvent::MouseButtonRelease);
    EXPECT_EQ(m_window.pos(), start + QPoint(30, 20));

    // The client area is no handle.
    const QPoint before = m_window.pos();
    press({100, 60});
    moveTo({140, 90}, m_window.mapToGlobal(QPoint(140, 90)));
    press({140, 90}, QEvent::MouseButtonRelease);
    EXPECT_EQ(m_window.pos(), before);
}

TEST_F(WindowFrameTest, DoubleClickOnTheTitleBarChangesNothing)
{
    press({60, 12}, QEvent::MouseButtonDblClick);
    EXPECT_EQ(m_window.windowState(), Qt::WindowNoState);
    EXPECT_EQ(m_window.size(), QSize(281, 111));
}

TEST_F(WindowFrameTest, MinimizeButtonMinimizesAndCloseButtonCloses)
{
    QTest::mouseClick(m_frame->minimizeButton(), Qt::LeftButton);
    EXPECT_TRUE(m_window.isMinimized());
    m_window.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));

    QTest::mouseClick(m_frame->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitFor([&] { return !m_window.isVisible(); }));
}

TEST_F(WindowFrameTest, ButtonsShowNormalHotAndPressedLooks)
{
    TitleButton* close = m_frame->closeButton();
    EXPECT_EQ(close->look(), skin::Look::Normal);
    const QImage normal = close->grab().toImage();
    close->setDown(true);
    EXPECT_EQ(close->look(), skin::Look::Pressed);
    const QImage pressed = close->grab().toImage();
    close->setDown(false);
    EXPECT_NE(normal, pressed);
}

TEST_F(WindowFrameTest, RightClickOnTheTitleBarOpensTheWindowMenu)
{
    QStringList items;
    for (QAction* item : m_frame->windowMenu()->actions()) {
        items << item->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("Свернуть"), QStringLiteral("Закрыть")}));

    const QPoint at(60, 12);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, m_window.mapToGlobal(at));
    QApplication::sendEvent(&m_window, &event);
    ASSERT_TRUE(test::waitFor([&] { return m_frame->windowMenu()->isVisible(); }));
    m_frame->windowMenu()->hide();
}

// Grey level of a pixel that is meant to be grey.
int grey(const QImage& image, int x, int y)
{
    return qGreen(image.pixel(x, y));
}

TEST_F(WindowFrameTest, BorderAndTitleBarAreDrawnInTheirColours)
{
    const QImage image = m_window.grab().toImage();
    // Down the left edge and across the bottom, from the outside in.
    const QRgb rings[] = {0x5E5E5E, 0xBEBEBE, 0x878787, 0x0E0E0E};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.pixel(i, 60) & 0xFFFFFF, rings[i]);
        EXPECT_EQ(image.pixel(280 - i, 60) & 0xFFFFFF, rings[i]);
        EXPECT_EQ(image.pixel(140, 110 - i) & 0xFFFFFF, rings[i]);
        EXPECT_EQ(image.pixel(140, i) & 0xFFFFFF, rings[i]);
    }
}

TEST_F(WindowFrameTest, ActiveAndInactiveTitleBarsDiffer)
{
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const QImage inactive = m_window.grab().toImage();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    const QImage active = m_window.grab().toImage();

    // Both: the title bar's dark outline on its top row.
    EXPECT_NEAR(grey(inactive, 150, 4), 0x1C, 6);
    EXPECT_NEAR(grey(active, 150, 4), 0x1C, 6);
    // Inactive: #C0C0C0 to #747576 over the first quarter (5.5 rows), so row 2 is 45 % of
    // the way down; the darkest at the quarter.
    EXPECT_NEAR(grey(inactive, 150, 4 + 2), 0x9E, 8);
    EXPECT_NEAR(grey(inactive, 150, 4 + 5), 0x75, 10);
    // Active: #FFFFFF to #696969 over 36 % (7.9 rows), so row 2 is a third of the way;
    // #3F3F3F at 43 %.
    EXPECT_NEAR(grey(active, 150, 4 + 2), 0xD0, 10);
    EXPECT_NEAR(grey(active, 150, 4 + 9), 0x3F, 14);
}

TEST(FramedBoxTest, BoxesWearTheFrameAndItsCloseButtonClosesThem)
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovelin"));
    bool closedByButton = false;
    bool framed = false;
    QTimer::singleShot(0, [&] {
        test::waitFor([] { return QApplication::activeModalWidget() != nullptr; });
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            return;
        }
        framed = box->windowFlags().testFlag(Qt::FramelessWindowHint) &&
                 box->contentsMargins() == FrameGeometry::margins();
        auto* close = box->findChild<TitleButton*>(QStringLiteral("closeButton"));
        if (close != nullptr) {
            QTest::mouseClick(close, Qt::LeftButton);
            closedByButton = true;
        }
    });
    showMessageBox(QMessageBox::NoIcon, QStringLiteral("Недопустимый размер файла"));
    EXPECT_TRUE(framed);
    EXPECT_TRUE(closedByButton);
}

} // namespace
} // namespace tovelin
