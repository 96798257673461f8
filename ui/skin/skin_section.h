#pragma once

#include <optional>
#include <vector>

#include <QRgb>
#include <QString>

namespace tovelin::skin {

// One section of the skin as a table of its keys: what a body, its frame and its text look
// like in the normal and the hot state. Members are named after the keys; a key the section
// does not give keeps the default written here. Colours are 0xRRGGBB.
//
// Used by the painter (section_painter.h), which draws a section's body, frame and text,
// and by the style that draws the controls and menus (skin_style.h).

// One band of a gradient: its colour runs from `from` to `to` over `percent` of the
// element's height (or width). The first band's `direction` decides for all: 0 runs the
// bands from top to bottom, 1 from left to right.
struct GradientBand
{
    QRgb from = 0;
    QRgb to = 0;
    int percent = 0;
    int direction = 0;
};

// The frame drawn over a body. The images of a frame are drawn by code; `kind` names the
// drawing, `colours` its colours from outside in, `width` its thickness in pixels and
// `corner` the radius of its rounded corners.
enum class FrameKind
{
    None,
    WindowBorder,  // rings of `colours`, outside in, drawn by the window frame (frame_painter.h)
    TitleOutline,  // dark outline with a light line beneath it, rounded top corners
    ButtonOutline, // soft dark outline of a push button; normal, hot and pressed images
    EditBorder,    // 1-px border with a faint shading along the inner bottom edge
    SunkenEdge,    // dark at the top and left, light at the bottom and right
    BlockOutline,  // 1-px outline of a progress block
    MenuBevel,     // bevelled border of a popup menu
    ItemOutline,   // thin rounded outline of the selected menu item
    GlassButtons,  // the title-bar buttons (title_buttons.h)
};

struct SectionFrame
{
    FrameKind kind = FrameKind::None;
    std::vector<QRgb> colours;
    int width = 0;
    double corner = 0;
};

// The keys of one state's body and text; a section has a normal and a hot one.
struct StateLook
{
    QRgb color = 0xFFFFFF;
    std::vector<GradientBand> gradientData;
    int gradientPercent = 0;
    int transparency = 0;
    QRgb fontColor = 0x000000;
    std::optional<QRgb> tcLeft;
    std::optional<QRgb> tcTop;
    std::optional<QRgb> tcRight;
    std::optional<QRgb> tcBottom;
};

// Which look of a section is drawn. Pressed draws the hot body with the pressed frame image.
enum class Look
{
    Normal,
    Hot,
    Pressed
};

struct SkinSection
{
    QString name;

    StateLook normal;
    bool pattern = false; // the tiled body texture (body_texture.h)
    int imagePercent = 0;

    SectionFrame bordersMask;
    bool fadingEnabled = false;
    int fadingIterations = 5;
    int states = 4;

    StateLook hot;

    // The body and text of `look`; with fewer than 2 states the hot look is the normal one.
    const StateLook& look(Look which) const;
};

} // namespace tovelin::skin
