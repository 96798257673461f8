/*
 * Renders widgets under a SkinStyle over a known grey backdrop and compares sampled pixels with
 * colours that the skin_look helpers compute. SkinStyleTest gives the style a clock that reads
 * m_now, so every fade is deterministic: painting a widget after a state change starts its fade,
 * advance() moves the clock and asks the style to take the steps now due, and fadeOf() exposes the
 * fade's step counters. SkinnedWindowsTest adds the program's two forms so that menus and labels
 * can be checked as the program builds them. The last cases check that a file dialog keeps the
 * platform look and that installSkin turns popup effects off.
 */
#include "tests/support/skin_look.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/link_history.h"
#include "ui/progress_gauge.h"
#include "ui/skin/dark_glass.h"
#include "ui/skin/skin_style.h"
#include "upload/http/endpoint.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QWidget>

namespace tovelin::skin {
namespace {

using namespace std::chrono_literals;

// Both the Backdrop palette and every shot() are filled with this colour, so a transparent part of
// a control reads back as exactly this value.
constexpr QRgb kBackground = 0xFF777777;

namespace skin_look = tovelin::test::skin_look;
using skin_look::lerp;

// The described body colour at row y of an element `height` high, over the background.
QRgb bodyAt(const skin_look::BodyLook& look, int y, int height, QRgb background = kBackground)
{
    return skin_look::bodyPixel(look, y, height, background);
}

// Any Look other than Normal maps to the hot body.
const skin_look::BodyLook& buttonLook(Look look)
{
    return look == Look::Normal ? skin_look::kButtonNormal : skin_look::kButtonHot;
}

// Largest absolute difference over the red, green and blue channels, with alpha ignored, so a
// tolerance of 3 means every channel is within 3 levels; for example, 0x858585 against 0x888484
// gives max(3, 1, 1) = 3.
int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// A window with a plain grey body, so what shows through a control is known.
class Backdrop : public QWidget
{
public:
    // The window paints its own grey body through the palette and autoFillBackground, so rendering
    // a child shows this colour wherever the child leaves pixels unpainted.
    Backdrop()
    {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor::fromRgb(kBackground));
        setPalette(palette);
        setAutoFillBackground(true);
        // Wide enough for the largest control used here, a 265-pixel bar placed at x = 4.
        resize(300, 120);
    }
};

class SkinStyleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The style reads time only through this lambda, so fades move only when advance() changes
        // m_now; the application takes ownership of the style, so the fixture keeps just a raw
        // pointer to it.
        m_style = new SkinStyle([this] { return m_now; });
        QApplication::setStyle(m_style);
    }

    // Replacing the style drops the SkinStyle whose clock lambda captures this fixture, so no
    // later test paints through a clock that belongs to a destroyed fixture.
    void TearDown() override { QApplication::setStyle(QStyleFactory::create("Fusion")); }

    // The image is the widget's size times ratio in device pixels, and its pixel ratio is set so
    // the widget still paints in logical coordinates; it is pre-filled with the backdrop colour
    // and has no alpha channel. Painting also lets the style notice a state change and start a
    // fade.
    QImage shot(QWidget& widget, qreal ratio = 1) const
    {
        QImage image(widget.size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(kBackground);
        widget.render(&image);
        return image;
    }

    // Moves the test clock on and lets the style take the steps due.
    void advance(std::chrono::milliseconds by)
    {
        // The clock has to move before advanceFades() runs, or the style would see the old time
        // and take no steps.
        m_now += by;
        m_style->advanceFades();
    }

    std::chrono::milliseconds m_now{1000};
    SkinStyle* m_style = nullptr;
    // Widgets in the tests are created with this window as their parent and are deleted with it,
    // so the raw new calls do not leak.
    Backdrop m_window;
};

TEST_F(SkinStyleTest, ButtonShowsItsThreeLooks)
{
    auto* button = new QPushButton(QStringLiteral("Выбрать"), &m_window);
    button->setGeometry(0, 0, 75, 21);
    const auto sample = [&] {
        const QImage image = shot(*button);
        // Rows 5 and 15 of a 21-pixel-high button at x = 6 lie inside the body and clear of the
        // frame and the centred text.
        return std::pair{image.pixel(6, 5), image.pixel(6, 15)};
    };
    const auto expect = [&](Look look) {
        const auto [upper, lower] = sample();
        EXPECT_LE(difference(upper, bodyAt(buttonLook(look), 5, 21)), 3);
        EXPECT_LE(difference(lower, bodyAt(buttonLook(look), 15, 21)), 3);
    };
    expect(Look::Normal);

    // Marking the button as under the mouse and painting it starts the hover fade; 200 ms covers
    // all 20 steps of 10 ms.
    button->setAttribute(Qt::WA_UnderMouse, true);
    shot(*button);
    advance(200ms);
    expect(Look::Hot);

    // The press fade has 10 steps, so 100 ms completes it.
    button->setDown(true);
    shot(*button);
    advance(100ms);
    const auto [upper, lower] = sample();
    // The pressed look has the hot body under the pressed frame: its inner shadow darkens
    // the top row only.
    EXPECT_LE(difference(lower, bodyAt(skin_look::kButtonHot, 15, 21)), 3);
    EXPECT_LE(difference(upper, bodyAt(skin_look::kButtonHot, 5, 21)), 3);
    const QImage pressed = shot(*button);
    // Row 1 at x = 30 lies just inside the top frame, where the pressed look must be darker than
    // the hot body.
    EXPECT_LT(qRed(pressed.pixel(30, 1)), qRed(bodyAt(skin_look::kButtonHot, 1, 21)));
}

TEST_F(SkinStyleTest, ButtonFadesToItsHotLookInTwentyStepsOfTenMilliseconds)
{
    auto* button = new QPushButton(QStringLiteral("OK"), &m_window);
    button->setGeometry(0, 0, 75, 21);
    const QRgb normal = shot(*button).pixel(6, 15);
    button->setAttribute(Qt::WA_UnderMouse, true);
    // Sampled before the mouse arrives, this is the fade's starting colour.
    shot(*button); // the mouse came: the fade starts now
    const QRgb hot = bodyAt(skin_look::kButtonHot, 15, 21);
    const CrossFade* fade = m_style->fadeOf(button);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->steps(), 20);

    const struct
    {
        std::chrono::milliseconds by;
        int steps;
    } table[] = {{9ms, 0}, {1ms, 1}, {40ms, 5}, {50ms, 10}, {99ms, 19}, {1ms, 20}};
    for (const auto& row : table) {
        advance(row.by);
        EXPECT_EQ(fade->stepsTaken(), row.steps);
        // The colour moves linearly by steps taken out of 20; for example, after 10 steps it lies
        // halfway between the normal and hot colours.
        const QRgb expected = lerp(normal, hot, row.steps / 20.0);
        EXPECT_LE(difference(shot(*button).pixel(6, 15), expected), 5) << row.steps;
    }
    EXPECT_FALSE(fade->running());
}

TEST_F(SkinStyleTest, LeavingHalfWayFadesBackFromWhereItStood)
{
    auto* button = new QPushButton(QStringLiteral("OK"), &m_window);
    button->setGeometry(0, 0, 75, 21);
    const QRgb normal = shot(*button).pixel(6, 15);
    button->setAttribute(Qt::WA_UnderMouse, true);
    shot(*button);
    // 70 ms is 7 of the 20 hover steps.
    advance(70ms);
    const QRgb between = shot(*button).pixel(6, 15);
    button->setAttribute(Qt::WA_UnderMouse, false);
    // Leaving the button must not make the colour jump: the first paint after leaving shows the
    // colour the fade had reached.
    EXPECT_EQ(shot(*button).pixel(6, 15), between);
    // The reverse fade takes only as many steps as the forward fade had taken, so another 70 ms
    // returns the button fully to normal.
    EXPECT_EQ(m_style->fadeOf(button)->steps(), 7);
    advance(70ms);
    EXPECT_FALSE(m_style->fadeOf(button)->running());
    EXPECT_LE(difference(shot(*button).pixel(6, 15), normal), 1);
}

TEST_F(SkinStyleTest, PressingFadesInTenSteps)
{
    auto* button = new QPushButton(QStringLiteral("OK"), &m_window);
    button->setGeometry(0, 0, 75, 21);
    button->setAttribute(Qt::WA_UnderMouse, true);
    shot(*button);
    button->setDown(true);
    shot(*button);
    // Both pressing and releasing use the 10-step fade.
    EXPECT_EQ(m_style->fadeOf(button)->steps(), 10);
    advance(100ms);
    EXPECT_FALSE(m_style->fadeOf(button)->running());
    button->setDown(false);
    shot(*button);
    EXPECT_EQ(m_style->fadeOf(button)->steps(), 10);
}

TEST_F(SkinStyleTest, EditHasOneLookWithItsBorder)
{
    auto* edit = new QLineEdit(&m_window);
    edit->setGeometry(4, 4, 185, 21);
    const QImage plain = shot(*edit);
    // The sampled points are the left column, the top row and a point inside the edit.
    EXPECT_EQ(plain.pixel(0, 10), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(plain.pixel(90, 0), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(plain.pixel(90, 8), qRgb(0xFF, 0xFF, 0xFF));
    edit->setAttribute(Qt::WA_UnderMouse, true);
    // Hovering changes nothing in the picture, so the edit has no hover look and no fade.
    EXPECT_EQ(shot(*edit), plain);
}

// The blocks of a bar's middle row: runs of the outline colour, two per block.
int blocksInRow(const QImage& image, int y, int outlineWidth = 1)
{
    // Counts runs of the outline colour in row y, checks that each run is exactly outlineWidth
    // pixels wide, and halves the count because each block has a left and a right outline. A run
    // that touches the image's last column is never counted, because only a following non-outline
    // pixel closes a run.
    int runs = 0;
    int length = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) == qRgb(0x6C, 0x6C, 0x6C)) {
            ++length;
            continue;
        }
        if (length > 0) {
            EXPECT_EQ(length, outlineWidth) << x;
            ++runs;
        }
        length = 0;
    }
    return runs / 2;
}

TEST_F(SkinStyleTest, ProgressBarShowsItsEdgeAndBlocks)
{
    auto* bar = new ProgressGauge(&m_window);
    bar->setGeometry(4, 36, 265, 17);
    const QImage empty = shot(*bar);
    EXPECT_EQ(blocksInRow(empty, 8), 0);
    // The top and left edges share one colour and the bottom and right edges another; x = 264 is
    // the last column of the 265-pixel bar.
    EXPECT_EQ(empty.pixel(100, 0), qRgb(0x2F, 0x2F, 0x2F));
    EXPECT_EQ(empty.pixel(0, 8), qRgb(0x2F, 0x2F, 0x2F));
    EXPECT_EQ(empty.pixel(100, 16), qRgb(0xDC, 0xDC, 0xDC));
    EXPECT_EQ(empty.pixel(264, 8), qRgb(0xDC, 0xDC, 0xDC));
    // The body is transparent: the window shows through.
    EXPECT_EQ(empty.pixel(100, 8), kBackground);

    const struct
    {
        int max;
        int position;
        int blocks;
    } table[] = {{100, 100, 26}, {100, 50, 13}, {0, 0, 0}, {1000, 0, 0}, {52, 3, 2}};
    for (const auto& row : table) {
        bar->setMax(row.max);
        bar->setPosition(row.position);
        const QImage image = shot(*bar);
        EXPECT_EQ(blocksInRow(image, 8), row.blocks) << row.max << "/" << row.position;
        if (row.blocks > 0) {
            // A block's body: the gradient at 20 % transparency over the window.
            EXPECT_LE(difference(image.pixel(5, 8), bodyAt(skin_look::kProgressBlock, 7, 15)), 3);
        }
    }
}

TEST_F(SkinStyleTest, ProgressBarIsSharpAtTwiceTheDensity)
{
    auto* bar = new ProgressGauge(&m_window);
    bar->setGeometry(4, 36, 265, 17);
    bar->setMax(100);
    bar->setPosition(100);
    // At ratio 2, the 265 × 17 bar becomes a 530 × 34 image; row 17 is its middle, and each
    // outline run must be 2 device pixels wide.
    const QImage image = shot(*bar, 2);
    ASSERT_EQ(image.size(), QSize(530, 34));
    EXPECT_EQ(blocksInRow(image, 17, 2), 26);
    EXPECT_EQ(image.pixel(200, 0), qRgb(0x2F, 0x2F, 0x2F));
    EXPECT_EQ(image.pixel(200, 1), qRgb(0x2F, 0x2F, 0x2F));
    // The top edge fills exactly 2 device rows and does not spread into a third.
    EXPECT_NE(image.pixel(200, 2), qRgb(0x2F, 0x2F, 0x2F));
}

class SkinnedWindowsTest : public SkinStyleTest
{
protected:
    // These members are constructed before SetUp, so the forms exist before the SkinStyle is
    // installed and receive it as a style change; the parse result is dereferenced and must hold a
    // value.
    TForm1 m_form{*Endpoint::parse("http://127.0.0.1:9/upload/")};
    TForm2 m_about;
};

TEST_F(SkinnedWindowsTest, MenuWearsTheMenuSections)
{
    QMenu* menu = m_form.PopupMenu1;
    menu->popup(QPoint(100, 100));
    // N2 is selected and N4 is left unselected; the bevel checks use the centre row of N4.
    menu->setActiveAction(m_form.N2);
    const QImage image = shot(*menu);
    const QRect selected = menu->actionGeometry(m_form.N2);
    const QRect other = menu->actionGeometry(m_form.N4);
    const int y = other.center().y();

    EXPECT_EQ(image.pixel(0, y), qRgb(0xF2, 0xF2, 0xF2));                 // bevel, light side
    EXPECT_EQ(image.pixel(image.width() - 1, y), qRgb(0x3C, 0x3C, 0x3C)); // dark side
    EXPECT_EQ(image.pixel(other.right() - 2, y), qRgb(0xB9, 0xB9, 0xB9)); // body
    // The icon strip: from #808080 at its left edge to the body's grey.
    EXPECT_LE(difference(image.pixel(4, y), 0x858585), 3);
    EXPECT_LE(difference(image.pixel(4 + SkinStyle::kIconStripWidth - 1, y), 0xB9B9B9), 3);
    // Items start 4 pixels in from the menu's left edge.
    EXPECT_EQ(selected.left(), 4);

    // The selected item: opaque glassy gradient, white text with its #585858 contour.
    for (const int row : {3, selected.height() / 2, selected.height() - 3}) {
        EXPECT_LE(
            difference(image.pixel(selected.right() - 3, selected.top() + row),
                       skin_look::bodyPixel(skin_look::kSelectedItem, row, selected.height(), 0)),
            3)
            << row;
    }
    EXPECT_EQ(image.pixel(selected.left(), selected.center().y()), qRgb(0x3A, 0x3A, 0x3A));
    int white = 0;
    int contour = 0;
    int black = 0;
    // White and contour pixels are counted only inside the selected item, and black pixels only
    // outside it, where the other items' text is drawn.
    for (int yy = 0; yy < image.height(); ++yy) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, yy);
            const bool inSelected = selected.contains(x, yy);
            white += inSelected && p == qRgb(0xFF, 0xFF, 0xFF);
            contour += inSelected && p == qRgb(0x58, 0x58, 0x58);
            black += !inSelected && p == qRgb(0, 0, 0);
        }
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(contour, 10);
    EXPECT_GT(black, 10);
    // Hiding the menu keeps it from staying open after the test ends.
    menu->hide();
}

TEST_F(SkinnedWindowsTest, RecentLinksItemPointsToItsSubMenu)
{
    // One history entry gives the N5 item a sub-menu to point to.
    LinkHistory history;
    history.add({QStringLiteral("a.txt"), QStringLiteral("http://host/a")});
    m_form.setLinkHistory(history);
    QMenu* menu = m_form.PopupMenu1;
    menu->popup(QPoint(100, 100));
    const QImage image = shot(*menu);
    // Black marks at the right end of the row: the pointer to the sub-menu; none in the row
    // of an item without one.
    const auto marksAtTheEnd = [&](const QRect& item) {
        int black = 0;
        for (int y = item.top(); y <= item.bottom(); ++y) {
            // The band spans from 30 to 5 pixels left of the item's right edge, where the sub-menu
            // pointer is drawn.
            for (int x = item.right() - 30; x < item.right() - 4; ++x) {
                black += image.pixel(x, y) == qRgb(0, 0, 0);
            }
        }
        return black;
    };
    EXPECT_GT(marksAtTheEnd(menu->actionGeometry(m_form.N5)), 4);
    EXPECT_EQ(marksAtTheEnd(menu->actionGeometry(m_form.N4)), 0);
    menu->hide();
}

TEST_F(SkinnedWindowsTest, TheLinkBoxsEditMenuLooksTheSame)
{
    // The caller owns the menu that createStandardContextMenu() returns, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(m_form.Edit1->createStandardContextMenu());
    menu->popup(QPoint(0, 0));
    const QImage image = shot(*menu);
    const int y = image.height() / 2;
    EXPECT_EQ(image.pixel(0, y), qRgb(0xF2, 0xF2, 0xF2));
    EXPECT_EQ(image.pixel(image.width() - 6, y), qRgb(0xB9, 0xB9, 0xB9));
    EXPECT_LE(difference(image.pixel(4, y), 0x858585), 3);
    menu->hide();
}

TEST_F(SkinnedWindowsTest, LabelsAreBlackAndTheLinkStaysBoldAndUnderlined)
{
    // Both forms are shown so that the style has polished every label before the palettes are
    // read.
    m_form.show();
    m_about.show();
    for (const QWidget* window :
         {static_cast<QWidget*>(&m_form), static_cast<QWidget*>(&m_about)}) {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black))
                << label->objectName().toStdString();
        }
    }
    const QLabel* link = m_about.Label1;
    EXPECT_TRUE(link->font().bold());
    EXPECT_TRUE(link->font().underline());
    // The link label has no cursor of its own set.
    EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));
}

TEST_F(SkinStyleTest, TheOpenFileDialogKeepsThePlatformsLook)
{
    QFileDialog dialog;
    // With the non-native dialog, the dialog is a real QWidget tree that the style could reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* inside = new QPushButton(QStringLiteral("x"), &dialog);
    EXPECT_FALSE(SkinStyle::isSkinned(&dialog));
    EXPECT_FALSE(SkinStyle::isSkinned(inside));
    inside->resize(75, 21);
    shot(*inside);
    // Painting a control inside the dialog does not start a fade, because unskinned widgets get
    // none.
    EXPECT_EQ(m_style->fadeOf(inside), nullptr);
    EXPECT_TRUE(SkinStyle::isSkinned(&m_window));
}

// This test has no fixture, so it installs the skin itself and restores Fusion at its end.
TEST(InstallSkin, MenusAndPopupsComeWithoutAnimation)
{
    installSkin();
    EXPECT_NE(qobject_cast<SkinStyle*>(QApplication::style()), nullptr);
    for (const Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo,
                                      Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip}) {
        EXPECT_FALSE(QApplication::isEffectEnabled(effect)) << effect;
    }
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_Menu_FadeOutOnHide), 0);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

} // namespace
} // namespace tovelin::skin
