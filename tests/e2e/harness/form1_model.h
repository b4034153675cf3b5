// What the harness knows of Form1's window from the outside: its title and stored place, where
// its client area lies inside the frame Wine draws, and the client pixels the headless render of
// the same widgets gives for each state of the two toggle buttons.
#pragma once

#include "form1_cases.h"
#include "image.h"
#include "xsession.h"

#include <cstdint>
#include <optional>

constexpr const char* Form1Title = "Form1";
constexpr int Form1Left = 606;
constexpr int Form1Top = 201;
constexpr int Form1ClientWidth = 400;
constexpr int Form1ClientHeight = 300;

struct TForm1State {
    bool BigRaised{true};
    bool SmallRaised{true};
    bool operator==(const TForm1State&) const = default;

    // The state after a release that hits `hit`.
    void Flip(THit hit)
    {
        if (hit == THit::Big)
            BigRaised = !BigRaised;
        else if (hit == THit::Small)
            SmallRaised = !SmallRaised;
    }
};

// The client area of a window whose frame is drawn around it: equal borders left, right and
// bottom, the caption bar above. Nothing when the window is too small for a framed client area
// of Form1's size or the frame is not of that shape.
std::optional<TScreenRect> Form1ClientArea(const TScreenRect& window);

// The client area as the headless back end paints it: the background cleared to the button
// face, then both buttons in list order, with the system's button face resolved to `buttonFace`.
TImage RenderForm1Client(const TForm1State& state, std::uint32_t buttonFace);
