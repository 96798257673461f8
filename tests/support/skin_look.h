#pragma once

// What the grey glass skin must look like, pixel by pixel, written out by hand apart from
// the program's own tables (ui/skin/dark_glass.cpp) rather than read from them: the
// offscreen skin tests and the desktop tests (X11 and Wayland screenshots) check what is
// drawn against this one table, so a wrong band colour or share in the program fails them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>

namespace tovelin::test::skin_look {

// One gradient band: from `from` to `to` over `percent` of the element's height (or width),
// starting where the band before it ended; the last band fills the rest, and a band cut at
// the end still runs through its whole colour range.
struct Band
{
    QRgb from;
    QRgb to;
    int percent;
};

// A section's body in one state: its bands and the percent of the background that shows
// through it.
struct BodyLook
{
    const char* name;
    std::vector<Band> bands;
    int transparency;
};

// FORMTITLE: the inactive window's title bar and the active one's.
inline const BodyLook kTitleInactive{
    "title, inactive",
    {{0xC0C0C0, 0x747576, 25}, {0x747576, 0xC3C3C3, 74}, {0xC3C3C3, 0xC3C3C3, 0}},
    0};
inline const BodyLook kTitleActive{"title, active",
                                   {{0xFFFFFF, 0x696969, 36},
                                    {0x696969, 0x3F3F3F, 7},
                                    {0x3F3F3F, 0xA6A6A6, 66},
                                    {0xA6A6A6, 0xA6A6A6, 0}},
                                   0};
// BUTTON: normal; hot and pressed share one body.
inline const BodyLook kButtonNormal{
    "button, normal",
    {{0xFFFFFF, 0xA4A4A4, 38}, {0xA4A4A4, 0x787878, 9}, {0x787878, 0xD4D4D4, 63}},
    50};
inline const BodyLook kButtonHot{"button, hot",
                                 {{0xFFFFFF, 0xFFFFFF, 14},
                                  {0xFFFFFF, 0xD4D4D4, 23},
                                  {0xD4D4D4, 0x9F9F9F, 15},
                                  {0x9F9F9F, 0xE0E0E0, 47},
                                  {0xE0E0E0, 0xE0E0E0, 0}},
                                 20};
// PROGRESSH: every progress block.
inline const BodyLook kProgressBlock{
    "progress block",
    {{0xFFFFFF, 0x4E5A65, 39}, {0x4E5A65, 0x049BFF, 59}, {0x049BFF, 0x049BFF, 0}},
    20};
// MENUITEM: the selected item.
inline const BodyLook kSelectedItem{"selected menu item",
                                    {{0xB1B1B1, 0x838383, 43},
                                     {0x838383, 0x535353, 8},
                                     {0x535353, 0xA6A6A6, 47},
                                     {0xA6A6A6, 0xA6A6A6, 0}},
                                    0};
// ICOLINE, left to right.
inline const BodyLook kIconStrip{
    "icon strip", {{0x808080, 0x9B9B9B, 10}, {0x9B9B9B, 0xB9B9B9, 87}, {0xB9B9B9, 0xB9B9B9, 0}}, 0};

// FORM: the window border from outside in, and the texture's average grey.
inline constexpr QRgb kBorder[] = {0x5E5E5E, 0xBEBEBE, 0x878787, 0x0E0E0E};
inline constexpr QRgb kTextureMean = 0x777777;
// Texts: the title's caption and contour, inactive and active; every label's and box's
// text and the buttons' text (the global text colour).
inline constexpr QRgb kCaptionInactive = 0x373737;
inline constexpr QRgb kCaptionInactiveContour = 0xC0C0C0;
inline constexpr QRgb kCaptionActive = 0xFFFFFF;
inline constexpr QRgb kCaptionActiveContour = 0x454545;
inline constexpr QRgb kText = 0x000000;

inline int channelLerp(int a, int b, double f)
{
    return static_cast<int>(std::lround(a + (b - a) * f));
}

// `a` moved a share `f` of the way to `b`, channel by channel.
inline QRgb lerp(QRgb a, QRgb b, double f)
{
    return qRgb(channelLerp(qRed(a), qRed(b), f), channelLerp(qGreen(a), qGreen(b), f),
                channelLerp(qBlue(a), qBlue(b), f));
}

// The colour the bands give at `t` (0..1 along their direction), band by band.
inline QRgb bandColour(const std::vector<Band>& bands, double t)
{
    double start = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const bool last = i + 1 == bands.size();
        const double end = last ? 1.0 : std::min(1.0, start + bands[i].percent / 100.0);
        if (t < end || last) {
            return lerp(bands[i].from, bands[i].to, (t - start) / (end - start));
        }
        start = end;
    }
    return 0;
}

// Pixel `i` of `count` along the body, over `background`.
inline QRgb bodyPixel(const BodyLook& look, int i, int count, QRgb background)
{
    return lerp(background, bandColour(look.bands, (i + 0.5) / count),
                (100 - look.transparency) / 100.0);
}

inline int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

inline std::string hex(QRgb rgb)
{
    return QColor::fromRgb(rgb).name().toStdString();
}

// Checks every row of `rows` (a body `count` rows high from `body.top()`, of which rows
// first..last are the body's own, the others under its frame) in the columns of `body`,
// against `look` over `background`. Returns what is wrong, empty when all is right.
inline std::string checkRows(const QImage& image, const QRect& body, int first, int last,
                             const BodyLook& look, QRgb background, int tolerance)
{
    for (int row = first; row <= last; ++row) {
        const QRgb expected = bodyPixel(look, row, body.height(), background);
        for (int x = body.left(); x <= body.right(); ++x) {
            const QRgb actual = image.pixel(x, body.top() + row);
            if (difference(actual, expected) > tolerance) {
                return std::string(look.name) + ": row " + std::to_string(row) + " at x " +
                       std::to_string(x) + " is " + hex(actual) + ", " + hex(expected) +
                       " expected";
            }
        }
    }
    return {};
}

// The program's frame on a shot of one window (its top-left corner at 0,0, one pixel per
// logical pixel): the four border rings along every edge; just inside the border at the
// title's top corners the border's inner ring, dark, with no light dot; and every title row
// in the columns from `clearLeft` to `clearRight` (away from icon, caption and buttons).
// Returns what is wrong, empty when all is right.
inline std::string checkFrame(const QImage& image, bool active, int clearLeft, int clearRight,
                              int tolerance)
{
    const int w = image.width();
    const int h = image.height();
    for (int ring = 0; ring < 4; ++ring) {
        const QRgb expected = kBorder[ring];
        for (const QPoint at : {QPoint(ring, h / 2), QPoint(w - 1 - ring, h / 2),
                                QPoint(w / 2, ring), QPoint(w / 2, h - 1 - ring)}) {
            if (difference(image.pixel(at), expected) > tolerance) {
                return "border ring " + std::to_string(ring) + " at " + std::to_string(at.x()) +
                       "," + std::to_string(at.y()) + " is " + hex(image.pixel(at)) + ", " +
                       hex(expected) + " expected";
            }
        }
    }
    // The corner pixel itself, then its neighbours on the outline's antialiased arc.
    const struct
    {
        QPoint at;
        bool corner;
    } corners[] = {{{4, 4}, true},     {{5, 4}, false},     {{4, 5}, false},
                   {{w - 5, 4}, true}, {{w - 6, 4}, false}, {{w - 5, 5}, false}};
    for (const auto& [at, corner] : corners) {
        const QRgb actual = image.pixel(at);
        if (corner ? difference(actual, kBorder[3]) > tolerance : qGray(actual) >= 0x40) {
            return "title corner at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                   " is " + hex(actual);
        }
    }
    return checkRows(image, QRect(clearLeft, 4, clearRight - clearLeft + 1, 22), 2, 19,
                     active ? kTitleActive : kTitleInactive, 0, tolerance);
}

// The main window's full progress bar: 26 blocks 8 wide with gaps of 2, 15 rows high, the
// first at `origin`. Every row of every block, clear of its rounded outline, is the
// described band colour over what the empty bar showed there (`empty`, the same area).
// Returns what is wrong, empty when all is right.
inline std::string checkFullBar(const QImage& full, const QImage& empty, QPoint origin)
{
    for (int k = 0; k < 26; ++k) {
        for (int y = 1; y < 14; ++y) {
            for (int x = 2; x < 6; ++x) {
                const QPoint at = origin + QPoint(10 * k + x, y);
                const QRgb expected = bodyPixel(kProgressBlock, y, 15, empty.pixel(at));
                if (difference(full.pixel(at), expected) > 3) {
                    return "block " + std::to_string(k) + " row " + std::to_string(y) + " column " +
                           std::to_string(x) + ": " + hex(full.pixel(at)) + ", " + hex(expected) +
                           " expected";
                }
            }
        }
    }
    return {};
}

// The outline of a push button at rest, and the share of the window's texture that shows
// through its body.
inline constexpr QRgb kButtonOutline = 0x474747;

// The first push button at rest in the client area of a framed window's shot `image`
// (found by its outline's top and bottom edges):
// each row of its body, beside the caption, half over the window's texture. The texture
// varies from pixel to pixel, so rows are compared by their mean over twelve columns.
// Returns what is wrong, empty when all is right.
inline std::string checkButtonAtRest(const QImage& image)
{
    const auto outline = [&image](int x, int y) {
        return (image.pixel(x, y) & 0xFFFFFFu) == kButtonOutline;
    };
    // Below the title bar, whose bands may pass through the outline's grey.
    for (int y = 26; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            int end = x;
            while (end < image.width() && outline(end, y)) {
                ++end;
            }
            if (end - x < 30) {
                x = end;
                continue;
            }
            int bottom = y + 10;
            while (bottom < image.height() && bottom < y + 40 && !outline(x + 2, bottom)) {
                ++bottom;
            }
            const int height = bottom - y + 1;
            if (bottom >= image.height() || height >= 40) {
                return "no bottom edge under the button's top at " + std::to_string(x) + "," +
                       std::to_string(y);
            }
            for (int row = 2; row < height - 2; ++row) {
                int sum = 0;
                for (int d = 1; d <= 6; ++d) {
                    sum += qGray(image.pixel(x + d, y + row)) +
                           qGray(image.pixel(end - 1 - d, y + row));
                }
                const int expected = qGray(bodyPixel(kButtonNormal, row, height, kTextureMean));
                if (std::abs(sum / 12 - expected) > 6) {
                    return "button at " + std::to_string(x) + "," + std::to_string(y) + " row " +
                           std::to_string(row) + " of " + std::to_string(height) + ": grey " +
                           std::to_string(sum / 12) + ", " + std::to_string(expected) + " expected";
                }
            }
            return {};
        }
    }
    return "no button at rest";
}

// A shot of the program's five-item menu (its top-left corner at 0,0): the outline's light
// left and dark right edge, the frame's grey and the item's ground along an item that is
// not selected, and, when `selected` names an item, that item's rows in the selected
// gradient. Text is left out. Returns what is wrong, empty when all is right.
inline std::string checkMenu(const QImage& image, int selected)
{
    const int w = image.width();
    const int item = (image.height() - 8) / 5;
    const int plain = 4 + (selected == 0 ? item : 0) + item / 2;
    const struct
    {
        QPoint at;
        QRgb expected;
    } edges[] = {{{0, plain}, 0xF2F2F2},
                 {{w - 1, plain}, 0x3C3C3C},
                 {{w - 8, plain}, 0xB9B9B9},
                 {{4, plain}, 0x858585}};
    for (const auto& [at, expected] : edges) {
        if (difference(image.pixel(at), expected) > 3) {
            return "menu at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " is " +
                   hex(image.pixel(at)) + ", " + hex(expected) + " expected";
        }
    }
    if (selected < 0) {
        return {};
    }
    for (const int row : {2, item / 2, item - 3}) {
        const QPoint at(w - 8, 4 + selected * item + row);
        const QRgb expected = bandColour(kSelectedItem.bands, (row + 0.5) / item);
        if (difference(image.pixel(at), expected) > 4) {
            return "selected item " + std::to_string(selected) + " row " + std::to_string(row) +
                   " is " + hex(image.pixel(at)) + ", " + hex(expected) + " expected";
        }
    }
    return {};
}

} // namespace tovelin::test::skin_look
