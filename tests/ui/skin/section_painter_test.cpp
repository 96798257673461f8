/*
 * Pixel checks of the skin's painting functions. paintSection, paintBody, bandGradient and
 * paintText draw onto QImage canvases filled with a known background, and the tests read the
 * pixels back. Bodies are compared row by row against the look tables in skin_look, on black and
 * on white so that transparency shows. Frames are checked at single pixels, textures must tile
 * from a given origin, and text must carry a contour one pixel left and up. At device pixel ratio
 * 2, edges and textures must be drawn at the device's resolution. Colours are compared channel by
 * channel within a tolerance.
 */
#include "tests/support/skin_look.h"
#include "ui/skin/body_texture.h"
#include "ui/skin/dark_glass.h"
#include "ui/skin/section_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPainter>

namespace tovelin::skin {
namespace {

// Default largest per-channel difference allowed, in levels 0 to 255, leaving room for rounding in
// gradients and blending.
constexpr int kTolerance = 3;

namespace skin_look = tovelin::test::skin_look;
using skin_look::lerp;

::testing::AssertionResult near(QRgb actual, QRgb expected, int tolerance = kTolerance)
{
    // Only the largest channel difference counts: #101010 against #131212 has a worst difference
    // of 3 and passes at the default tolerance.
    const int worst = std::max({std::abs(qRed(actual) - qRed(expected)),
                                std::abs(qGreen(actual) - qGreen(expected)),
                                std::abs(qBlue(actual) - qBlue(expected))});
    if (worst <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // The failure message gives both colours as #rrggbb names.
    return ::testing::AssertionFailure() << QColor(actual).name().toStdString() << " instead of "
                                         << QColor(expected).name().toStdString();
}

// The image has size * ratio device pixels and carries that ratio, so painting in logical
// coordinates fills it; 8 x 15 at ratio 2 is 16 x 30.
QImage canvas(QSize size, QRgb background, qreal ratio = 1)
{
    QImage image(size * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    return image;
}

struct BodyCase
{
    std::string name;
    SectionId id;
    Look look;
    QSize size;
    // The rows (or columns, for a left-to-right gradient) the frame leaves alone.
    int first;
    int last;
    // A reference into skin_look's tables, so the table must outlive the case; every entry in
    // kBodies names a table defined there.
    const skin_look::BodyLook& expected;
    // Columns at each side that the frame's rounded corners reach into.
    int side = 3;
    // Set when the gradient runs left to right; the image is then transposed so that columns can
    // be checked as rows.
    bool across = false;
};

void PrintTo(const BodyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SectionBodyTest : public ::testing::TestWithParam<BodyCase>
{
};

// Every row of the body, across its width clear of the rounded corners, shows the colour
// the skin's look table gives it, blended with what lay behind by its transparency; on a
// black and on a white background.
TEST_P(SectionBodyTest, ShowsTheDescribedBandsBlendedWithTheBackground)
{
    const BodyCase& c = GetParam();
    // Black and white backgrounds make a partly transparent band show different colours on each,
    // and checkRows is given the background to work out the blend it expects.
    for (const QRgb background : {qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
        QImage image = canvas(c.size, background);
        {
            QPainter painter(&image);
            paintSection(painter, QRectF(QPointF(0, 0), c.size), section(c.id), c.look);
        }
        if (c.across) {
            // Columns: the image turned so that they become rows.
            image = image.transformed(QTransform(0, 1, 1, 0, 0, 0));
        }
        // Size of the image after the turn, e.g. the 24 x 60 icon strip becomes 60 x 24.
        const QSize size = c.across ? c.size.transposed() : c.size;
        // Leaves out side columns at both ends, e.g. a side of 5 on a 300-wide title keeps columns
        // 5 through 294.
        const QRect body(c.side, 0, size.width() - 2 * c.side, size.height());
        // checkRows returns an empty string when every row matches and a description otherwise, so
        // a mismatch shows its text in the failure.
        EXPECT_EQ(
            skin_look::checkRows(image, body, c.first, c.last, c.expected, background, kTolerance),
            "");
    }
}

// Title bars: rows 0 and 21 are the dark outline, 1 and 20 the light line beneath it.
// Buttons: their outline and inner light take one row each at the top and bottom.
const BodyCase kBodies[] = {
    // clang-format off
    {"InactiveTitle",    SectionId::FormTitle, Look::Normal,  {300, 22}, 2, 19, skin_look::kTitleInactive, 5},
    {"ActiveTitle",      SectionId::FormTitle, Look::Hot,     {300, 22}, 2, 19, skin_look::kTitleActive, 5},
    {"ButtonNormal",     SectionId::Button,    Look::Normal,  {75, 21},  2, 18, skin_look::kButtonNormal},
    {"ButtonHot",        SectionId::Button,    Look::Hot,     {75, 21},  2, 18, skin_look::kButtonHot},
    {"ButtonPressed",    SectionId::Button,    Look::Pressed, {75, 21},  2, 18, skin_look::kButtonHot},
    {"ProgressBlock",    SectionId::ProgressH, Look::Normal,  {8, 15},   1, 13, skin_look::kProgressBlock},
    {"SelectedMenuItem", SectionId::MenuItem,  Look::Hot,     {120, 20}, 2, 17, skin_look::kSelectedItem},
    {"IconStrip",        SectionId::IcoLine,   Look::Normal,  {24, 60},  0, 23, skin_look::kIconStrip, 3, true},
    // clang-format on
};

// Each case is named after its name field, so a failure identifies the section and look.
INSTANTIATE_TEST_SUITE_P(Sections, SectionBodyTest, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                             return info.param.name;
                         });

TEST(SectionBody, BandsOfTheButtonEndWithinTheThirdBand)
{
    // 38 % + 9 % + 63 % is more than the height: the third band is cut at the bottom and
    // still runs from #787878 to #D4D4D4 over what is left.
    const auto& bands = section(SectionId::Button).normal.gradientData;
    QImage image = canvas({75, 100}, qRgb(0, 0, 0));
    {
        QPainter painter(&image);
        painter.fillRect(image.rect(), bandGradient(QRectF(image.rect()), bands));
    }
    EXPECT_TRUE(near(image.pixel(30, 0), 0xFFFFFF));
    // On a 100-row image each percent is one row: band one ends at row 38, band two at row 47, and
    // the third runs from 47 to the bottom row.
    EXPECT_TRUE(near(image.pixel(30, 38), 0xA4A4A4));
    EXPECT_TRUE(near(image.pixel(30, 47), 0x787878));
    EXPECT_TRUE(near(image.pixel(30, 99), 0xD4D4D4));
}

TEST(SectionBody, TheLastBandFillsTheRest)
{
    // The first band is solid black over 10 percent. The second asks for only 20 percent but, as
    // the last band, spans rows 10 to 100.
    const std::vector<GradientBand> bands = {{0x000000, 0x000000, 10, 0},
                                             {0xFF0000, 0x0000FF, 20, 0}};
    QImage image = canvas({10, 100}, qRgb(0, 255, 0));
    {
        QPainter painter(&image);
        painter.fillRect(image.rect(), bandGradient(QRectF(image.rect()), bands));
    }
    EXPECT_TRUE(near(image.pixel(5, 5), 0x000000));
    EXPECT_TRUE(near(image.pixel(5, 10), 0xFF0000));
    // Row 55 is halfway through rows 10 to 100, so the expected colour is the midpoint between red
    // and blue.
    EXPECT_TRUE(near(image.pixel(5, 55), lerp(0xFF0000, 0x0000FF, 0.5)));
    EXPECT_TRUE(near(image.pixel(5, 99), 0x0000FF));
}

TEST(SectionBody, TransparentSectionsLeaveTheBackground)
{
    // In their Normal look, Gauge and MenuItem cover nothing, both mid-body and at column 2 near
    // the edge.
    for (const SectionId id : {SectionId::Gauge, SectionId::MenuItem}) {
        QImage image = canvas({120, 20}, qRgb(0x12, 0x34, 0x56));
        {
            QPainter painter(&image);
            paintSection(painter, QRectF(image.rect()), section(id), Look::Normal);
        }
        EXPECT_EQ(image.pixel(60, 10), qRgb(0x12, 0x34, 0x56));
        EXPECT_EQ(image.pixel(2, 10), qRgb(0x12, 0x34, 0x56)) << section(id).name.toStdString();
    }
}

TEST(SectionBody, PlainBodiesShowTheirColour)
{
    for (const auto& [id, expected] :
         {std::pair{SectionId::Edit, 0xFFFFFFU}, {SectionId::MainMenu, 0xB9B9B9U}}) {
        QImage image = canvas({120, 40}, qRgb(0, 0, 0));
        {
            QPainter painter(&image);
            paintSection(painter, QRectF(image.rect()), section(id), Look::Normal);
        }
        EXPECT_TRUE(near(image.pixel(60, 12), expected, 0)) << section(id).name.toStdString();
    }
}

TEST(SectionBody, TheTextureIsTiledFromTheBodysOrigin)
{
    const QImage texture = makeBodyTexture(1);
    const QRectF body(10, 20, 600, 300);
    for (const QPointF origin : {QPointF(10, 20), QPointF(0, 0), QPointF(-37, 5)}) {
        QImage image = canvas({620, 330}, qRgb(255, 0, 0));
        {
            QPainter painter(&image);
            paintBody(painter, body, section(SectionId::Form), Look::Normal, origin);
        }
        for (const QPoint at : {QPoint(10, 20), QPoint(11, 21), QPoint(300, 100),
                                QPoint(10 + 256 + 3, 20 + 256 + 7), QPoint(609, 319)}) {
            // The texture tile starts at the origin, so a pixel shows tile pixel (at - origin) mod
            // 256. Adding 256 before the second modulo keeps negative differences in range: for
            // origin -37, x 10 maps to 47.
            const int tx = ((at.x() - static_cast<int>(origin.x())) % 256 + 256) % 256;
            const int ty = ((at.y() - static_cast<int>(origin.y())) % 256 + 256) % 256;
            EXPECT_EQ(image.pixel(at), texture.pixel(tx, ty)) << at.x() << "," << at.y();
        }
        // Pixels just outside the body rectangle stay red: the texture is clipped to the body
        // whatever its origin.
        EXPECT_EQ(image.pixel(9, 19), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(610, 320), qRgb(255, 0, 0));
    }
}

TEST(SectionBody, BothTitleLooksOfTheBodyAreTheSameTexture)
{
    QImage normal = canvas({300, 100}, 0);
    QImage hot = canvas({300, 100}, 0);
    {
        QPainter painter(&normal);
        paintBody(painter, QRectF(normal.rect()), section(SectionId::Form), Look::Normal);
    }
    {
        QPainter painter(&hot);
        paintBody(painter, QRectF(hot.rect()), section(SectionId::Form), Look::Hot);
    }
    // The Form body must be identical in its Normal and Hot looks.
    EXPECT_EQ(normal, hot);
}

struct FramePixel
{
    std::string name;
    SectionId id;
    Look look;
    QSize size;
    QPoint at;
    QRgb expected;
};

void PrintTo(const FramePixel& c, std::ostream* out)
{
    *out << c.name;
}

class SectionFrameTest : public ::testing::TestWithParam<FramePixel>
{
};

TEST_P(SectionFrameTest, DrawsTheFrameColours)
{
    const FramePixel& c = GetParam();
    // GaugeInside expects this same #777777, which shows that the gauge's interior leaves the
    // background as it was.
    QImage image = canvas(c.size, qRgb(0x77, 0x77, 0x77));
    {
        QPainter painter(&image);
        paintSection(painter, QRectF(QPointF(0, 0), c.size), section(c.id), c.look);
    }
    EXPECT_TRUE(near(image.pixel(c.at), c.expected, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SectionFrameTest,
    ::testing::Values(
        FramePixel{"EditBorderLeft", SectionId::Edit, Look::Normal, {185, 21}, {0, 10}, 0x6D6D6D},
        FramePixel{"EditBorderTop", SectionId::Edit, Look::Normal, {185, 21}, {90, 0}, 0x6D6D6D},
        FramePixel{
            "EditBorderBottom", SectionId::Edit, Look::Normal, {185, 21}, {90, 20}, 0x6D6D6D},
        FramePixel{"EditBody", SectionId::Edit, Look::Normal, {185, 21}, {90, 10}, 0xFFFFFF},
        FramePixel{"EditHotIsNormal", SectionId::Edit, Look::Hot, {185, 21}, {90, 10}, 0xFFFFFF},
        FramePixel{"EditShadingTop", SectionId::Edit, Look::Normal, {185, 21}, {90, 17}, 0xF8F8F8},
        FramePixel{
            "EditShadingBottom", SectionId::Edit, Look::Normal, {185, 21}, {90, 19}, 0xEBEBEB},
        FramePixel{"GaugeTop", SectionId::Gauge, Look::Normal, {265, 17}, {100, 0}, 0x2F2F2F},
        FramePixel{"GaugeLeft", SectionId::Gauge, Look::Normal, {265, 17}, {0, 8}, 0x2F2F2F},
        FramePixel{"GaugeBottom", SectionId::Gauge, Look::Normal, {265, 17}, {100, 16}, 0xDCDCDC},
        FramePixel{"GaugeRight", SectionId::Gauge, Look::Normal, {265, 17}, {264, 8}, 0xDCDCDC},
        FramePixel{"GaugeInside", SectionId::Gauge, Look::Normal, {265, 17}, {100, 8}, 0x777777},
        FramePixel{"BlockLeft", SectionId::ProgressH, Look::Normal, {8, 15}, {0, 7}, 0x6C6C6C},
        FramePixel{"BlockRight", SectionId::ProgressH, Look::Normal, {8, 15}, {7, 7}, 0x6C6C6C},
        FramePixel{"BlockTop", SectionId::ProgressH, Look::Normal, {8, 15}, {4, 0}, 0x6C6C6C},
        FramePixel{
            "MenuBorderOuterLeft", SectionId::MainMenu, Look::Normal, {120, 90}, {0, 40}, 0xF2F2F2},
        FramePixel{"MenuBorderOuterRight",
                   SectionId::MainMenu,
                   Look::Normal,
                   {120, 90},
                   {119, 40},
                   0x3C3C3C},
        FramePixel{"MenuBody", SectionId::MainMenu, Look::Normal, {120, 90}, {60, 40}, 0xB9B9B9},
        FramePixel{
            "SelectedItemOutline", SectionId::MenuItem, Look::Hot, {120, 20}, {0, 10}, 0x3A3A3A},
        FramePixel{"ButtonOutline", SectionId::Button, Look::Normal, {75, 21}, {0, 10}, 0x474747},
        FramePixel{"ButtonHotOutline", SectionId::Button, Look::Hot, {75, 21}, {0, 10}, 0x333333},
        FramePixel{
            "ButtonPressedOutline", SectionId::Button, Look::Pressed, {75, 21}, {0, 10}, 0x222222},
        FramePixel{"TitleOutline", SectionId::FormTitle, Look::Hot, {300, 24}, {150, 0}, 0x1C1C1C}),
    [](const ::testing::TestParamInfo<FramePixel>& info) { return info.param.name; });

TEST(SectionFrame, ButtonCornersShowWhatLiesBehind)
{
    // The button's shape is cut to its rounded outline.
    QImage image = canvas({75, 21}, qRgb(0, 0xFF, 0));
    {
        QPainter painter(&image);
        paintSection(painter, QRectF(image.rect()), section(SectionId::Button), Look::Hot);
    }
    // Only a sliver of the corner pixels is covered (antialiased); the edges are not.
    EXPECT_TRUE(near(image.pixel(0, 0), qRgb(0, 0xFF, 0), 16));
    EXPECT_TRUE(near(image.pixel(74, 20), qRgb(0, 0xFF, 0), 16));
    EXPECT_FALSE(near(image.pixel(0, 10), qRgb(0, 0xFF, 0), 64));
}

// Text is drawn in its colour with each contour one pixel toward its side.
TEST(SectionText, ContoursLieLeftAndAboveTheText)
{
    QImage image = canvas({120, 30}, qRgb(0x80, 0, 0x80));
    // A fixed font without antialiasing makes glyph pixels exactly the text colour, so the exact
    // comparisons below can match them.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::NoAntialias);
    const SkinSection& title = section(SectionId::FormTitle);
    {
        QPainter painter(&image);
        painter.setFont(font);
        paintText(painter, QRectF(image.rect()), Qt::AlignCenter, QStringLiteral("HIH"), title,
                  Look::Hot);
    }
    const QRgb white = qRgb(0xFF, 0xFF, 0xFF);
    const QRgb contour = qRgb(0x45, 0x45, 0x45);
    int text = 0;
    int contours = 0;
    // The outermost ring of pixels is skipped so that every neighbour checked below lies inside
    // the image.
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x) {
            if (image.pixel(x, y) == white) {
                ++text;
                // Where the text's left (or top) edge is, the contour shows just beyond it.
                EXPECT_NE(image.pixel(x - 1, y), qRgb(0x80, 0, 0x80)) << x << "," << y;
                EXPECT_NE(image.pixel(x, y - 1), qRgb(0x80, 0, 0x80)) << x << "," << y;
            } else if (image.pixel(x, y) == contour) {
                ++contours;
                // Each contour pixel is the text moved left or up: none on the other sides.
                EXPECT_TRUE(image.pixel(x + 1, y) == white || image.pixel(x, y + 1) == white)
                    << x << "," << y;
            }
        }
    }
    // Minimum counts make sure something was actually drawn, so the checks inside the loop cannot
    // pass on an empty image.
    EXPECT_GT(contours, 10);
    EXPECT_GT(text, 20);
}

TEST(SectionText, TheInactiveTitleHasItsOwnColours)
{
    QImage image = canvas({120, 30}, qRgb(0x80, 0, 0x80));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::NoAntialias);
    {
        QPainter painter(&image);
        painter.setFont(font);
        paintText(painter, QRectF(image.rect()), Qt::AlignCenter, QStringLiteral("HIH"),
                  section(SectionId::FormTitle), Look::Normal);
    }
    bool text = false;
    bool contour = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The inactive title must show its text colour #373737 and its contour colour #C0C0C0
            // somewhere in the image.
            text = text || image.pixel(x, y) == qRgb(0x37, 0x37, 0x37);
            contour = contour || image.pixel(x, y) == qRgb(0xC0, 0xC0, 0xC0);
        }
    }
    EXPECT_TRUE(text);
    EXPECT_TRUE(contour);
}

// At twice the density every edge is two device pixels wide and sharp.
TEST(HighDensity, FramesAreDrawnAtTheDevicesResolution)
{
    QImage image = canvas({8, 15}, qRgb(0, 0, 0), 2);
    {
        QPainter painter(&image);
        paintSection(painter, QRectF(0, 0, 8, 15), section(SectionId::ProgressH), Look::Normal);
    }
    ASSERT_EQ(image.size(), QSize(16, 30));
    // The frame's left edge fills device columns 0 and 1 on row 14 but not column 2: a one-pixel
    // logical line drawn two device pixels wide and not smeared.
    EXPECT_EQ(image.pixel(0, 14), qRgb(0x6C, 0x6C, 0x6C));
    EXPECT_EQ(image.pixel(1, 14), qRgb(0x6C, 0x6C, 0x6C));
    EXPECT_NE(image.pixel(2, 14), qRgb(0x6C, 0x6C, 0x6C));
    // The gradient has a colour for every device row.
    EXPECT_NE(image.pixel(8, 4), image.pixel(8, 5));
}

TEST(HighDensity, TheTextureIsDrawnAtTheDevicesResolution)
{
    const QImage texture = makeBodyTexture(2);
    QImage image = canvas({300, 300}, qRgb(255, 0, 0), 2);
    {
        QPainter painter(&image);
        paintBody(painter, QRectF(0, 0, 300, 300), section(SectionId::Form), Look::Normal);
    }
    for (const QPoint at : {QPoint(0, 0), QPoint(1, 0), QPoint(333, 77), QPoint(513, 599)}) {
        // At ratio 2 the 512-pixel scale-2 tile is drawn unscaled, so each device pixel equals the
        // tile pixel at the same coordinates mod 512.
        EXPECT_EQ(image.pixel(at), texture.pixel(at.x() % 512, at.y() % 512))
            << at.x() << "," << at.y();
    }
}

} // namespace
} // namespace tovelin::skin
