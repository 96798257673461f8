#pragma once

#include "ui/skin/skin_section.h"

namespace tovelin::skin {

// The program's one skin, the grey glass look: its sections as data. The painter and the
// style read them here; windows name the section they draw (FORM for bodies and borders,
// FORMTITLE for title bars, GLOBALINFO for the title-bar buttons and the text colour).
enum class SectionId
{
    Form,
    FormTitle,
    Button,
    Edit,
    Gauge,
    ProgressH,
    MainMenu,
    IcoLine,
    MenuItem,
    GlobalInfo,
};

const SkinSection& section(SectionId id);

// The colour of every label's text.
QRgb globalTextColor();

} // namespace tovelin::skin
