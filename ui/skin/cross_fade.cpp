/*
 * Keeps a mix of the three looks as weights that move from a starting mix towards the target look
 * alone, step by step. weights() blends the stored starting mix m_from towards the target in
 * proportion to m_step / m_steps. setTarget first catches up to `now`, freezes the mix on screen
 * as the new start, and sizes the fade by how much of the target is still missing. advanceTo turns
 * the time since m_startedAt into whole steps of kStep, so callers advance the fade before they
 * read weights().
 */
#include "ui/skin/cross_fade.h"

#include <algorithm>
#include <cmath>

namespace tovelin::skin {

namespace {

std::size_t index(Look look)
{
    return static_cast<std::size_t>(look);
}

} // namespace

CrossFade::CrossFade(Look initial) : m_target(initial)
{
    m_from[index(initial)] = 1;
}

std::array<double, 3> CrossFade::weights() const
{
    std::array<double, 3> mix = m_from;
    // With no steps the target stands alone; from {1, 0, 0} towards Hot at step 5 of 20, done is
    // 0.25 and the mix is {0.75, 0.25, 0}.
    const double done = m_steps == 0 ? 1.0 : static_cast<double>(m_step) / m_steps;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const double goal = i == index(m_target) ? 1.0 : 0.0;
        mix[i] += (goal - mix[i]) * done;
    }
    return mix;
}

int CrossFade::stepsBetween(Look from, Look to, int iterations)
{
    const bool press = from == Look::Pressed || to == Look::Pressed;
    // Integer halving: 20 gives 10, 21 also gives 10.
    return press ? iterations / 2 : iterations;
}

void CrossFade::setTarget(Look target, int maxSteps, Clock now)
{
    advanceTo(now);
    // Asking again for the current target leaves the running fade alone instead of restarting it.
    if (target == m_target) {
        return;
    }
    m_from = weights();
    m_target = target;
    m_startedAt = now;
    m_step = 0;
    // The way still to go, in steps of the full fade: a fade turned around at step 7 of 20
    // takes 7 steps back.
    const double remaining = 1.0 - m_from[index(target)];
    // The small epsilon keeps a product such as 7.0000000001 from rounding up to 8; a negative
    // maxSteps yields 0 steps.
    m_steps = std::clamp(static_cast<int>(std::ceil(remaining * maxSteps - 1e-9)), 0,
                         std::max(maxSteps, 0));
}

void CrossFade::advanceTo(Clock now)
{
    if (!running()) {
        return;
    }
    const auto due = static_cast<int>((now - m_startedAt) / kStep);
    // Never goes back, even if `now` does, and never past the last step.
    m_step = std::clamp(due, m_step, m_steps);
}

} // namespace tovelin::skin
