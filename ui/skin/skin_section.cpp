#include "ui/skin/skin_section.h"

namespace tovelin::skin {

StateLook SkinSection::look(Look which) const
{
    if (which == Look::Normal || states < 2) {
        return {color,  gradientData, gradientPercent, transparency, fontColor,
                tcLeft, tcTop,        tcRight,         tcBottom};
    }
    return {hotColor,  hotGradientData, hotGradientPercent, hotTransparency, hotFontColor,
            hotTcLeft, hotTcTop,        hotTcRight,         hotTcBottom};
}

} // namespace tovelin::skin
