/*
 * Defines the grey glass skin as one table of ten sections, built once by makeSections and handed
 * out by SectionId. Each section holds its looks' colours, its gradient bands and a border
 * description that the section painter reads. A band gives its start and end colours, its percent
 * of the body and its direction. The table's order is the enumerator order of SectionId, because
 * section() indexes it by the enumerator's value.
 */
#include "ui/skin/dark_glass.h"

#include "ui/skin/skin_metrics.h"

#include <array>

namespace tovelin::skin {

namespace {

// A band that fills what the bands before it left over, in one colour.
GradientBand rest(QRgb colour, int direction = 0)
{
    // The zero percent only works for a final band: bandGradient stretches the last band to the
    // end, and skips any earlier band that has no width.
    return {colour, colour, 0, direction};
}

std::array<SkinSection, 10> makeSections()
{
    SkinSection form;
    form.name = QStringLiteral("FORM");
    form.normal.color = 0x87B5D3;
    form.pattern = true;
    // With the pattern on at 100 percent, layersOf gives the texture the whole body, so
    // paintOpaqueBody lays no colour under it.
    form.imagePercent = 100;
    form.hot.color = 0x87B5D3;
    // paintBorder colours one ring each from the outside in; the window frame also fills the
    // title's cut-off corners with the last colour.
    form.bordersMask = {
        FrameKind::WindowBorder, {0x5E5E5E, 0xBEBEBE, 0x878787, 0x0E0E0E}, kFrameBorder, 5};

    SkinSection formTitle;
    formTitle.name = QStringLiteral("FORMTITLE");
    formTitle.normal.color = 0xC3C3C3;
    formTitle.normal.gradientData = {
        {0xC0C0C0, 0x747576, 25, 0}, {0x747576, 0xC3C3C3, 74, 0}, rest(0xC3C3C3)};
    formTitle.normal.gradientPercent = 100;
    formTitle.normal.fontColor = 0x373737;
    // paintText draws the caption one pixel to the left and one pixel up in these colours before
    // the font colour.
    formTitle.normal.tcLeft = 0xC0C0C0;
    formTitle.normal.tcTop = 0xC0C0C0;
    // The window frame paints this look on the active window's title bar.
    formTitle.hot.color = 0xA6A6A6;
    formTitle.hot.gradientData = {{0xFFFFFF, 0x696969, 36, 0},
                                  {0x696969, 0x3F3F3F, 7, 0},
                                  {0x3F3F3F, 0xA6A6A6, 66, 0},
                                  rest(0xA6A6A6)};
    formTitle.hot.gradientPercent = 100;
    formTitle.hot.fontColor = 0xFFFFFF;
    formTitle.hot.tcLeft = 0x454545;
    formTitle.hot.tcTop = 0x454545;
    // Two rings rounded at the top only: the outer in colour 0, the inner in colour 1 at 55
    // percent alpha.
    formTitle.bordersMask = {FrameKind::TitleOutline, {0x1C1C1C, 0xE6E6E6}, 2, 4};

    SkinSection button;
    button.name = QStringLiteral("BUTTON");
    button.normal.color = 0xFFFFFF;
    button.normal.gradientData = {
        {0xFFFFFF, 0xA4A4A4, 38, 0}, {0xA4A4A4, 0x787878, 9, 0}, {0x787878, 0xD4D4D4, 63, 0}};
    button.normal.gradientPercent = 100;
    // Half transparent, and with the gradient covering everything the body is a single layer,
    // blended directly at opacity 0.5.
    button.normal.transparency = 50;
    button.hot.color = 0xFFFFFF;
    // These add up to 99 percent; the rest band fills the final 1 percent.
    button.hot.gradientData = {{0xFFFFFF, 0xFFFFFF, 14, 0},
                               {0xFFFFFF, 0xD4D4D4, 23, 0},
                               {0xD4D4D4, 0x9F9F9F, 15, 0},
                               {0x9F9F9F, 0xE0E0E0, 47, 0},
                               rest(0xE0E0E0)};
    button.hot.gradientPercent = 100;
    button.hot.transparency = 20;
    // Outline of the normal, hot and pressed images, then the inner light of the first two
    // and the inner shadow of the pressed one.
    button.bordersMask = {
        FrameKind::ButtonOutline, {0x474747, 0x333333, 0x222222, 0xFFFFFF, 0x3A3A3A}, 1, 3};
    button.fadingEnabled = true;
    // CrossFade::stepsBetween halves this to 10 when the button is pressed or released.
    button.fadingIterations = 20;
    button.states = 3;

    SkinSection edit;
    edit.name = QStringLiteral("EDIT");
    edit.normal.color = 0xFFFFFF;
    edit.states = 1;
    // Colour 0 is the outline; colours 1 and 2 are the top and bottom of a 3-pixel shade drawn
    // just above the bottom edge.
    edit.bordersMask = {FrameKind::EditBorder, {0x6D6D6D, 0xFBFBFB, 0xE8E8E8}, 1, 2};

    SkinSection gauge;
    gauge.name = QStringLiteral("GAUGE");
    // A transparency of 100 makes paintBody draw nothing here, so only the edge shows.
    gauge.normal.transparency = 100;
    gauge.states = 1;
    // Top and left from outside in, then bottom and right from outside in.
    gauge.bordersMask = {FrameKind::SunkenEdge, {0x2F2F2F, 0x6A6A6A, 0xDCDCDC, 0xA8A8A8}, 1, 0};

    SkinSection progressH;
    progressH.name = QStringLiteral("PROGRESSH");
    progressH.normal.color = 0x049BFF;
    progressH.normal.gradientData = {
        {0xFFFFFF, 0x4E5A65, 39, 0}, {0x4E5A65, 0x049BFF, 59, 0}, rest(0x049BFF)};
    progressH.normal.gradientPercent = 100;
    progressH.normal.transparency = 20;
    progressH.states = 1;
    // A fractional radius, drawn antialiased.
    progressH.bordersMask = {FrameKind::BlockOutline, {0x6C6C6C}, 1, 1.5};

    SkinSection mainMenu;
    mainMenu.name = QStringLiteral("MAINMENU");
    mainMenu.normal.color = 0xB9B9B9;
    mainMenu.states = 1;
    // Top and left from outside in, then bottom and right from outside in.
    mainMenu.bordersMask = {
        FrameKind::MenuBevel,
        {0xF2F2F2, 0xD9D9D9, 0x8C8C8C, 0xA3A3A3, 0x3C3C3C, 0x707070, 0xE0E0E0, 0xCACACA},
        4,
        0};

    SkinSection icoLine;
    icoLine.name = QStringLiteral("ICOLINE");
    icoLine.normal.color = 0xB9B9B9;
    icoLine.normal.gradientData = {
        {0x808080, 0x9B9B9B, 10, 1}, {0x9B9B9B, 0xB9B9B9, 87, 1}, rest(0xB9B9B9, 1)};
    icoLine.normal.gradientPercent = 100;
    icoLine.states = 1;

    SkinSection menuItem;
    menuItem.name = QStringLiteral("MENUITEM");
    // Unselected items show no body; ItemOutline also skips the normal look.
    menuItem.normal.transparency = 100;
    menuItem.hot.color = 0xA6A6A6;
    menuItem.hot.gradientData = {{0xB1B1B1, 0x838383, 43, 0},
                                 {0x838383, 0x535353, 8, 0},
                                 {0x535353, 0xA6A6A6, 47, 0},
                                 rest(0xA6A6A6)};
    menuItem.hot.gradientPercent = 100;
    menuItem.hot.fontColor = 0xFFFFFF;
    menuItem.hot.tcLeft = 0x585858;
    menuItem.hot.tcTop = 0x585858;
    menuItem.bordersMask = {FrameKind::ItemOutline, {0x3A3A3A, 0xC8C8C8}, 1, 2};

    SkinSection globalInfo;
    globalInfo.name = QStringLiteral("GLOBALINFO");
    globalInfo.normal.color = 0x808080;
    globalInfo.normal.fontColor = 0x000000;
    globalInfo.states = 1;
    // Glass rim, shade, highlight, glyph.
    globalInfo.bordersMask = {
        FrameKind::GlassButtons, {0x2B2B2B, 0x6E6E6E, 0xF4F4F4, 0x1A1A1A}, kTitleButtonSize, 9};

    // The order must match SectionId.
    return {form,      formTitle, button,  edit,     gauge,
            progressH, mainMenu,  icoLine, menuItem, globalInfo};
}

const std::array<SkinSection, 10>& sections()
{
    // Built on the first call; initialising a function-local static is thread-safe in C++11 and
    // later.
    static const std::array<SkinSection, 10> kTable = makeSections();
    return kTable;
}

} // namespace

const SkinSection& section(SectionId id)
{
    // at() throws std::out_of_range for a value outside the ten sections.
    return sections().at(static_cast<std::size_t>(id));
}

QRgb globalTextColor()
{
    // The text colour is taken from the normal look of the GlobalInfo section.
    return section(SectionId::GlobalInfo).normal.fontColor;
}

} // namespace tovelin::skin
