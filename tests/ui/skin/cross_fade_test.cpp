/*
 * Exercises CrossFade, which blends the weights of a control's looks over a number of steps set by
 * setTarget and moved forward by advanceTo with timestamps. The tables show one step per whole 10
 * ms since the target was set, with weights moving linearly. A new target set mid-fade turns back
 * from the mix on screen, taking only as many steps as had been made. Setting the current target
 * again leaves the fade as it was.
 */
#include "ui/skin/cross_fade.h"
#include "ui/skin/dark_glass.h"

#include <gtest/gtest.h>

namespace tovelin::skin {
namespace {

using namespace std::chrono_literals;

// The steps the push buttons' section gives a fade between two looks.
int buttonSteps(Look from, Look to)
{
    // The step count comes from the Button section's fadingIterations for the pair of looks; these
    // tests expect 20 steps from Normal to Hot and 10 from Hot to Pressed.
    return CrossFade::stepsBetween(from, to, section(SectionId::Button).fadingIterations);
}

double weight(const CrossFade& fade, Look look)
{
    // weights() is indexed by the Look's enum value; at() throws if that look has no entry.
    return fade.weights().at(static_cast<std::size_t>(look));
}

TEST(CrossFade, EnteringTakesTwentyStepsOfTenMilliseconds)
{
    CrossFade fade(Look::Normal);
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 1000ms);
    EXPECT_EQ(fade.steps(), 20);
    const struct
    {
        std::chrono::milliseconds at;
        int taken;
    } table[] = {{1000ms, 0}, {1009ms, 0}, {1010ms, 1}, {1055ms, 5}, {1199ms, 19}, {1200ms, 20}};
    for (const auto& row : table) {
        fade.advanceTo(row.at);
        EXPECT_EQ(fade.stepsTaken(), row.taken) << row.at.count();
        EXPECT_NEAR(weight(fade, Look::Hot), row.taken / 20.0, 1e-9);
        EXPECT_NEAR(weight(fade, Look::Normal), 1 - row.taken / 20.0, 1e-9);
    }
    EXPECT_FALSE(fade.running());
    // Once the fade is finished, later times keep Hot's weight at exactly 1.
    fade.advanceTo(5000ms);
    EXPECT_EQ(weight(fade, Look::Hot), 1.0);
}

TEST(CrossFade, PressingTakesTenSteps)
{
    CrossFade fade(Look::Hot);
    fade.setTarget(Look::Pressed, buttonSteps(Look::Hot, Look::Pressed), 0ms);
    EXPECT_EQ(fade.steps(), 10);
    fade.advanceTo(99ms);
    EXPECT_TRUE(fade.running());
    fade.advanceTo(100ms);
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(weight(fade, Look::Pressed), 1.0);
}

TEST(CrossFade, TurnsAroundFromWhereItStands)
{
    CrossFade fade(Look::Normal);
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 0ms);
    // The mouse leaves after 7 of 20 steps: 7 steps back, from the mix on screen.
    fade.setTarget(Look::Normal, buttonSteps(Look::Hot, Look::Normal), 70ms);
    EXPECT_EQ(fade.steps(), 7);
    EXPECT_NEAR(weight(fade, Look::Hot), 7 / 20.0, 1e-9);
    fade.advanceTo(80ms);
    EXPECT_NEAR(weight(fade, Look::Hot), 6 / 20.0, 1e-9);
    fade.advanceTo(140ms);
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(weight(fade, Look::Normal), 1.0);
}

TEST(CrossFade, ASecondTurnAlsoKeepsTheMix)
{
    CrossFade fade(Look::Normal);
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 0ms);
    // At 100 ms 10 of the 20 steps are taken, so the turn back has 10 steps. By 140 ms 4 of those
    // are done, leaving Hot at 6/20, and turning again needs 20 - 6 = 14 steps to reach full Hot.
    fade.setTarget(Look::Normal, buttonSteps(Look::Hot, Look::Normal), 100ms); // half way: 10 back
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 140ms);    // 4 back taken
    EXPECT_NEAR(weight(fade, Look::Hot), 6 / 20.0, 1e-9);
    EXPECT_EQ(fade.steps(), 14);
}

TEST(CrossFade, TheSameTargetAgainChangesNothing)
{
    CrossFade fade(Look::Normal);
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 0ms);
    fade.setTarget(Look::Hot, buttonSteps(Look::Normal, Look::Hot), 50ms);
    EXPECT_EQ(fade.steps(), 20);
    // Setting the same target at 50 ms keeps the original 20-step fade, which has taken 5 steps by
    // then.
    EXPECT_EQ(fade.stepsTaken(), 5);
}

TEST(CrossFade, StartsWithoutAFade)
{
    const CrossFade fade(Look::Pressed);
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(weight(fade, Look::Pressed), 1.0);
}

} // namespace
} // namespace tovelin::skin
