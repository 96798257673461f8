#pragma once

// The skin's measures in the window's logical pixels, one set for the frame geometry, the
// painters and the skin's sections: a border of four one-pixel rings, a 22-pixel title bar
// holding a 16-pixel icon and 18 × 18 title buttons.
namespace tovelin::skin {

inline constexpr int kFrameBorder = 4;
inline constexpr int kTitleHeight = 22;
inline constexpr int kTitleIconSize = 16;
inline constexpr int kTitleButtonSize = 18;

} // namespace tovelin::skin
