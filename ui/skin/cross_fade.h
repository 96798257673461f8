#pragma once

#include "ui/skin/skin_section.h"

#include <array>
#include <chrono>

namespace tovelin::skin {

// The cross-fade of a push button between its normal, hot and pressed looks: one step
// every 10 ms, up to the skin's fading iterations when the mouse enters or leaves, half as
// many when the button is pressed or released. A fade that is turned around mid-way starts from the
// mix on screen, so it takes only as many steps back as it had gone. Time comes from the caller, so
// a test can drive it with its own clock.
class CrossFade
{
public:
    using Clock = std::chrono::milliseconds;

    static constexpr Clock kStep{10};

    explicit CrossFade(Look initial = Look::Normal);

    // The most steps from `from` to `to` for a section that fades in `iterations` steps.
    static int stepsBetween(Look from, Look to, int iterations);

    // Heads for `target` from the mix on screen at `now`, in up to `maxSteps` steps.
    void setTarget(Look target, int maxSteps, Clock now);
    // Takes the steps due by `now`.
    void advanceTo(Clock now);

    Look target() const { return m_target; }
    bool running() const { return m_step < m_steps; }
    int steps() const { return m_steps; }
    int stepsTaken() const { return m_step; }
    // How much of each look is on screen, indexed by Look; they add up to 1.
    std::array<double, 3> weights() const;

private:
    std::array<double, 3> m_from{};
    Look m_target;
    int m_steps = 0;
    int m_step = 0;
    Clock m_startedAt{0};
};

} // namespace tovelin::skin
