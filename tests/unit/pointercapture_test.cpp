// The press, capture and release rule both Linux back ends apply to a form window.
#include <gtest/gtest.h>

#include "platform/linux/pointercapture.h"

#include <vector>

namespace {

// Plays scripted presses and releases through a TPointerCapture and checks for each release
// whether the form would get it. The outcome depends on the steps before it: a left press inside,
// with no modal state, starts a capture that lets releases outside through until a left release or
// Lost ends it. Modal state blocks delivery, yet a left release still ends the capture. Presses
// have no result of their own and show only in the releases that follow. A separate test checks
// the bounds of InsideClient.
struct TStep {
    bool Press; // else a release
    TMouseButton Button;
    bool Inside;
    bool Modal;
    bool Delivered; // for a release: whether the form gets its MouseUp
};

struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    bool LostAfterFirst{false}; // the system ends the grab after the first step
};

constexpr auto L = TMouseButton::mbLeft;
constexpr auto R = TMouseButton::mbRight;
constexpr auto M = TMouseButton::mbMiddle;

// Outside releases reveal whether a capture is held, as inside ones are delivered without it. In
// the case of a right release while modal, the second step is withheld, and the third is delivered
// outside only because the capture survived.
const TCase Cases[] = {
    {"release inside, no press", {{false, L, true, false, true}}},
    {"release outside, no press", {{false, L, false, false, false}}},
    {"left press inside captures its release outside",
     {{true, L, true, false, false}, {false, L, false, false, true}}},
    {"the capture ends with the left release",
     {{true, L, true, false, false},
      {false, L, false, false, true},
      {false, L, false, false, false}}},
    {"a left press outside captures nothing",
     {{true, L, false, false, false}, {false, L, false, false, false}}},
    {"a right press captures nothing",
     {{true, R, true, false, false}, {false, R, false, false, false}}},
    {"a held left press captures the other buttons' releases too",
     {{true, L, true, false, false},
      {false, M, false, false, true},
      {false, R, false, false, true},
      {false, L, false, false, true}}},
    {"a right release does not end the left capture",
     {{true, L, true, false, false},
      {false, R, true, false, true},
      {false, L, false, false, true}}},
    {"no release reaches the form while modal, not even inside",
     {{false, L, true, true, false}, {false, R, true, true, false}}},
    {"a press while modal captures nothing",
     {{true, L, true, true, false}, {false, L, false, false, false}}},
    {"a left release while modal ends the capture",
     {{true, L, true, false, false},
      {false, L, false, true, false},
      {false, L, false, false, false}}},
    {"a right release while modal leaves the capture",
     {{true, L, true, false, false},
      {false, R, false, true, false},
      {false, L, false, false, true}}},
    {"a lost grab ends the capture",
     {{true, L, true, false, false}, {false, L, false, false, false}},
     true},
};

TEST(PointerCapture, DeliversTheReleasesWindowsWould)
{
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // A new object for each case, so a capture left held by one script cannot reach the next.
        TPointerCapture capture;
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            const TStep& step = c.Steps[i];
            SCOPED_TRACE(i);
            if (step.Press)
                capture.Press(step.Button, step.Inside, step.Modal);
            else
                EXPECT_EQ(capture.Release(step.Button, step.Inside, step.Modal), step.Delivered);
            // Runs between the press and the release: the same two steps deliver the release when
            // no grab is lost.
            if (i == 0 && c.LostAfterFirst)
                capture.Lost();
        }
    }
}

TEST(PointerCapture, InsideIsHalfOpen)
{
    EXPECT_TRUE(InsideClient(0, 0, 10, 5));
    // For a 10 by 5 area (9,4) is the last pixel inside; x = 10 or y = 5 is already outside.
    EXPECT_TRUE(InsideClient(9, 4, 10, 5));
    EXPECT_FALSE(InsideClient(10, 4, 10, 5));
    EXPECT_FALSE(InsideClient(9, 5, 10, 5));
    EXPECT_FALSE(InsideClient(-1, 0, 10, 5));
    EXPECT_FALSE(InsideClient(0, -1, 10, 5));
}

} // namespace
