/*
 * Maps a look to its state keys: Hot and Pressed use hot only when states is at least 2.
 */
#include "ui/skin/skin_section.h"

namespace tovelin::skin {

const StateLook& SkinSection::look(Look which) const
{
    return which == Look::Normal || states < 2 ? normal : hot;
}

} // namespace tovelin::skin
